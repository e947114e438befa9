// Rectangle arithmetic the drawing code needs beyond SDL's own.
#pragma once

#include <SDL.h>

#include <algorithm>

inline bool rects_overlap(const SDL_Rect& a, const SDL_Rect& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

inline bool rect_contains(const SDL_Rect& outer, const SDL_Rect& inner) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
           inner.y + inner.h <= outer.y + outer.h;
}

// What SDL_IntersectRect gives, inline: the frame's record is intersected thousands of times.
inline bool intersect_rects(const SDL_Rect& a, const SDL_Rect& b, SDL_Rect& both) {
    const int left = std::max(a.x, b.x);
    const int top = std::max(a.y, b.y);
    const int right = std::min(a.x + a.w, b.x + b.w);
    const int bottom = std::min(a.y + a.h, b.y + b.h);
    if (right <= left || bottom <= top) return false;
    both = SDL_Rect{left, top, right - left, bottom - top};
    return true;
}

// The rectangles (at most four, none empty) that together cover a but not b.
inline int subtract_rect(const SDL_Rect& a, const SDL_Rect& b, SDL_Rect out[4]) {
    if (a.w <= 0 || a.h <= 0) return 0;
    SDL_Rect both;
    if (!intersect_rects(a, b, both)) {
        out[0] = a;
        return 1;
    }
    const SDL_Rect candidates[4] = {
        {a.x, a.y, a.w, both.y - a.y},
        {a.x, both.y + both.h, a.w, a.y + a.h - both.y - both.h},
        {a.x, both.y, both.x - a.x, both.h},
        {both.x + both.w, both.y, a.x + a.w - both.x - both.w, both.h},
    };
    int count = 0;
    for (const SDL_Rect& piece : candidates) {
        if (piece.w > 0 && piece.h > 0) out[count++] = piece;
    }
    return count;
}
