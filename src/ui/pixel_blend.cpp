// The blend as SDL computes it for 32-bit XRGB pixels, eight channels at a time where the
// processor offers it (SSE2, NEON).
#include "ui/pixel_blend.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// The wide loops need the target attribute and __builtin_cpu_supports, hence the limit to x86-64
// and GNU-compatible compilers. The macro only compiles them in; use_wide_loops decides at run
// time.
#define TILVANE_WIDE_BLEND 1
#endif
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace {

// x / 255 for every x up to 255 * 255, without a division.
inline unsigned divide_by_255(unsigned x) {
    // 254 gives 255 >> 8 = 0, 255 gives 256 >> 8 = 1, and the largest product, 65025, gives (65025
    // + 1 + 254) >> 8 = 255.
    return (x + 1 + (x >> 8)) >> 8;
}

// Per byte of a pixel in memory (little-endian XRGB8888: B, G, R, X): what the channel is
// multiplied by and what is added after. The unused byte ends at 0, as SDL writes it.
struct ByteBlend {
    // Sixteen bits wide because the vector loops multiply in 16-bit channels.
    std::uint16_t multiply[4];
    // At most the alpha, while the scaled surface byte is at most 255 minus the alpha, so the two
    // never add up to more than 255.
    std::uint8_t add[4];
};

// Works out once per fill what depends on the colour alone. Alpha 128 keeps 127 parts of the
// surface, and a red of 200 becomes 200 * 128 / 255 = 100 to add; over a surface byte of 50 that
// gives 24 + 100 = 124. Both divisions round down separately.
ByteBlend byte_blend(SDL_Color colour) {
    const unsigned a = colour.a;
    const auto keep = static_cast<std::uint16_t>(255 - a);
    const auto premultiplied = [a](unsigned channel) {
        return static_cast<std::uint8_t>(channel * a / 255);
    };
    return {{keep, keep, keep, 0},
            {premultiplied(colour.b), premultiplied(colour.g), premultiplied(colour.r), 0}};
}

// Relaxed order is enough, as no other data is published through this flag.
std::atomic<bool> wide_loops_allowed{true};

#if defined(TILVANE_WIDE_BLEND)
// Whether this processor has AVX2 and the tests have not asked for the narrower loops.
bool use_wide_loops() {
    // The processor is asked once, on the first call; the flag below is read on every call, so a
    // change to it still takes effect later.
    static const bool wide = __builtin_cpu_supports("avx2");
    return wide && wide_loops_allowed.load(std::memory_order_relaxed);
}

// channel * multiply / 255 + add on sixteen 16-bit channels (x / 255 as x * 0x8081 >> 23, which
// gives divide_by_255's result for every product of two bytes).
__attribute__((target("avx2"))) inline __m256i scale_wide(__m256i x, __m256i multiply,
                                                          __m256i add) {
    // The low 16 bits hold the whole product, since 255 * 255 = 65025 still fits when read as
    // unsigned.
    x = _mm256_mullo_epi16(x, multiply);
    // The high half of the multiplication is already a shift by 16, and 7 more make the 23. The
    // multiply must be the unsigned one, because both 0x8081 and large products have their top bit
    // set.
    x = _mm256_srli_epi16(_mm256_mulhi_epu16(x, _mm256_set1_epi16(static_cast<short>(0x8081))), 7);
    return _mm256_add_epi16(x, add);
}

// The loop of blend_bytes thirty-two bytes at a time; returns how many bytes it blended.
__attribute__((target("avx2"))) int blend_bytes_wide(std::uint8_t* bytes, int count,
                                                     const ByteBlend& blend) {
    const auto& m = blend.multiply;
    const auto& a = blend.add;
    // Unpacking and packing both work within each 128-bit half, so the pattern repeats per pixel.
    const __m256i multiply = _mm256_setr_epi16(
        static_cast<short>(m[0]), static_cast<short>(m[1]), static_cast<short>(m[2]),
        static_cast<short>(m[3]), static_cast<short>(m[0]), static_cast<short>(m[1]),
        static_cast<short>(m[2]), static_cast<short>(m[3]), static_cast<short>(m[0]),
        static_cast<short>(m[1]), static_cast<short>(m[2]), static_cast<short>(m[3]),
        static_cast<short>(m[0]), static_cast<short>(m[1]), static_cast<short>(m[2]),
        static_cast<short>(m[3]));
    const __m256i add = _mm256_setr_epi16(a[0], a[1], a[2], a[3], a[0], a[1], a[2], a[3], a[0],
                                          a[1], a[2], a[3], a[0], a[1], a[2], a[3]);
    const __m256i zero = _mm256_setzero_si256();
    int i = 0;
    // Stops before a block that would run past count and leaves up to 31 bytes to the caller's
    // narrower loops.
    for (; i + 32 <= count; i += 32) {
        auto* at = reinterpret_cast<__m256i*>(bytes + i);
        const __m256i x = _mm256_loadu_si256(at);
        const __m256i low = scale_wide(_mm256_unpacklo_epi8(x, zero), multiply, add);
        const __m256i high = scale_wide(_mm256_unpackhi_epi8(x, zero), multiply, add);
        // Packing undoes the unpacking within each half, so the bytes return to their own places.
        // Its saturation changes nothing, as every sum is at most 255.
        _mm256_storeu_si256(at, _mm256_packus_epi16(low, high));
    }
    return i;
}

// The loop of fill_pixels sixteen pixels at a time; returns how many pixels it set.
__attribute__((target("avx2"))) int fill_row_wide(std::uint32_t* row, int count,
                                                  std::uint32_t value) {
    // One pixel value repeated eight times; each round of the loop stores it twice.
    const __m256i eight = _mm256_set1_epi32(static_cast<int>(value));
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + i), eight);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + i + 8), eight);
    }
    return i;
}
#endif

