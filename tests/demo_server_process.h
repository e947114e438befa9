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
    explicit DemoServer(const std::vector<std::string>& extra = {}) : extra_(extra) {
        _start("0");
        const std::string marker = "Listening on http://127.0.0.1:";
        std::string out = log();
        auto at = out.find(marker) + marker.size();
        port_ = out.substr(at, out.find_first_not_of("0123456789", at) - at);
        base = "http://127.0.0.1:" + port_;
    }
    DemoServer(const DemoServer&) = delete;
    DemoServer& operator=(const DemoServer&) = delete;

    // Exit status after SIGTERM (-1000 when it does not end).
    int stop() {
        child_->signal(SIGTERM);
        return child_->wait(60).value_or(-1000);
    }
    // After stop(): the same server on the same address again, as a network that came back.
    void start_again() {
        earlier_log_ = log();
        child_.reset();
        // The last run's "Listening on" must not pass for the new one's.
        std::filesystem::remove(dir_ / "stdout.txt");
        _start(port_);
    }
    // Everything it logged, across restarts.
    std::string log() const { return earlier_log_ + read_file(dir_ / "stdout.txt"); }

    std::string base;

  private:
    void _start(const std::string& port) {
        std::vector<std::string> argv =
            program_command(BUILD_DIR / "tools" / "tilvane-demo-server",
                            {"--port", port, "--content", DEMO_CONTENT.string()});
        argv.insert(argv.end(), extra_.begin(), extra_.end());
        child_ = std::make_unique<ChildProcess>(argv, dir_.path());
        if (!wait_for_text(dir_ / "stdout.txt", "Listening on http://127.0.0.1:", 60))
            throw std::runtime_error("the demo server did not start: " + log() +
                                     read_file(dir_ / "stderr.txt"));
    }

    std::vector<std::string> extra_;
    std::string port_;
    std::string earlier_log_;
    TempDir dir_;
    std::unique_ptr<ChildProcess> child_;
};

}  // namespace test_support
