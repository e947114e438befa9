// Runs one outside program from an argument vector, capturing its output; cancellable from any
// thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

// What a finished program left behind. `status` is its exit status, or minus the number of the
// signal that ended it.
struct ProcessResult {
    int status = 0;
    std::string standard_output;
    std::string standard_error;
};

// The run was cancelled before the program could be started.
class ProcessCancelled : public std::runtime_error {
  public:
    ProcessCancelled() : std::runtime_error("Operation cancelled") {}
};

// The folder named by EXECUTABLES_DIR, read now. Throws naming the variable when it is unset or
// empty.
std::filesystem::path executables_dir();

// One program run. The child gets a session of its own (so a terminal's signals do not reach it),
// the working folder given, /dev/null as standard input, two pipes for its standard output and
// error, and no other descriptor of ours. No shell is involved: the arguments reach the program
// exactly as given.
//
// Only the thread inside run() ever collects the child's exit status; cancel() learns of the end
// through that thread, so no thread can signal a process id that was already given back to the
// system and possibly reused.
class ProcessRunner {
  public:
    static constexpr std::chrono::milliseconds TERMINATE_GRACE{5000};

    ProcessRunner() = default;
    ProcessRunner(const ProcessRunner&) = delete;
    ProcessRunner& operator=(const ProcessRunner&) = delete;

    // Starts argv[0] (a relative path is taken from working_dir) and waits until it has ended,
    // collecting everything it writes. Returns normally for any exit, also after cancel(). Throws
    // ProcessCancelled if cancel() came before the start, std::runtime_error if it cannot start.
    // One call per object.
    ProcessResult run(const std::vector<std::string>& argv,
                      const std::filesystem::path& working_dir);

    // From any thread, at any time, any number of times. Marks the run cancelled; if the program
    // is running, sends SIGTERM to its process group, waits up to `grace` for it to end, then sends
    // SIGKILL and waits until it has ended. Returns at once when nothing runs.
    void cancel(std::chrono::milliseconds grace = TERMINATE_GRACE);

    bool cancelled() const;

  private:
    void _reap(pid_t pid, int& wait_status);

    mutable std::mutex mutex_;
    std::condition_variable ended_;
    bool cancelled_ = false;
    bool started_ = false;
    bool reaped_ = false;
    pid_t pid_ = -1;
};
