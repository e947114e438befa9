// Blended rectangle fills written straight into a surface's pixels, giving what SDL's own blended
// fill gives, byte for byte, with many pixels at a time where SDL blends them one by one.
#pragma once

#include <SDL.h>

#include <cstddef>

// The pixel at (x, y) of a 32-bit surface, and the rest of its row after it.
inline Uint32* pixel_row(const SDL_Surface* surface, int y, int x) {
    return reinterpret_cast<Uint32*>(static_cast<Uint8*>(surface->pixels) +
                                     static_cast<std::ptrdiff_t>(y) * surface->pitch) +
           x;
}

// Whether blend_fill_pixels handles surfaces of this pixel format.
bool can_blend_fill_pixels(Uint32 format);

// Blends colour (alpha from colour.a) over the area of the surface, clipped to the surface, with
// SDL's arithmetic: channel = channel * (255 - a) / 255 + colour * a / 255. Like the software
// renderer, an area less than a pixel wide or high still gets one. The surface must be of
// a format can_blend_fill_pixels accepts and already locked when it must be.
void blend_fill_pixels(SDL_Surface* surface, const SDL_Rect& area, SDL_Color colour);

// Sets every pixel of the area (clipped to the surface, at least one pixel each way, as the
// software renderer fills) to value, as SDL's unblended fill does. A 32-bit surface, locked when
// it must be. Unlike SDL's fill, whose stores bypass the caches, what is drawn over it next finds
// it there.
void fill_pixels(SDL_Surface* surface, const SDL_Rect& area, Uint32 value);

// The ways SDL may blend a 32-bit ARGB picture over 32-bit XRGB pixels, depending on how it was
// built for the processor, that blend_picture_pixels can reproduce byte for byte.
enum class PictureBlend {
    unknown,           // none of them: leave the blending to SDL
    split_products,    // (s * a >> 8) + (d * (255 - a) >> 8) per channel, as SDL's MMX code
    packed_difference  // d + ((s - d) * a >> 8) on two channels at once, as SDL's plain C code
};

// Which way SDL blends ARGB8888 pictures over surfaces of this format here, found once by blending
// a test strip through SDL and comparing.
PictureBlend sdl_picture_blend(Uint32 format);

// Blends the source part of an ARGB8888 picture onto the surface at (x, y), unscaled and clipped
// to the surface, giving exactly the bytes SDL_BlitSurface gives when it blends the way how
// names (how must not be unknown). The surface must be XRGB8888 and locked when it must be.
void blend_picture_pixels(SDL_Surface* surface, const SDL_Surface* picture, const SDL_Rect& source,
                          int x, int y, PictureBlend how);

// Whether fill_pixels, blend_fill_pixels and blend_picture_pixels may use 256-bit instructions
// where the processor has them (they do unless told otherwise); for tests to reach the narrower
// paths too.
void allow_wide_loops(bool allowed);
