// The whole program under Xvfb, driven with xdotool: a virtual screen of its own, the program in
// a working folder, its window found and focused, keys typed into it, its log polled.
#pragma once

#include <SDL_image.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/handles.h"
#include "test_support.h"
#include "ui/canvas.h"

namespace e2e {

inline const std::filesystem::path XVFB = "/usr/bin/Xvfb";
inline const std::filesystem::path XDOTOOL = "/usr/bin/xdotool";

// The thread sanitizer slows the program several times over; waits for what it logs stretch alike
// so that a loaded machine does not turn a slow start into a failure.
#if defined(__SANITIZE_THREAD__)
inline constexpr double WAIT_FACTOR = 4;
#else
inline constexpr double WAIT_FACTOR = 1;
#endif

// Polls until the condition holds (true) or the seconds pass (false). Every 50 ms: the program
// under test shares the machine, and a screenshot or a log read is not free.
inline bool wait_until(const std::function<bool()>& condition, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Under the thread sanitizer the whole program with its download threads runs many times slower;
// typed searches then miss their deadlines on a busy machine. Its threads are checked under the
// sanitizer by the job, orchestration and navigation tests instead.
inline bool too_slow_for_typing() {
#if defined(__SANITIZE_THREAD__)
    return true;
#else
    return false;
#endif
}

inline bool tools_present() {
    return std::filesystem::exists(XVFB) && std::filesystem::exists(XDOTOOL);
}

// The display number an Xvfb started with -displayfd writes to fd once it listens; empty when
// it writes none within the time (it could not start).
inline std::string read_display_number(int fd, double seconds) {
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) continue;
        char c = 0;
        if (read(fd, &c, 1) != 1) return "";  // the server ended without a number
        if (c == '\n') return number;
        number += c;
    }
    return "";
}

// An Xvfb server on a display number of its own, stopped with the test. Xvfb picks a free number
// itself: a number chosen here could belong to another test's server, which may stop under this
// test's program.
struct VirtualScreen {
    test_support::TempDir dir;
    std::string display;
    std::unique_ptr<test_support::ChildProcess> server;

    VirtualScreen() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        const UniqueFd reading(fds[0]);
        {
            const UniqueFd writing(fds[1]);
            // Only the server's end passes to it.
            if (fcntl(writing.get(), F_SETFD, 0) != 0) throw std::runtime_error("fcntl failed");
            server = std::make_unique<test_support::ChildProcess>(
                std::vector<std::string>{XVFB.string(), "-displayfd", std::to_string(writing.get()),
                                         "-screen", "0", "1280x720x24", "-nolisten", "tcp"},
                dir.path());
        }
        const std::string number = read_display_number(reading.get(), 10 * WAIT_FACTOR);
        if (number.empty())
            throw std::runtime_error("Xvfb did not start: " +
                                     test_support::read_file(dir.path() / "stderr.txt"));
        display = ":" + number;
    }
    // Asked to end, the server removes its socket and lock file, which a kill would leave behind.
    ~VirtualScreen() {
        server->signal(SIGTERM);
        server->wait(5);
    }
    VirtualScreen(const VirtualScreen&) = delete;
    VirtualScreen& operator=(const VirtualScreen&) = delete;
};

inline std::string run_and_read(const std::vector<std::string>& argv,
                                const std::filesystem::path& cwd,
                                const std::map<std::string, std::string>& env) {
    test_support::ChildProcess child(argv, cwd, env);
    child.wait(10);
    return test_support::read_file(cwd / "stdout.txt");
}

