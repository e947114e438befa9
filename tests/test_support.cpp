/*
 * Implements the helpers that give a test its own folder, run a program as a child process and
 * wait for results with a time limit. A child writes its output to files in its working folder, so
 * a test can poll those files with wait_for_text while the child runs. The waits measure time on
 * the steady clock, so changes to the system time do not affect them.
 */
#include "test_support.h"

#include <cstdlib>
#include <stdexcept>

#include "base/config.h"

namespace test_support {

TempDir::TempDir() {
    // mkdtemp overwrites the six X's in place, so pattern holds the real folder name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "tilvane-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload reports a failed removal without throwing, which in a destructor
    // would end the test program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void load_build_config() {
    Config::load((BUILD_DIR / "tilvane").string());
}

}  // namespace test_support

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace test_support {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                           const std::map<std::string, std::string>& env) {
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // _exit skips the exit handlers and stream buffers copied from the parent. A failed chdir
        // or execv therefore shows up as status 127 in wait().
        if (chdir(cwd.c_str()) != 0) _exit(127);
        // Opened after chdir, so the relative names land in cwd.
        int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        for (const auto& [key, value] : env) {
            // An empty value removes the variable from the child's environment.
            if (value.empty()) {
                unsetenv(key.c_str());
            } else {
                setenv(key.c_str(), value.c_str(), 1);
            }
        }
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // execv does not search PATH, so argv[0] has to be a path, and a relative one is resolved
        // against cwd.
        execv(args[0], args.data());
        _exit(127);
    }
}

ChildProcess::~ChildProcess() {
    // Once reaped, the pid may belong to another process and must not be signalled.
    if (!reaped_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::optional<int> ChildProcess::wait(double timeout_seconds) {
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
    while (true) {
        int status = 0;
        pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            reaped_ = true;
            // Exit status 3 gives 3; death by SIGKILL gives -9.
            return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void ChildProcess::signal(int sig) {
    if (!reaped_) kill(pid_, sig);
}

std::vector<std::string> program_command(const std::filesystem::path& program,
                                         std::vector<std::string> args) {
    std::vector<std::string> command;
#ifdef TILVANE_TEST_EMULATOR
    // Splits at whitespace, so "emu -L /root" becomes three arguments ahead of the program.
    std::istringstream emulator(TILVANE_TEST_EMULATOR);
    for (std::string part; emulator >> part;) command.push_back(part);
#endif
    command.push_back(program.string());
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so it runs at least once even with a zero limit.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool wait_for_text(const std::filesystem::path& file, const std::string& text,
                   double timeout_seconds) {
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        // read_file gives an empty string for a file that does not exist yet, so waiting may begin
        // before the file is created.
        if (read_file(file).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace test_support
