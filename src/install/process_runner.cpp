// posix_spawn with captured pipes, a session of its own and a terminate-then-kill cancel.
#include "install/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/handles.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// How often a reader with open pipes checks whether the program has ended anyway: a helper it
// left behind may hold the pipes open long after it is gone.
constexpr int PIPE_POLL_MS = 200;

std::string errno_text(int code) {
    return std::strerror(code);
}

// A session of its own also puts the child in a scheduling group of its own where the kernel
// groups tasks by session (autogroup): there the child's nice value weighs only against its own
// threads, and its group takes as much of the cores as the program's whole group, frame loop
// included. Giving the group the nice value of the thread that starts the child keeps a tool
// started from background work in the background. Where there is no such grouping the file is
// missing and nothing changes.
void pass_niceness_to_group(pid_t pid) {
    errno = 0;
    const int niceness =
        getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));  // this thread's
    if (errno != 0 || niceness <= 0) return;
    const std::string path = "/proc/" + std::to_string(pid) + "/autogroup";
    UniqueFd group(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (!group) return;
    const std::string text = std::to_string(niceness);
    // Best effort: a failure leaves the child at the group's priority, never stops it.
    [[maybe_unused]] ssize_t written = ::write(group.get(), text.data(), text.size());
}

struct SpawnActions {
    posix_spawn_file_actions_t value;
    SpawnActions() { posix_spawn_file_actions_init(&value); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&value); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
};

struct SpawnAttributes {
    posix_spawnattr_t value;
    SpawnAttributes() { posix_spawnattr_init(&value); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&value); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

struct PipePair {
    UniqueFd read_end;
    UniqueFd write_end;
};

PipePair make_pipe() {
    // Close-on-exec, so a tool started by another job at the same moment does not inherit it and
    // keep our reader from seeing the end.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("Cannot create pipe: " + errno_text(errno));
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Reads what is available now; returns false once the writer side is closed.
bool drain(int fd, std::string& into) {
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        return false;
    }
}

bool has_ended(pid_t pid) {
    // WNOWAIT leaves the child to be collected later, so the pid stays ours.
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return false;
    return info.si_pid == pid;
}

void collect_output(pid_t pid, UniqueFd& out_fd, UniqueFd& err_fd, ProcessResult& result) {
    for (UniqueFd* fd : {&out_fd, &err_fd}) {
        int flags = fcntl(fd->get(), F_GETFL);
        fcntl(fd->get(), F_SETFL, flags | O_NONBLOCK);
    }
    std::array<UniqueFd*, 2> fds{&out_fd, &err_fd};
    std::array<std::string*, 2> sinks{&result.standard_output, &result.standard_error};
    for (;;) {
        std::array<pollfd, 2> polled{};
        nfds_t count = 0;
        std::array<int, 2> index{};
        for (int i = 0; i < 2; ++i) {
            if (*fds[i]) {
                polled[count] = {fds[i]->get(), POLLIN, 0};
                index[count++] = i;
            }
        }
        if (count == 0) return;
        int ready = ::poll(polled.data(), count, PIPE_POLL_MS);
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("Cannot read program output: " + errno_text(errno));
        }
        if (ready == 0) {
            if (has_ended(pid)) {
                for (int i = 0; i < 2; ++i) {
                    if (*fds[i]) drain(fds[i]->get(), *sinks[i]);
                }
                return;
            }
            continue;
        }
        for (nfds_t k = 0; k < count; ++k) {
            if (polled[k].revents == 0) continue;
            int i = index[k];
            if (!drain(fds[i]->get(), *sinks[i])) fds[i]->reset();
        }
    }
}

}  // namespace

fs::path executables_dir() {
    const char* value = std::getenv("EXECUTABLES_DIR");
    if (!value || !*value)
        throw std::runtime_error("Environment variable EXECUTABLES_DIR is not set");
    return fs::path(value);
}

ProcessResult ProcessRunner::run(const std::vector<std::string>& argv,
                                 const fs::path& working_dir) {
    if (argv.empty()) throw std::runtime_error("No program to start");
    PipePair out = make_pipe();
    PipePair err = make_pipe();

    SpawnActions actions;
    // A tool that asks a question (a password, whether to overwrite) must fail at once rather than
    // wait for an answer nobody will type.
    posix_spawn_file_actions_addopen(&actions.value, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions.value, out.write_end.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions.value, err.write_end.get(), STDERR_FILENO);
    // Whatever another thread opened without close-on-exec (a library's socket, another job's
    // file) stays ours: a long tool run must not hold it open.
    posix_spawn_file_actions_addclosefrom_np(&actions.value, STDERR_FILENO + 1);
    posix_spawn_file_actions_addchdir_np(&actions.value, working_dir.c_str());

    SpawnAttributes attributes;
    sigset_t no_signals;
    sigemptyset(&no_signals);
    sigset_t all_signals;
    sigfillset(&all_signals);
    posix_spawnattr_setsigmask(&attributes.value, &no_signals);
    posix_spawnattr_setsigdefault(&attributes.value, &all_signals);
    posix_spawnattr_setflags(&attributes.value,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> arguments;
    arguments.reserve(argv.size() + 1);
    for (const std::string& argument : argv)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);

    pid_t pid = -1;
    {
        // Starting under the lock: cancel() either comes first (and we never start) or sees the
        // pid.
        std::lock_guard lock(mutex_);
        if (started_) throw std::logic_error("ProcessRunner::run called twice");
        if (cancelled_) throw ProcessCancelled();
        int rc = posix_spawn(&pid, arguments[0], &actions.value, &attributes.value,
                             arguments.data(), environ);
        if (rc != 0) {
            throw std::runtime_error("Cannot start " + argv[0] + " in " + working_dir.string() +
                                     ": " + errno_text(rc));
        }
        pid_ = pid;
        started_ = true;
    }
    // posix_spawn returns once the child has run its exec, so its session (and group) exist.
    pass_niceness_to_group(pid);
    out.write_end.reset();
    err.write_end.reset();

    ProcessResult result;
    int wait_status = 0;
    try {
        collect_output(pid, out.read_end, err.read_end, result);
    } catch (...) {
        // Never leave a child behind, nor a cancel() waiting for an end nobody reports.
        {
            std::lock_guard lock(mutex_);
            ::kill(-pid, SIGKILL);
        }
        _reap(pid, wait_status);
        throw;
    }
    _reap(pid, wait_status);
    if (WIFEXITED(wait_status)) {
        result.status = WEXITSTATUS(wait_status);
    } else if (WIFSIGNALED(wait_status)) {
        result.status = -WTERMSIG(wait_status);
    }
    return result;
}

void ProcessRunner::_reap(pid_t pid, int& wait_status) {
    // Wait without collecting, so the pid cannot be reused while cancel() may still signal it;
    // then collect under the lock, where cancel() checks reaped_ before every signal.
    for (;;) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0) break;
        if (errno != EINTR) break;
    }
    std::lock_guard lock(mutex_);
    while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    ended_.notify_all();
}

void ProcessRunner::cancel(std::chrono::milliseconds grace) {
    std::unique_lock lock(mutex_);
    cancelled_ = true;
    if (!started_ || reaped_) return;
    // The child leads its own process group; signalling the group also stops helpers it started.
    // The leader is not collected yet (checked under the lock), so the group id is still its own.
    ::kill(-pid_, SIGTERM);
    if (ended_.wait_for(lock, grace, [this] { return reaped_; })) return;
    ::kill(-pid_, SIGKILL);
    ended_.wait(lock, [this] { return reaped_; });
}

bool ProcessRunner::cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}
