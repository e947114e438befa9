// Picture dimensions read from a file's header, so that an oversized picture is refused before a
// decoder allocates memory for all of its pixels.
#pragma once

#include <SDL.h>

#include <optional>

struct PictureSize {
    long width = 0;
    long height = 0;
};

// Largest width and height the program decodes: 4096 x 4096 in RGBA is already 64 MiB, far more
// than any cover or card needs.
constexpr long MAX_PICTURE_SIDE = 4096;

// The size a PNG, JPEG, GIF, BMP, WebP or QOI header declares (for a GIF, the larger of its screen
// and its first frame); nothing for any other content. Leaves the stream where it was.
std::optional<PictureSize> read_picture_size(SDL_RWops* source);

// Throws std::runtime_error unless the stream holds a picture of one of those formats whose sides
// are both within MAX_PICTURE_SIDE. Leaves the stream where it was.
void require_decodable_size(SDL_RWops* source);
