// Blended rectangle fills written straight into a surface's pixels, giving what SDL's own blended
// fill gives, byte for byte, several times faster (SDL blends one pixel at a time).
#pragma once

#include <SDL.h>

// Whether blend_fill_pixels handles surfaces of this pixel format.
bool can_blend_fill_pixels(Uint32 format);

// Blends colour (alpha from colour.a) over the area of the surface, clipped to the surface, with
// SDL's arithmetic: channel = channel * (255 - a) / 255 + colour * a / 255. Like the software
// renderer, an area less than a pixel wide or high still gets one. The surface must be of
// a format can_blend_fill_pixels accepts and already locked when it must be.
void blend_fill_pixels(SDL_Surface* surface, const SDL_Rect& area, SDL_Color colour);