// Hands i from the widest loop to the narrower ones, each going on where the last stopped. A row
// of 23 pixels is 92 bytes: 64 go through the AVX2 loop, 16 through the SSE2 loop and 12 through
// the last one. All of them must round alike, or a fill would show seams where the loops meet.
// bytes has to start on a pixel, because the channel is taken from the position.
void blend_bytes(std::uint8_t* bytes, int count, const ByteBlend& blend) {
    int i = 0;
#if defined(TILVANE_WIDE_BLEND)
    if (use_wide_loops()) i = blend_bytes_wide(bytes, count, blend);
#endif
#if defined(__SSE2__)
    const auto& m = blend.multiply;
    const auto& a = blend.add;
    const __m128i multiply =
        _mm_setr_epi16(static_cast<short>(m[0]), static_cast<short>(m[1]), static_cast<short>(m[2]),
                       static_cast<short>(m[3]), static_cast<short>(m[0]), static_cast<short>(m[1]),
                       static_cast<short>(m[2]), static_cast<short>(m[3]));
    const __m128i add = _mm_setr_epi16(a[0], a[1], a[2], a[3], a[0], a[1], a[2], a[3]);
    const __m128i by_255 = _mm_set1_epi16(static_cast<short>(0x8081));
    const __m128i zero = _mm_setzero_si128();
    // scale_wide's arithmetic on eight channels.
    auto blend_half = [&](__m128i x) {
        x = _mm_srli_epi16(_mm_mulhi_epu16(_mm_mullo_epi16(x, multiply), by_255), 7);
        return _mm_add_epi16(x, add);
    };
    for (; i + 16 <= count; i += 16) {
        __m128i* at = reinterpret_cast<__m128i*>(bytes + i);
        const __m128i x = _mm_loadu_si128(at);
        const __m128i low = blend_half(_mm_unpacklo_epi8(x, zero));
        const __m128i high = blend_half(_mm_unpackhi_epi8(x, zero));
        _mm_storeu_si128(at, _mm_packus_epi16(low, high));
    }
#elif defined(__ARM_NEON)
    // The same arithmetic on the handhelds' processors, which the compiler does not find itself.
    const std::uint16_t m[8] = {blend.multiply[0], blend.multiply[1], blend.multiply[2],
                                blend.multiply[3], blend.multiply[0], blend.multiply[1],
                                blend.multiply[2], blend.multiply[3]};
    const std::uint16_t a[8] = {blend.add[0], blend.add[1], blend.add[2], blend.add[3],
                                blend.add[0], blend.add[1], blend.add[2], blend.add[3]};
    const uint16x8_t multiply = vld1q_u16(m);
    const uint16x8_t add = vld1q_u16(a);
    const uint16x8_t one = vdupq_n_u16(1);
    auto blend_half = [&](uint16x8_t x) {
        x = vmulq_u16(x, multiply);
        // divide_by_255 on eight channels. The sum reaches at most 65280 and so stays within 16
        // bits.
        x = vshrq_n_u16(vaddq_u16(vaddq_u16(x, one), vshrq_n_u16(x, 8)), 8);
        return vqmovn_u16(vaddq_u16(x, add));
    };
    for (; i + 16 <= count; i += 16) {
        const uint8x16_t x = vld1q_u8(bytes + i);
        const uint8x8_t low = blend_half(vmovl_u8(vget_low_u8(x)));
        const uint8x8_t high = blend_half(vmovl_u8(vget_high_u8(x)));
        vst1q_u8(bytes + i, vcombine_u8(low, high));
    }
#endif
    // Does what is left over, or the whole row where neither vector set is compiled in.
    for (; i < count; ++i) {
        // The two low bits of the index pick the channel; the loops above advance by whole pixels,
        // so this still holds here.
        const int c = i & 3;
        bytes[i] =
            static_cast<std::uint8_t>(divide_by_255(bytes[i] * blend.multiply[c]) + blend.add[c]);
    }
}

