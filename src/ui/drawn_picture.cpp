// Copies of pictures at the size they are drawn, sampled as SDL's software renderer samples.
#include "ui/drawn_picture.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

// Locks a surface for direct pixel access for as long as it lives.
class SurfaceLock {
  public:
    explicit SurfaceLock(SDL_Surface* surface) : surface_(surface) {
        if (SDL_LockSurface(surface_) != 0)
            throw std::runtime_error(std::string("SDL_LockSurface: ") + SDL_GetError());
    }
    ~SurfaceLock() { SDL_UnlockSurface(surface_); }
    SurfaceLock(const SurfaceLock&) = delete;
    SurfaceLock& operator=(const SurfaceLock&) = delete;

  private:
    SDL_Surface* surface_;
};

std::uint8_t* pixel_at(SDL_Surface* surface, int x, int y) {
    return static_cast<std::uint8_t*>(surface->pixels) +
           static_cast<std::ptrdiff_t>(y) * surface->pitch +
           static_cast<std::ptrdiff_t>(x) * surface->format->BytesPerPixel;
}

// The picture's pixels at the given columns and rows, with its palette, colour key, blend mode
// and modulation, so that a texture made of it is made the same way.
SurfacePtr take_pixels(SDL_Surface* picture, const std::vector<int>& columns,
                       const std::vector<int>& rows) {
    SDL_PixelFormat* format = picture->format;
    SurfacePtr kept(SDL_CreateRGBSurfaceWithFormat(0, static_cast<int>(columns.size()),
                                                   static_cast<int>(rows.size()),
                                                   format->BitsPerPixel, format->format));
    if (!kept) throw std::runtime_error(std::string("SDL_CreateRGBSurface: ") + SDL_GetError());
    if (format->palette && SDL_SetSurfacePalette(kept.get(), format->palette) != 0)
        throw std::runtime_error(std::string("SDL_SetSurfacePalette: ") + SDL_GetError());
    Uint32 key = 0;
    if (SDL_GetColorKey(picture, &key) == 0) SDL_SetColorKey(kept.get(), SDL_TRUE, key);
    SDL_BlendMode mode = SDL_BLENDMODE_NONE;
    SDL_GetSurfaceBlendMode(picture, &mode);
    SDL_SetSurfaceBlendMode(kept.get(), mode);
    Uint8 r = 255, g = 255, b = 255, a = 255;
    SDL_GetSurfaceColorMod(picture, &r, &g, &b);
    SDL_SetSurfaceColorMod(kept.get(), r, g, b);
    SDL_GetSurfaceAlphaMod(picture, &a);
    SDL_SetSurfaceAlphaMod(kept.get(), a);

    SurfaceLock from(picture);
    SurfaceLock to(kept.get());
    const int bytes = format->BytesPerPixel;
    for (std::size_t y = 0; y < rows.size(); ++y) {
        std::uint8_t* target = pixel_at(kept.get(), 0, static_cast<int>(y));
        for (int column : columns) {
            std::memcpy(target, pixel_at(picture, column, rows[y]),
                        static_cast<std::size_t>(bytes));
            target += bytes;
        }
    }
    return kept;
}

}  // namespace

bool blends_partly(SDL_Surface* copy) {
    Uint8 r = 255, g = 255, b = 255, a = 255;
    SDL_GetSurfaceColorMod(copy, &r, &g, &b);
    SDL_GetSurfaceAlphaMod(copy, &a);
    if ((r & g & b & a) != 255) return true;
    SDL_BlendMode mode = SDL_BLENDMODE_NONE;
    SDL_GetSurfaceBlendMode(copy, &mode);
    // A colour key becomes alpha 0 or 255 only; a palette's own alpha is not blended at all.
    if (mode == SDL_BLENDMODE_NONE || !copy->format->Amask) return false;
    SurfaceLock lock(copy);
    const int bytes = copy->format->BytesPerPixel;
    for (int y = 0; y < copy->h; ++y) {
        for (int x = 0; x < copy->w; ++x) {
            const std::uint8_t* at = pixel_at(copy, x, y);
            Uint32 value = 0;
            if (bytes == 4) {
                Uint32 word;
                std::memcpy(&word, at, 4);
                value = word;
            } else if (bytes == 2) {
                Uint16 word;
                std::memcpy(&word, at, 2);
                value = word;
            } else {
                return true;  // no such format with alpha; assume the worst
            }
            Uint8 pr, pg, pb, pa;
            SDL_GetRGBA(value, copy->format, &pr, &pg, &pb, &pa);
            if (pa != 0 && pa != 255) return true;
        }
    }
    return false;
}

