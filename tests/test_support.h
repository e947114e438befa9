// Shared test helpers: temporary folders, file reading, and the build tree's paths.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>

namespace test_support {

inline const std::filesystem::path BUILD_DIR = TILVANE_BUILD_DIR;
inline const std::filesystem::path SOURCE_DIR = TILVANE_SOURCE_DIR;

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Bytes that compress to nothing and repeat nowhere, the same for the same seed.
inline std::string random_bytes(std::size_t size, unsigned seed = 7) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

inline void write_file(const std::filesystem::path& file, const std::string& content) {
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

// Percent escapes of a URL path decoded, as the download job names the file it saves.
inline std::string percent_decoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Loads the shipped configuration from the build tree's assets (as build/tilvane would).
void load_build_config();

// Changes the working directory for the lifetime of the object.
class ScopedCwd {
  public:
    explicit ScopedCwd(const std::filesystem::path& to)
        : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(to);
    }
    ~ScopedCwd() { std::filesystem::current_path(previous_); }

  private:
    std::filesystem::path previous_;
};

}  // namespace test_support

#include <sys/types.h>

#include <map>
#include <optional>
#include <vector>

namespace test_support {

// A program started by a test, its standard output and error going to files in its working
// folder ("stdout.txt", "stderr.txt"). Killed and reaped by the destructor if still running.
class ChildProcess {
  public:
    ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                 const std::map<std::string, std::string>& env = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Exit status, or minus the signal number; nullopt when it is still running after timeout.
    std::optional<int> wait(double timeout_seconds);
    void signal(int sig);
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// The command line that starts a program of this build tree with args. A cross-built tree runs
// its programs through the emulator its build names, as CTest runs the tests.
std::vector<std::string> program_command(const std::filesystem::path& program,
                                         std::vector<std::string> args = {});

// Polls every 2 ms until the condition holds (true) or the limit passes (false). The limit is
// generous: only a failing test waits it out, and sanitizer builds on a busy machine are slow.
bool eventually(const std::function<bool()>& condition,
                std::chrono::seconds limit = std::chrono::seconds(120));

// Polls until file holds text (true) or timeout passes (false).
bool wait_for_text(const std::filesystem::path& file, const std::string& text,
                   double timeout_seconds);

}  // namespace test_support

namespace test_support {

// Restores an environment variable (or its absence) when the test ends.
class ScopedEnv {
  public:
    explicit ScopedEnv(const char* name) : name_(name) {
        const char* value = std::getenv(name);
        had_ = value != nullptr;
        if (had_) saved_ = value;
    }
    ~ScopedEnv() {
        if (had_) {
            setenv(name_, saved_.c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::string saved_;
    bool had_ = false;
};

}  // namespace test_support