// One pixel of the picture (ARGB, alpha a) over one of the surface.
inline std::uint32_t split_products(std::uint32_t s, std::uint32_t d) {
    const std::uint32_t a = s >> 24;
    // Both ends need their own answer, because the shift by 8 divides by 256 rather than 255: at
    // alpha 0 a surface channel of 100 would come out as 25500 >> 8 = 99.
    if (a == 0) return d;
    if (a == 255) return s;
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        // The unused byte is blended as though the picture had 255 there.
        const std::uint32_t sc = shift == 24 ? 255 : (s >> shift) & 255;
        const std::uint32_t dc = (d >> shift) & 255;
        // Each product loses its fraction separately: 200 at alpha 128 over 100 gives 100 + 49 =
        // 149, where packed_difference gives 150. The sum stays below 256, so nothing carries into
        // the next channel.
        out |= (((sc * a) >> 8) + ((dc * (255 - a)) >> 8)) << shift;
    }
    return out;
}

// Scales the difference between picture and surface and adds it to the surface, with red and blue
// handled together in one word and green in another. It can differ by one from split_products,
// which is why find_picture_blend has to tell the two apart.
inline std::uint32_t packed_difference(std::uint32_t s, std::uint32_t d) {
    const std::uint32_t a = s >> 24;
    if (a == 0) return d;
    if (a == 255) return s;
    std::uint32_t d1 = d & 0xff00ff;
    // A negative difference relies on unsigned wrap-around. For blue, 50 over 150 at alpha 128 is
    // -100 * 128 >> 8 = -50, giving 100, and the mask removes the bits that spill outside the two
    // channels.
    d1 = (d1 + ((((s & 0xff00ff) - d1) * a) >> 8)) & 0xff00ff;
    std::uint32_t d2 = d & 0xff00;
    d2 = (d2 + ((((s & 0xff00) - d2) * a) >> 8)) & 0xff00;
    // For a byte, a ^ 0xff is 255 - a. The sum cannot pass 255, so the shift into the top byte
    // loses nothing.
    const std::uint32_t top = a + (((d >> 24) * (a ^ 0xff)) >> 8);
    return d1 | d2 | (top << 24);
}