std::vector<int> nearest_pixels(int source, int drawn) {
    std::vector<int> taken(static_cast<std::size_t>(std::max(drawn, 0)));
    if (taken.empty()) return taken;
    const std::uint64_t step = (static_cast<std::uint64_t>(source) << 16) / drawn;
    std::uint64_t position = step / 2;
    for (int& pixel : taken) {
        pixel = static_cast<int>(position >> 16);
        position += step;
    }
    return taken;
}

bool renderer_scales_by_nearest_pixel() {
    const char* quality = SDL_GetHint(SDL_HINT_RENDER_SCALE_QUALITY);
    return !quality || std::strcmp(quality, "0") == 0 || SDL_strcasecmp(quality, "nearest") == 0;
}

SurfacePtr picture_for_drawing(SDL_Surface* picture, DrawSize drawn, bool blended_by_loop) {
    if (!picture || drawn.width <= 0 || drawn.height <= 0) return nullptr;
    // Whole bytes per pixel only; packed formats of fewer bits are not worth a path of their own.
    const SDL_PixelFormat* format = picture->format;
    if (format->BytesPerPixel < 1 || format->BitsPerPixel % 8 != 0 ||
        SDL_ISPIXELFORMAT_FOURCC(format->format))
        return nullptr;
    const long long whole = static_cast<long long>(picture->w) * picture->h;
    if (static_cast<long long>(drawn.width) * drawn.height >= whole) return nullptr;

    const std::vector<int> columns = nearest_pixels(picture->w, drawn.width);
    const std::vector<int> rows = nearest_pixels(picture->h, drawn.height);
    SurfacePtr copy = take_pixels(picture, columns, rows);
    if (!blends_partly(copy.get())) return copy;
    Uint8 r = 255, g = 255, b = 255, a = 255;
    SDL_GetSurfaceColorMod(copy.get(), &r, &g, &b);
    SDL_GetSurfaceAlphaMod(copy.get(), &a);
    // The loop blends the pixels as they are, unmodulated.
    if (blended_by_loop && (r & g & b & a) == 255) {
        SurfacePtr converted(SDL_ConvertSurfaceFormat(copy.get(), SDL_PIXELFORMAT_ARGB8888, 0));
        if (!converted)
            throw std::runtime_error(std::string("SDL_ConvertSurfaceFormat: ") + SDL_GetError());
        SDL_SetSurfaceBlendMode(converted.get(), SDL_BLENDMODE_BLEND);
        return converted;
    }

    // One row more: drawn into the drawn height, SDL's own steps from drawn + 1 rows take every
    // row once but one, which is never drawn.
    if (static_cast<long long>(drawn.width) * (drawn.height + 1) >= whole) return nullptr;
    const std::vector<int> steps = nearest_pixels(drawn.height + 1, drawn.height);
    std::vector<int> taller(rows.size() + 1, -1);
    for (std::size_t j = 0; j < rows.size(); ++j)
        taller[static_cast<std::size_t>(steps[j])] = rows[j];
    for (std::size_t r = 0; r < taller.size(); ++r) {
        if (taller[r] < 0) taller[r] = rows[std::min(r, rows.size() - 1)];
    }
    return take_pixels(picture, columns, taller);
}
