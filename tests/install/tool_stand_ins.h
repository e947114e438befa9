// Small executable scripts that stand in for outside programs in tests.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "test_support.h"

namespace test_support {

// Writes an executable shell script; the body follows a "#!/bin/sh" line.
inline std::filesystem::path write_script(const std::filesystem::path& file,
                                          const std::string& body) {
    write_file(file, "#!/bin/sh\n" + body);
    ::chmod(file.c_str(), 0755);
    return file;
}

// Waits for a file a child process creates to say it has got going. Not a timing assertion: the
// wait ends as soon as the file is there.
inline bool wait_for_file(const std::filesystem::path& file) {
    for (int i = 0; i < 2000; ++i) {
        if (std::filesystem::exists(file)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Makes this process's standard input a pipe that stays open and silent, like a terminal nobody
// types into, until close_writer() or the end of the object; then the old input comes back.
class SilentStandardInput {
  public:
    SilentStandardInput() {
        int fds[2];
        // Close-on-exec for both ends: only the copy on descriptor 0 may reach a child.
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        saved_ = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);  // -1 when there was no input
        ::dup2(fds[0], STDIN_FILENO);
        ::close(fds[0]);
        writer_ = fds[1];
        replaced_ = true;
    }
    ~SilentStandardInput() {
        close_writer();
        if (!replaced_) return;
        if (saved_ >= 0) {
            ::dup2(saved_, STDIN_FILENO);
            ::close(saved_);
        } else {
            ::close(STDIN_FILENO);
        }
    }
    SilentStandardInput(const SilentStandardInput&) = delete;
    SilentStandardInput& operator=(const SilentStandardInput&) = delete;

    bool active() const { return writer_ >= 0; }
    // A child still reading the pipe then sees its end.
    void close_writer() {
        if (writer_ >= 0) ::close(writer_);
        writer_ = -1;
    }

  private:
    bool replaced_ = false;
    int saved_ = -1;
    int writer_ = -1;
};

// True when this process has no child left, running or unreaped.
inline bool no_children_left() {
    int status = 0;
    return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

}  // namespace test_support