#if defined(TILVANE_WIDE_BLEND)
// (s * a >> 8) + (d * (255 - a) >> 8) on sixteen 16-bit channels.
__attribute__((target("avx2"))) inline __m256i mix_wide(__m256i sc, __m256i dc, __m256i alpha,
                                                        __m256i ones) {
    // Products of two bytes fit in 16 unsigned bits, so the low half is the whole product. Despite
    // its name, ones holds 255 in each channel, which makes the subtraction below 255 minus alpha.
    const __m256i from_s = _mm256_srli_epi16(_mm256_mullo_epi16(sc, alpha), 8);
    const __m256i from_d =
        _mm256_srli_epi16(_mm256_mullo_epi16(dc, _mm256_sub_epi16(ones, alpha)), 8);
    return _mm256_add_epi16(from_s, from_d);
}

// The same as the loop below, eight pixels at a time, on processors that have AVX2; returns how
// many pixels it blended (a multiple of eight).
__attribute__((target("avx2"))) int split_products_wide(std::uint32_t* out, const std::uint32_t* in,
                                                        int count) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i full = _mm256_set1_epi32(255);
    // Put over the picture's alpha byte before multiplying, so the unused channel is blended from
    // 255 as in split_products.
    const __m256i top = _mm256_set1_epi32(static_cast<int>(0xff000000u));
    const __m256i ones = _mm256_set1_epi16(255);
    // Each pixel's alpha byte spread over its four 16-bit channels, for the two pixels of each
    // half of a 128-bit lane that unpacking to 16 bits gives.
    const __m256i low_alpha =
        _mm256_setr_epi8(3, -1, 3, -1, 3, -1, 3, -1, 7, -1, 7, -1, 7, -1, 7, -1, 3, -1, 3, -1, 3,
                         -1, 3, -1, 7, -1, 7, -1, 7, -1, 7, -1);
    // Shuffle indices count within each 128-bit half, where bytes 11 and 15 are the alphas of its
    // third and fourth pixel. An index of -1 writes a zero, which makes each alpha a 16-bit
    // number.
    const __m256i high_alpha =
        _mm256_setr_epi8(11, -1, 11, -1, 11, -1, 11, -1, 15, -1, 15, -1, 15, -1, 15, -1, 11, -1, 11,
                         -1, 11, -1, 11, -1, 15, -1, 15, -1, 15, -1, 15, -1);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        const __m256i a = _mm256_srli_epi32(s, 24);
        const __m256i none = _mm256_cmpeq_epi32(a, zero);
        // Skips the load and store of the surface; the pixels would be written back unchanged.
        if (_mm256_movemask_epi8(none) == -1) continue;  // eight clear pixels
        __m256i* at = reinterpret_cast<__m256i*>(out + i);
        const __m256i d = _mm256_loadu_si256(at);
        const __m256i s_full = _mm256_or_si256(s, top);
        const __m256i low =
            mix_wide(_mm256_unpacklo_epi8(s_full, zero), _mm256_unpacklo_epi8(d, zero),
                     _mm256_shuffle_epi8(s, low_alpha), ones);
        const __m256i high =
            mix_wide(_mm256_unpackhi_epi8(s_full, zero), _mm256_unpackhi_epi8(d, zero),
                     _mm256_shuffle_epi8(s, high_alpha), ones);
        __m256i mixed = _mm256_packus_epi16(low, high);
        // The mix is off by the shift at alpha 255 and 0, so those pixels are replaced by the
        // picture's and the surface's own values, matching the early returns of split_products.
        mixed = _mm256_blendv_epi8(mixed, s, _mm256_cmpeq_epi32(a, full));
        mixed = _mm256_blendv_epi8(mixed, d, none);
        _mm256_storeu_si256(at, mixed);
    }
    return i;
}
#endif

