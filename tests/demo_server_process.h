// The built demo content server in a process of its own, on a free port, for tests that download
// from it.
#pragma once

#include <signal.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.h"

namespace test_support {

inline const std::filesystem::path DEMO_CONTENT = BUILD_DIR / "demo-content";

// The built server on a port of its own choosing, with its standard output in a file.
class DemoServer {
  public:
    explicit DemoServer(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> argv =
            program_command(BUILD_DIR / "tools" / "tilvane-demo-server",
                            {"--port", "0", "--content", DEMO_CONTENT.string()});
        argv.insert(argv.end(), extra.begin(), extra.end());
        child_ = std::make_unique<ChildProcess>(argv, dir_.path());
        const std::string marker = "Listening on http://127.0.0.1:";
        if (!wait_for_text(dir_ / "stdout.txt", marker, 60))
            throw std::runtime_error("the demo server did not start: " + log() +
                                     read_file(dir_ / "stderr.txt"));
        std::string out = log();
        auto at = out.find(marker) + marker.size();
        base = "http://127.0.0.1:" + out.substr(at, out.find_first_not_of("0123456789", at) - at);
    }
    DemoServer(const DemoServer&) = delete;
    DemoServer& operator=(const DemoServer&) = delete;

    // Exit status after SIGTERM (-1000 when it does not end).
    int stop() {
        child_->signal(SIGTERM);
        return child_->wait(60).value_or(-1000);
    }
    std::string log() const { return read_file(dir_ / "stdout.txt"); }

    std::string base;

  private:
    TempDir dir_;
    std::unique_ptr<ChildProcess> child_;
};

}  // namespace test_support
