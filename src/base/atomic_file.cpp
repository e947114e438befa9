// Temporary-file-and-rename writing with plain POSIX calls, so errno reaches the caller intact.
#include "base/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The code is read from errno here, so any cleanup call made after the failing one must save errno
// and put it back first, as close() does around its ::close.
[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

AtomicFile::AtomicFile(fs::path target, bool durable)
    : target_(std::move(target)), durable_(durable) {
    static std::atomic<unsigned> counter{0};
    // O_EXCL with a fresh name instead of mkstemp: mode 0666 lets the umask decide, as for any
    // file the program creates.
    for (int tries = 0; tries < 100; ++tries) {
        temp_ = target_;
        // The process id keeps two programs apart and the counter keeps two objects of this one
        // apart: "list.json" becomes "list.json.tmp.812.0", then "list.json.tmp.812.1".
        temp_ += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) return;
        // Only a name already taken is worth another try, since the counter has moved on; a
        // missing folder or a full disk would fail again.
        if (errno != EEXIST) fail("Cannot create " + temp_.string());
    }
    fail("Cannot create a temporary file beside " + target_.string());
}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) {
        std::error_code ignored;
        // The error_code form does not throw, which a destructor must not do.
        fs::remove(temp_, ignored);
    }
}

void AtomicFile::write(std::string_view data) {
    if (fd_ < 0) throw std::logic_error("AtomicFile::write after close");
    while (!data.empty()) {
        // The system may take fewer bytes than offered; the loop then goes on with the rest.
        ssize_t done = ::write(fd_, data.data(), data.size());
        if (done < 0) {
            if (errno == EINTR) continue;
            fail("Cannot write " + temp_.string());
        }
        data.remove_prefix(static_cast<std::size_t>(done));
        written_ += static_cast<std::uintmax_t>(done);
    }
}

void AtomicFile::close() {
    if (fd_ < 0) return;
    int fd = fd_;
    // Cleared before anything can fail, so that the destructor does not close the same descriptor
    // number twice.
    fd_ = -1;
    if (durable_ && ::fsync(fd) != 0) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        fail("Cannot flush " + temp_.string());
    }
    if (::close(fd) != 0) fail("Cannot close " + temp_.string());
}

void AtomicFile::commit(std::optional<fs::perms> permissions) {
    close();
    // Set before the rename, so that the target never appears with other permissions.
    if (permissions) fs::permissions(temp_, *permissions);
    if (::rename(temp_.c_str(), target_.c_str()) != 0) fail("Cannot replace " + target_.string());
    committed_ = true;
}