// Must give split_products' result for every pixel, whichever loop handles it. With AVX2 a row of
// 15 pixels is split into 8, 4 and 3; without SSE2 the last loop does them all.
void split_products_row(std::uint32_t* out, const std::uint32_t* in, int count) {
    int i = 0;
#if defined(TILVANE_WIDE_BLEND)
    if (use_wide_loops()) i = split_products_wide(out, in, count);
#endif
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi32(255);
    const __m128i top = _mm_set1_epi32(static_cast<int>(0xff000000u));
    const __m128i ones = _mm_set1_epi16(255);
    for (; i + 4 <= count; i += 4) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i a = _mm_srli_epi32(s, 24);
        const __m128i none = _mm_cmpeq_epi32(a, zero);
        if (_mm_movemask_epi8(none) == 0xffff) continue;  // four clear pixels: nothing to do
        __m128i* at = reinterpret_cast<__m128i*>(out + i);
        const __m128i d = _mm_loadu_si128(at);
        // SSE2 has no byte shuffle, so the alphas are spread by packing them to 16 bits and
        // doubling twice. That leaves four copies each of the first two alphas in a_low and of the
        // last two in a_high.
        const __m128i a16 = _mm_packs_epi32(a, a);
        const __m128i a_pairs = _mm_unpacklo_epi16(a16, a16);
        const __m128i a_low = _mm_unpacklo_epi32(a_pairs, a_pairs);
        const __m128i a_high = _mm_unpackhi_epi32(a_pairs, a_pairs);
        const __m128i s_full = _mm_or_si128(s, top);
        auto blend = [&](__m128i sc, __m128i dc, __m128i alpha) {
            const __m128i from_s = _mm_srli_epi16(_mm_mullo_epi16(sc, alpha), 8);
            const __m128i from_d =
                _mm_srli_epi16(_mm_mullo_epi16(dc, _mm_sub_epi16(ones, alpha)), 8);
            return _mm_add_epi16(from_s, from_d);
        };
        const __m128i low =
            blend(_mm_unpacklo_epi8(s_full, zero), _mm_unpacklo_epi8(d, zero), a_low);
        const __m128i high =
            blend(_mm_unpackhi_epi8(s_full, zero), _mm_unpackhi_epi8(d, zero), a_high);
        __m128i mixed = _mm_packus_epi16(low, high);
        const __m128i opaque = _mm_cmpeq_epi32(a, full);
        // Selection by mask with and, andnot and or, since SSE2 lacks the blend instruction used
        // in the wide loop.
        mixed = _mm_or_si128(_mm_and_si128(opaque, s), _mm_andnot_si128(opaque, mixed));
        mixed = _mm_or_si128(_mm_and_si128(none, d), _mm_andnot_si128(none, mixed));
        _mm_storeu_si128(at, mixed);
    }
#endif
    for (; i < count; ++i) out[i] = split_products(in[i], out[i]);
}

void packed_difference_row(std::uint32_t* out, const std::uint32_t* in, int count) {
    for (int i = 0; i < count; ++i) out[i] = packed_difference(in[i], out[i]);
}

// Everything other than split_products takes the second branch, unknown included, so callers have
// to rule unknown out first.
void blend_row(std::uint32_t* out, const std::uint32_t* in, int count, PictureBlend how) {
    if (how == PictureBlend::split_products) {
        split_products_row(out, in, count);
    } else {
        packed_difference_row(out, in, count);
    }
}

// Every alpha over a spread of channel values, both ways round.
std::vector<std::uint32_t> probe_pixels(bool picture) {
    std::vector<std::uint32_t> pixels;
    for (std::uint32_t a = 0; a < 256; ++a) {
        // Eighteen values from 0 to 255 for each of 256 alphas make 4608 pixels. Both calls run
        // through them in the same order, and v and w swap places between picture and ground, so
        // the differences come out both positive and negative.
        for (std::uint32_t v = 0; v < 256; v += 15) {
            const std::uint32_t w = 255 - v;
            pixels.push_back(picture ? (a << 24) | (v << 16) | (w << 8) | ((v * 7) & 255)
                                     : (((a * 3) & 255) << 24) | (w << 16) | (v << 8) | a);
        }
    }
    return pixels;
}

