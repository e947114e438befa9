// Decoded pictures kept in memory by file and drawn size, least recently used dropped first beyond
// a bound in bytes, so that a texture freed to make room is made again without reading its file.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <optional>
#include <string>

#include "base/handles.h"
#include "ui/drawn_picture.h"

// What a file looked like when it was read; a picture kept from it stands only while it stays so.
struct FileStamp {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type written{};
    bool operator==(const FileStamp&) const = default;
};

// The file's size and modification time, or nothing when it cannot be looked at.
std::optional<FileStamp> stamp_of(const std::filesystem::path& file);

class DecodedPictures {
  public:
    // Two pages of console pictures at the largest screen with the button guides fit, so paging
    // back and forth reads no file, and it stays small beside what the program may take.
    static constexpr std::size_t default_bound_bytes = std::size_t{8} << 20;

    explicit DecodedPictures(std::size_t bound_bytes = default_bound_bytes);

    struct Picture {
        SDL_Surface* surface = nullptr;
        std::optional<DrawSize> kept_for;  // absent: the whole picture
    };
    // The picture kept for the file as wanted (at a drawn size, or whole), made the most recently
    // used, when the file still is as it was read; one kept from an older file (or a file gone,
    // no stamp) is dropped. The surface stays valid until the next keep, forget or clear.
    std::optional<Picture> find(const std::filesystem::path& file, std::optional<DrawSize> wanted,
                                const std::optional<FileStamp>& stamp);
    // Keeps the surface the file gave, as wanted, in place of what was kept for the same; the
    // least recently used go until it fits the bound. A surface larger than the bound is not kept.
    void keep(const std::filesystem::path& file, std::optional<DrawSize> wanted,
              const FileStamp& stamp, SurfacePtr surface, std::optional<DrawSize> kept_for);
    void clear();

    std::size_t bytes() const { return bytes_; }
    std::size_t bound() const { return bound_; }
    std::size_t count() const { return entries_.size(); }
    bool holds(const std::filesystem::path& file, std::optional<DrawSize> wanted) const;

  private:
    struct Entry {
        std::string file;
        std::optional<DrawSize> wanted;
        FileStamp stamp;
        SurfacePtr surface;
        std::optional<DrawSize> kept_for;
        std::size_t bytes = 0;
    };
    using Entries = std::list<Entry>;  // most recently used first
    Entries::iterator _find(const std::string& file, std::optional<DrawSize> wanted);
    void _drop(Entries::iterator entry);

    std::size_t bound_;
    std::size_t bytes_ = 0;
    Entries entries_;
};
