// The blend as SDL computes it for 32-bit XRGB pixels, eight channels at a time where the
// processor offers it.
#include "ui/pixel_blend.h"

#include <algorithm>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// x / 255 for every x up to 255 * 255, without a division.
inline unsigned divide_by_255(unsigned x) {
    return (x + 1 + (x >> 8)) >> 8;
}

// Per byte of a pixel in memory (little-endian XRGB8888: B, G, R, X): what the channel is
// multiplied by and what is added after. The unused byte ends at 0, as SDL writes it.
struct ByteBlend {
    std::uint16_t multiply[4];
    std::uint8_t add[4];
};

ByteBlend byte_blend(SDL_Color colour) {
    const unsigned a = colour.a;
    const auto keep = static_cast<std::uint16_t>(255 - a);
    const auto premultiplied = [a](unsigned channel) {
        return static_cast<std::uint8_t>(channel * a / 255);
    };
    return {{keep, keep, keep, 0},
            {premultiplied(colour.b), premultiplied(colour.g), premultiplied(colour.r), 0}};
}

void blend_bytes(std::uint8_t* bytes, int count, const ByteBlend& blend) {
    int i = 0;
#if defined(__SSE2__)
    const auto& m = blend.multiply;
    const auto& a = blend.add;
    const __m128i multiply =
        _mm_setr_epi16(static_cast<short>(m[0]), static_cast<short>(m[1]), static_cast<short>(m[2]),
                       static_cast<short>(m[3]), static_cast<short>(m[0]), static_cast<short>(m[1]),
                       static_cast<short>(m[2]), static_cast<short>(m[3]));
    const __m128i add = _mm_setr_epi16(a[0], a[1], a[2], a[3], a[0], a[1], a[2], a[3]);
    const __m128i one = _mm_set1_epi16(1);
    const __m128i zero = _mm_setzero_si128();
    auto blend_half = [&](__m128i x) {
        x = _mm_mullo_epi16(x, multiply);
        x = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, one), _mm_srli_epi16(x, 8)), 8);
        return _mm_add_epi16(x, add);
    };
    for (; i + 16 <= count; i += 16) {
        __m128i* at = reinterpret_cast<__m128i*>(bytes + i);
        const __m128i x = _mm_loadu_si128(at);
        const __m128i low = blend_half(_mm_unpacklo_epi8(x, zero));
        const __m128i high = blend_half(_mm_unpackhi_epi8(x, zero));
        _mm_storeu_si128(at, _mm_packus_epi16(low, high));
    }
#endif
    for (; i < count; ++i) {
        const int c = i & 3;
        bytes[i] =
            static_cast<std::uint8_t>(divide_by_255(bytes[i] * blend.multiply[c]) + blend.add[c]);
    }
}

}  // namespace

bool can_blend_fill_pixels(Uint32 format) {
    return format == SDL_PIXELFORMAT_RGB888 && SDL_BYTEORDER == SDL_LIL_ENDIAN;
}

void blend_fill_pixels(SDL_Surface* surface, const SDL_Rect& area, SDL_Color colour) {
    const SDL_Rect bounds{0, 0, surface->w, surface->h};
    // The software renderer fills at least one pixel each way, even for an empty rectangle.
    const SDL_Rect filled{area.x, area.y, std::max(area.w, 1), std::max(area.h, 1)};
    SDL_Rect clipped;
    if (!SDL_IntersectRect(&filled, &bounds, &clipped)) return;
    const ByteBlend blend = byte_blend(colour);
    auto* pixels = static_cast<std::uint8_t*>(surface->pixels);
    for (int y = clipped.y; y < clipped.y + clipped.h; ++y) {
        std::uint8_t* row =
            pixels + static_cast<std::ptrdiff_t>(y) * surface->pitch + clipped.x * 4;
        blend_bytes(row, clipped.w * 4, blend);
    }
}
