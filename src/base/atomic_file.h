// A file written under a temporary name beside its target and renamed over it only once complete,
// so readers and later runs never see a half-written file.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

class AtomicFile {
  public:
    // Creates the temporary file in the target's folder (which must exist). durable: flush it to
    // the storage before the rename, for files whose loss would hurt (game lists, covers).
    // Throws std::system_error carrying the errno of the failure.
    explicit AtomicFile(std::filesystem::path target, bool durable = false);
    ~AtomicFile();  // removes the temporary file unless committed
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    void write(std::string_view data);
    // Ends writing through this object; the temporary file may then be rewritten by path.
    void close();
    // Closes if needed, applies the permissions if given, and renames over the target.
    void commit(std::optional<std::filesystem::perms> permissions = std::nullopt);

    const std::filesystem::path& temp_path() const { return temp_; }
    const std::filesystem::path& target() const { return target_; }
    std::uintmax_t size_written() const { return written_; }

  private:
    std::filesystem::path target_;
    std::filesystem::path temp_;
    int fd_ = -1;
    bool durable_;
    bool committed_ = false;
    std::uintmax_t written_ = 0;
};
