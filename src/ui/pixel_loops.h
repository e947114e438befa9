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

// Copies `part` of an ARGB8888 surface (a rendered text) with its per-pixel alpha onto what the
// software renderer draws into, its top left corner at `at`, unscaled and inside the renderer's
// clip, as SDL_RenderCopy of a texture made from it does in SDL_BLENDMODE_BLEND. True, with
// nothing drawn, when it lies outside the clip; false, with nothing drawn, where the loop does not
// apply (see blend_copy_applies): the caller then asks SDL.
bool blend_copy_fast(SDL_Renderer* renderer, const SDL_Surface& source, const SDL_Rect& part,
                     SDL_Point at);

// Whether blend_copy_fast draws for this renderer: a window's software renderer, unscaled, whose
// pixel format the loop covers and where it gives SDL's pixels (checked once per format, on every
// source value under every alpha).
bool blend_copy_applies(SDL_Renderer* renderer);
bool blend_copy_matches_sdl(Uint32 format);

// The copying loop itself, `part` of `source` onto `target` at `at`, both inside their surfaces,
// without the check.
void blend_copy_loop(const SDL_Surface& source, const SDL_Rect& part, SDL_Surface* target,
                     SDL_Point at);

// Copies a picture with partly see-through pixels (ARGB8888), already sampled at the size it is
// drawn (see picture_for_drawing), onto what the software renderer draws into, its top left
// corner at `at` and inside the renderer's clip, blending it as SDL_RenderCopy does when it scales
// the picture to that size: SDL's scaled copies blend with exact division, its 1:1 copies do not.
// True, with nothing drawn, outside the clip; false, with nothing drawn, where the loop does not
// apply (see blend_picture_applies).
bool blend_picture_fast(SDL_Renderer* renderer, const SDL_Surface& picture, SDL_Point at);

// Whether blend_picture_fast draws for this renderer, as blend_copy_applies: checked once per
// pixel format against SDL's scaled copy of every source value under every alpha.
bool blend_picture_applies(SDL_Renderer* renderer);
bool blend_picture_matches_sdl(Uint32 format);

// The picture loop itself, `part` of `source` onto `target` at `at`, both inside their surfaces,
// without the check.
void blend_picture_loop(const SDL_Surface& source, const SDL_Rect& part, SDL_Surface* target,
                        SDL_Point at);