// Finds the rule by experiment: SDL blends the probe picture onto a copy of the ground, then each
// of our rules does the same and must match it in every pixel. A single different pixel rules a
// candidate out, and when none is left the answer is unknown.
PictureBlend find_picture_blend(Uint32 format) {
    if (format != SDL_PIXELFORMAT_RGB888 || SDL_BYTEORDER != SDL_LIL_ENDIAN)
        return PictureBlend::unknown;
    std::vector<std::uint32_t> picture = probe_pixels(true);
    const std::vector<std::uint32_t> ground = probe_pixels(false);
    std::vector<std::uint32_t> blended = ground;
    const int count = static_cast<int>(picture.size());
    // These surfaces use the vectors' memory without owning it, so the vectors must not be resized
    // or destroyed while the surfaces exist.
    SDL_Surface* from = SDL_CreateRGBSurfaceWithFormatFrom(picture.data(), count, 1, 32, count * 4,
                                                           SDL_PIXELFORMAT_ARGB8888);
    SDL_Surface* onto =
        SDL_CreateRGBSurfaceWithFormatFrom(blended.data(), count, 1, 32, count * 4, format);
    bool blitted = from && onto && SDL_SetSurfaceBlendMode(from, SDL_BLENDMODE_BLEND) == 0 &&
                   SDL_BlitSurface(from, nullptr, onto, nullptr) == 0;
    // Freed before the result is looked at, so both outcomes release them; SDL_FreeSurface accepts
    // null.
    SDL_FreeSurface(from);
    SDL_FreeSurface(onto);
    if (!blitted) return PictureBlend::unknown;
    for (PictureBlend how : {PictureBlend::split_products, PictureBlend::packed_difference}) {
        // Starts from the untouched ground each time, since blend_row overwrites its target.
        std::vector<std::uint32_t> ours = ground;
        blend_row(ours.data(), picture.data(), count, how);
        if (ours == blended) return how;
    }
    return PictureBlend::unknown;
}

// The part of the surface a fill of area sets: like the software renderer, at least one pixel
// each way, even for an empty rectangle. False when none.
bool filled_part(const SDL_Surface* surface, const SDL_Rect& area, SDL_Rect& part) {
    const SDL_Rect bounds{0, 0, surface->w, surface->h};
    // An area of {-5, 0, 10, 0} counts as 10 by 1 and leaves {0, 0, 5, 1} on the surface. Widening
    // has to come before the intersection, which would otherwise find an empty rectangle.
    const SDL_Rect filled{area.x, area.y, std::max(area.w, 1), std::max(area.h, 1)};
    return SDL_IntersectRect(&filled, &bounds, &part) == SDL_TRUE;
}

}  // namespace

PictureBlend sdl_picture_blend(Uint32 format) {
    static std::mutex mutex;
    static std::map<Uint32, PictureBlend> found;
    // Held during the probe as well, so threads asking for the same new format do not probe it
    // twice.
    const std::lock_guard<std::mutex> lock(mutex);
    auto it = found.find(format);
    // An unknown result is stored too, and a format is therefore never probed again.
    if (it == found.end()) it = found.emplace(format, find_picture_blend(format)).first;
    return it->second;
}

