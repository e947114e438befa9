// Small executable scripts that stand in for outside programs in tests.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>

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

// True when this process has no child left, running or unreaped.
inline bool no_children_left() {
    int status = 0;
    return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

}  // namespace test_support
