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

// For each of the drawn pixels along one side, the source pixel that SDL's nearest-pixel scaling
// takes: steps of source/drawn in 16.16 fixed point, starting half a step in.
std::vector<int> nearest_pixels(int source, int drawn);

// Whether the renderer scales copies by nearest pixels, the only scaling a kept copy can match.
bool renderer_scales_by_nearest_pixel();

// A copy of the picture to keep instead of it when it is drawn at the given size, in its own
// format and with what SDL_CreateTextureFromSurface reads besides the pixels. Drawn there it
// gives the pixels the whole picture gives. It is the drawn size itself when the copy can be drawn
// 1:1, else one row taller: a picture with partly see-through pixels must still go through SDL's
// scaling code, whose blending rounds differently from its 1:1 copies. Nothing when such a copy
// would not be smaller than the picture, or the format cannot be copied pixel by pixel.
SurfacePtr picture_for_drawing(SDL_Surface* picture, DrawSize drawn);
