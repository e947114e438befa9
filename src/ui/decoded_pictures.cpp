// Decoded pictures kept by file and drawn size, bounded in bytes.
#include "ui/decoded_pictures.h"

#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace {
// Keeps surfaces in a list ordered by use: find moves a hit to the front, and keep evicts from the
// back. bytes_ must equal the sum of the entries' own bytes, so entries leave through _drop or
// clear, which both adjust it. The caller supplies the file's stamp, as neither find nor keep
// looks at the file.
std::size_t bytes_of(const SDL_Surface* surface) {
    return static_cast<std::size_t>(surface->pitch) * static_cast<std::size_t>(surface->h);
}
}  // namespace

std::optional<FileStamp> stamp_of(const fs::path& file) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    if (error) return std::nullopt;
    const fs::file_time_type written = fs::last_write_time(file, error);
    if (error) return std::nullopt;
    return FileStamp{size, written};
}

DecodedPictures::DecodedPictures(std::size_t bound_bytes) : bound_(bound_bytes) {}

DecodedPictures::Entries::iterator DecodedPictures::_find(const std::string& file,
                                                          std::optional<DrawSize> wanted) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        // An absent size equals only another absent one, so the whole picture and its scaled forms
        // are separate entries.
        if (it->wanted == wanted && it->file == file) return it;
    }
    return entries_.end();
}

void DecodedPictures::_drop(Entries::iterator entry) {
    bytes_ -= entry->bytes;
    entries_.erase(entry);
}

std::optional<DecodedPictures::Picture> DecodedPictures::find(
    const fs::path& file, std::optional<DrawSize> wanted, const std::optional<FileStamp>& stamp) {
    const auto it = _find(file.string(), wanted);
    if (it == entries_.end()) return std::nullopt;
    if (!stamp || it->stamp != *stamp) {
        _drop(it);
        return std::nullopt;
    }
    // splice relinks the node without moving it, so the iterator still serves the next line.
    entries_.splice(entries_.begin(), entries_, it);
    return Picture{it->surface.get(), it->kept_for};
}

void DecodedPictures::keep(const fs::path& file, std::optional<DrawSize> wanted,
                           const FileStamp& stamp, SurfacePtr surface,
                           std::optional<DrawSize> kept_for) {
    std::string name = file.string();
    // Done before the checks below, so a null or oversized surface still removes the old entry.
    if (const auto old = _find(name, wanted); old != entries_.end()) _drop(old);
    if (!surface) return;
    const std::size_t bytes = bytes_of(surface.get());
    // Tested before evicting, or one oversized picture would empty the list for nothing.
    if (bytes > bound_) return;
    while (bytes_ + bytes > bound_ && !entries_.empty()) _drop(std::prev(entries_.end()));
    entries_.push_front(Entry{std::move(name), wanted, stamp, std::move(surface), kept_for, bytes});
    bytes_ += bytes;
}

void DecodedPictures::clear() {
    entries_.clear();
    bytes_ = 0;
}

bool DecodedPictures::holds(const fs::path& file, std::optional<DrawSize> wanted) const {
    const std::string name = file.string();
    for (const Entry& entry : entries_) {
        if (entry.wanted == wanted && entry.file == name) return true;
    }
    return false;
}