// build/tilvane started in a folder of its own on a virtual screen.
class Program {
  public:
    explicit Program(std::map<std::string, std::string> extra_env = {},
                     std::filesystem::path executable = test_support::BUILD_DIR / "tilvane")
        : env_{{"DISPLAY", screen_.display}, {"SDL_VIDEODRIVER", "x11"}} {
        env_.insert(extra_env.begin(), extra_env.end());
#if defined(__SANITIZE_ADDRESS__)
        // On a real X server the program loads the system's D-Bus and X libraries, whose
        // one-time allocations are reported as leaks with stacks that cannot be unwound (no frame
        // pointers), so no suppression can name them. The same program code runs leak-checked
        // in-process under the dummy video driver.
        const char* options = std::getenv("ASAN_OPTIONS");
        env_["ASAN_OPTIONS"] = std::string(options ? options : "") + ":detect_leaks=0";
#endif
        process_ = std::make_unique<test_support::ChildProcess>(
            test_support::program_command(executable), work_.path(), env_);
    }

    const std::filesystem::path& work() const {
        return work_.path();
    }
    std::filesystem::path log_file() const {
        return work_.path() / "Tilvane.log";
    }
    std::string log() const {
        return test_support::read_file(log_file());
    }
    const std::map<std::string, std::string>& env() const {
        return env_;
    }
    test_support::ChildProcess& process() {
        return *process_;
    }

    bool wait_for_log(const std::string& text, double seconds = 30) const {
        return test_support::wait_for_text(log_file(), text, seconds * WAIT_FACTOR);
    }

    // Finds the program's window and gives it the keyboard focus; empty when there is none.
    std::string find_window() {
        wait_until(
            [&] {
                std::istringstream ids(xdotool({"search", "--name", "^Tilvane$"}));
                std::getline(ids, window_);
                return !window_.empty();
            },
            10 * WAIT_FACTOR);
        if (!window_.empty()) xdotool({"windowfocus", "--sync", window_});
        return window_;
    }

    // Types keys (xdotool names: Return, BackSpace, Left, space, ...) with a pause between them
    // long enough for a frame to handle each one.
    void press(const std::vector<std::string>& keys) {
        std::vector<std::string> args{"key", "--delay",
                                      std::to_string(static_cast<int>(120 * WAIT_FACTOR))};
        args.insert(args.end(), keys.begin(), keys.end());
        xdotool(args);
    }

    // The whole virtual screen into a PNG (ImageMagick's import).
    bool screenshot(const std::filesystem::path& file) {
        run_and_read({"/usr/bin/import", "-window", "root", file.string()}, tools_.path(), env_);
        return std::filesystem::exists(file);
    }

    std::string xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), XDOTOOL.string());
        return run_and_read(args, tools_.path(), env_);
    }

    // Counts the log lines holding text.
    int count_in_log(const std::string& text) const {
        std::istringstream lines(log());
        int count = 0;
        for (std::string line; std::getline(lines, line);)
            count += line.find(text) != std::string::npos;
        return count;
    }

  private:
    VirtualScreen screen_;
    test_support::TempDir work_, tools_;
    std::map<std::string, std::string> env_;
    std::unique_ptr<test_support::ChildProcess> process_;
    std::string window_;
};

// The pixels of a screenshot.
class Picture {
  public:
    explicit Picture(const std::filesystem::path& png) {
        test_support::ensure_sdl();
        SurfacePtr loaded(IMG_Load(png.c_str()));
        if (loaded)
            surface_.reset(SDL_ConvertSurfaceFormat(loaded.get(), SDL_PIXELFORMAT_RGBA32, 0));
    }
    test_support::Rgba at(int x, int y) const {
        if (!surface_) return {-1, -1, -1, -1};
        const auto* p = static_cast<const Uint8*>(surface_->pixels) + y * surface_->pitch + x * 4;
        return {p[0], p[1], p[2], p[3]};
    }
    // How many pixels of the area have exactly the colour.
    int count(const test_support::Rgba& colour, const SDL_Rect& area) const {
        int found = 0;
        for (int y = area.y; y < area.y + area.h; ++y) {
            for (int x = area.x; x < area.x + area.w; ++x) found += at(x, y) == colour;
        }
        return found;
    }

  private:
    SurfacePtr surface_;
};

}  // namespace e2e
