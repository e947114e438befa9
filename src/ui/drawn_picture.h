// Pictures kept at the size they are drawn: copies that take exactly the source pixels SDL's
// software renderer takes when it scales a picture, so that drawing a copy gives the same pixels.
#pragma once

#include <SDL.h>

#include <vector>

#include "base/handles.h"

// The size a view draws a picture at, in pixels.
struct DrawSize {
    int width = 0;
    int height = 0;
    bool operator==(const DrawSize&) const = default;
};

// A picture as kept for drawing: a texture, or, for a picture with partly see-through pixels kept
// at the size it is drawn on a renderer that takes blend_picture_fast, its pixels at that size.
struct KeptPicture {
    SDL_Texture* texture = nullptr;
    const SDL_Surface* pixels = nullptr;
    explicit operator bool() const { return texture || pixels; }
};

// For each of the drawn pixels along one side, the source pixel that SDL's nearest-pixel scaling
// takes: steps of source/drawn in 16.16 fixed point, starting half a step in.
std::vector<int> nearest_pixels(int source, int drawn);

// Whether the renderer scales copies by nearest pixels, the only scaling a kept copy can match.
bool renderer_scales_by_nearest_pixel();

// A copy of the picture to keep instead of it when it is drawn at the given size, in its own
// format and with what SDL_CreateTextureFromSurface reads besides the pixels. Drawn there it
// gives the pixels the whole picture gives. It is the drawn size itself when the copy can be drawn
// 1:1, else one row taller: a picture with partly see-through pixels must still go through SDL's
// scaling code, whose blending rounds differently from its 1:1 copies. With blended_by_loop, such
// a picture is kept at the drawn size too, in ARGB8888, for blend_picture_fast to draw. Nothing
// when such a copy would not be smaller than the picture, or the format cannot be copied pixel by
// pixel.
SurfacePtr picture_for_drawing(SDL_Surface* picture, DrawSize drawn, bool blended_by_loop = false);

// Whether SDL's 1:1 and scaled copies of a texture of the copy blend with different rounding:
// modulation, or a pixel that is neither opaque nor fully see-through.
bool blends_partly(SDL_Surface* copy);