// Clips twice, first to the picture and then to the surface, and moves the other rectangle along
// each time so that every source pixel keeps its place. Pixels are copied one to one, without
// scaling. Both surfaces need 32-bit pixels, the picture with its alpha in the top byte.
void blend_picture_pixels(SDL_Surface* surface, const SDL_Surface* picture, const SDL_Rect& source,
                          int x, int y, PictureBlend how) {
    // The part of the source that lands on the surface, and where.
    SDL_Rect from;
    const SDL_Rect whole{0, 0, picture->w, picture->h};
    if (!SDL_IntersectRect(&source, &whole, &from)) return;
    SDL_Rect to{x + (from.x - source.x), y + (from.y - source.y), from.w, from.h};
    const SDL_Rect bounds{0, 0, surface->w, surface->h};
    SDL_Rect landed;
    if (!SDL_IntersectRect(&to, &bounds, &landed)) return;
    // What was cut off at the left or top of the surface is skipped in the picture too: if to.x is
    // -3, landed.x is 0 and reading starts three pixels further in.
    from.x += landed.x - to.x;
    from.y += landed.y - to.y;
    for (int row = 0; row < landed.h; ++row) {
        blend_row(pixel_row(surface, landed.y + row, landed.x),
                  pixel_row(picture, from.y + row, from.x), landed.w, how);
    }
}

// Affects speed only, since the wide and narrow loops give the same pixels; without the wide loops
// compiled in it has no effect.
void allow_wide_loops(bool allowed) {
    wide_loops_allowed.store(allowed, std::memory_order_relaxed);
}

// byte_blend lays out its factors as B, G, R, X in memory, which holds only for this format on a
// little-endian machine. Ask this before calling blend_fill_pixels.
bool can_blend_fill_pixels(Uint32 format) {
    return format == SDL_PIXELFORMAT_RGB888 && SDL_BYTEORDER == SDL_LIL_ENDIAN;
}

// Writes value as it stands, with no blending or conversion, so it must already be in the
// surface's own 32-bit format.
void fill_pixels(SDL_Surface* surface, const SDL_Rect& area, Uint32 value) {
    SDL_Rect clipped;
    if (!filled_part(surface, area, clipped)) return;
#if defined(__SSE2__)
    const __m128i four = _mm_set1_epi32(static_cast<int>(value));
    auto store_four = [&](Uint32* at) { _mm_storeu_si128(reinterpret_cast<__m128i*>(at), four); };
#elif defined(__ARM_NEON)
    const uint32x4_t four = vdupq_n_u32(value);
    auto store_four = [&](Uint32* at) { vst1q_u32(at, four); };
#endif
#if defined(TILVANE_WIDE_BLEND)
    // Read once, so one fill uses the same loops for all its rows.
    const bool wide = use_wide_loops();
#endif
    for (int y = clipped.y; y < clipped.y + clipped.h; ++y) {
        Uint32* row = pixel_row(surface, y, clipped.x);
        int i = 0;
#if defined(TILVANE_WIDE_BLEND)
        if (wide) i = fill_row_wide(row, clipped.w, value);
#endif
#if defined(__SSE2__) || defined(__ARM_NEON)
        // Has work only when the wide loop did not run, as that leaves fewer than 16 pixels. A
        // width of 23 then goes on with one group of four and three single pixels.
        for (; i + 16 <= clipped.w; i += 16) {
            store_four(row + i);
            store_four(row + i + 4);
            store_four(row + i + 8);
            store_four(row + i + 12);
        }
        for (; i + 4 <= clipped.w; i += 4) store_four(row + i);
#endif
        for (; i < clipped.w; ++i) row[i] = value;
    }
}

// Covers the same pixels as fill_pixels, one row at a time. At alpha 255 nothing of the surface is
// kept and the colour is stored as it is; at alpha 0 the three colour channels stay and only the
// unused byte is set to 0.
void blend_fill_pixels(SDL_Surface* surface, const SDL_Rect& area, SDL_Color colour) {
    SDL_Rect clipped;
    if (!filled_part(surface, area, clipped)) return;
    const ByteBlend blend = byte_blend(colour);
    for (int y = clipped.y; y < clipped.y + clipped.h; ++y)
        blend_bytes(reinterpret_cast<std::uint8_t*>(pixel_row(surface, y, clipped.x)),
                    clipped.w * 4, blend);
}
