// Pixel loops of our own where SDL's software renderer is slow, each used only where it gives
// SDL's own pixels: the first use for a pixel format and colour compares the loop with SDL on
// that build, and on any difference SDL does the work from then on.
#pragma once

#include <SDL.h>

// Blends `color` over `area` of what the software renderer draws into (its window's surface),
// inside the renderer's clip, as SDL_RenderFillRect does in SDL_BLENDMODE_BLEND. False, with
// nothing drawn, where the loop does not apply or differs from SDL: the caller then asks SDL.
bool blend_fill_fast(SDL_Renderer* renderer, const SDL_Rect& area, SDL_Color color);

// Whether the blending loop gives SDL's pixels for this 32-bit format and colour (checked once
// per pair, on a pattern holding every value of every channel).
bool blend_fill_matches_sdl(Uint32 format, SDL_Color color);

// The blending loop itself, over a surface's area (no clip), without the check.
void blend_fill_loop(SDL_Surface* surface, const SDL_Rect& area, SDL_Color color);
