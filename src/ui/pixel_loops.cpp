// The blended fill as SDL's software renderer computes it, per 8-bit channel:
//   out = v * (255 - a) / 255 + c * a / 255   (integer division; SDL premultiplies the colour)
// done on 16-bit lanes, eight pixels a step with AVX2, four with SSE2 and two through the
// compiler's vector extensions elsewhere (NEON on ARM), with x / 255 exact as (x + 1 + (x >> 8)) >>
// 8 for x up to 255 * 255.
//
// The blended copy of a rendered text (ARGB8888, alpha per pixel) as SDL's blit of it onto a
// surface with the same colour masks computes it, per byte of the pixel:
//   alpha 0: the target's byte; alpha 255: the source's byte;
//   otherwise out = s * m / 256 + t * (255 - a) / 256, m being a for the colours and 255 for
//   the alpha byte (whose s is a)
// done on 16-bit lanes, four pixels a step with SSE2 and two through the compiler's vector
// extensions elsewhere.
#include "ui/pixel_loops.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <tuple>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/handles.h"
#include "base/logger.h"

namespace {

using Bytes8 = std::uint8_t __attribute__((vector_size(8)));
using Lanes8 = std::uint16_t __attribute__((vector_size(16)));

// What each byte of a pixel, in memory order, becomes: v * mul / 255 + add.
struct ByteRule {
    std::array<std::uint16_t, 4> mul{};
    std::array<std::uint16_t, 4> add{};
};

unsigned mul255(unsigned a, unsigned b) {
    return a * b / 255;
}

// The rule for a 32-bit format whose channels each fill one byte; none for any other format.
std::optional<ByteRule> rule_for(Uint32 format, SDL_Color color) {
    if (SDL_BYTESPERPIXEL(format) != 4 || SDL_ISPIXELFORMAT_FOURCC(format)) return std::nullopt;
    int bpp = 0;
    Uint32 r = 0, g = 0, b = 0, a = 0;
    if (!SDL_PixelFormatEnumToMasks(format, &bpp, &r, &g, &b, &a) || bpp != 32) return std::nullopt;
    const unsigned inverse = 255u - color.a;
    ByteRule rule;
    int channels = 0;
    for (int byte = 0; byte < 4; ++byte) {
        const int shift = SDL_BYTEORDER == SDL_LIL_ENDIAN ? 8 * byte : 24 - 8 * byte;
        const Uint32 mask = 0xFFu << shift;
        auto set = [&](unsigned add) {
            rule.mul[byte] = static_cast<std::uint16_t>(inverse);
            rule.add[byte] = static_cast<std::uint16_t>(add);
            ++channels;
        };
        if (mask == r) {
            set(mul255(color.r, color.a));
        } else if (mask == g) {
            set(mul255(color.g, color.a));
        } else if (mask == b) {
            set(mul255(color.b, color.a));
        } else if (mask == a) {
            set(color.a);
        }
    }
    if (channels != (a ? 4 : 3)) return std::nullopt;
    return rule;
}

// Eight lanes of one rule: two pixels' bytes widened to 16 bits.
struct WideRule {
    Lanes8 mul;
    Lanes8 add;
    explicit WideRule(const ByteRule& rule) {
        for (int i = 0; i < 8; ++i) {
            mul[i] = rule.mul[static_cast<std::size_t>(i % 4)];
            add[i] = rule.add[static_cast<std::size_t>(i % 4)];
        }
    }
};

Lanes8 blend_lanes(Lanes8 v, const WideRule& rule) {
    v *= rule.mul;
    return ((v + 1 + (v >> 8)) >> 8) + rule.add;
}

#if defined(__x86_64__)
// Eight pixels a step where the processor has AVX2 (checked once): the dim under an overlay covers
// most of the screen.
__attribute__((target("avx2"))) inline __m256i blend_lanes_avx2(__m256i v, __m256i mul,
                                                                __m256i add) {
    const __m256i one = _mm256_set1_epi16(1);
    v = _mm256_mullo_epi16(v, mul);
    v = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(v, one), _mm256_srli_epi16(v, 8)), 8);
    return _mm256_add_epi16(v, add);
}

__attribute__((target("avx2"))) int blend_row_avx2(std::uint8_t*& bytes, int pixels,
                                                   const WideRule& wide) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i mul = _mm256_broadcastsi128_si256(reinterpret_cast<const __m128i&>(wide.mul));
    const __m256i add = _mm256_broadcastsi128_si256(reinterpret_cast<const __m128i&>(wide.add));
    int x = 0;
    // Unpacking and packing both work within each half, so the pixels keep their order.
    for (; x + 8 <= pixels; x += 8, bytes += 32) {
        const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
        const __m256i low = blend_lanes_avx2(_mm256_unpacklo_epi8(in, zero), mul, add);
        const __m256i high = blend_lanes_avx2(_mm256_unpackhi_epi8(in, zero), mul, add);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes), _mm256_packus_epi16(low, high));
    }
    return x;
}

bool has_avx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

void blend_row(std::uint8_t* bytes, int pixels, const ByteRule& rule, const WideRule& wide) {
    int x = 0;
#if defined(__x86_64__)
    if (has_avx2()) x = blend_row_avx2(bytes, pixels, wide);
#endif
#if defined(__SSE2__)
    // Four pixels a step: the compiler's own widening of eight bytes takes two pixels only.
    const __m128i zero = _mm_setzero_si128();
    const __m128i mul = reinterpret_cast<const __m128i&>(wide.mul);
    const __m128i add = reinterpret_cast<const __m128i&>(wide.add);
    const __m128i one = _mm_set1_epi16(1);
    auto blend_half = [&](__m128i v) {
        v = _mm_mullo_epi16(v, mul);
        v = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(v, one), _mm_srli_epi16(v, 8)), 8);
        return _mm_add_epi16(v, add);
    };
    for (; x + 4 <= pixels; x += 4, bytes += 16) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
        const __m128i low = blend_half(_mm_unpacklo_epi8(in, zero));
        const __m128i high = blend_half(_mm_unpackhi_epi8(in, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), _mm_packus_epi16(low, high));
    }
#endif
    for (; x + 2 <= pixels; x += 2, bytes += 8) {
        Bytes8 in;
        std::memcpy(&in, bytes, sizeof in);
        const Bytes8 out =
            __builtin_convertvector(blend_lanes(__builtin_convertvector(in, Lanes8), wide), Bytes8);
        std::memcpy(bytes, &out, sizeof out);
    }
    for (; x < pixels; ++x, bytes += 4) {
        for (std::size_t i = 0; i < 4; ++i) {
            bytes[i] = static_cast<std::uint8_t>(mul255(bytes[i], rule.mul[i]) + rule.add[i]);
        }
    }
}

// Every value of every channel in the first row, then mixes of them.
SurfacePtr pattern_surface(Uint32 format) {
    SurfacePtr surface(SDL_CreateRGBSurfaceWithFormat(0, 256, 4, 32, format));
    if (!surface) return surface;
    for (int y = 0; y < 4; ++y) {
        auto* row = static_cast<std::uint8_t*>(surface->pixels) + y * surface->pitch;
        for (int x = 0; x < 256; ++x) {
            for (int byte = 0; byte < 4; ++byte) {
                row[4 * x + byte] = static_cast<std::uint8_t>(
                    y == 0 ? x : (x * (7 + 6 * byte + 2 * y) + 31 * y + 17 * byte) & 0xFF);
            }
        }
    }
    return surface;
}

bool same_pixels(const SDL_Surface& one, const SDL_Surface& other) {
    for (int y = 0; y < one.h; ++y) {
        const auto* a = static_cast<const std::uint8_t*>(one.pixels) + y * one.pitch;
        const auto* b = static_cast<const std::uint8_t*>(other.pixels) + y * other.pitch;
        if (std::memcmp(a, b, static_cast<std::size_t>(one.w) * 4) != 0) return false;
    }
    return true;
}

bool check_against_sdl(Uint32 format, SDL_Color color) {
    SurfacePtr by_sdl = pattern_surface(format);
    SurfacePtr by_loop = pattern_surface(format);
    if (!by_sdl || !by_loop) return false;
    {
        RendererPtr renderer(SDL_CreateSoftwareRenderer(by_sdl.get()));
        if (!renderer || SDL_SetRenderDrawBlendMode(renderer.get(), SDL_BLENDMODE_BLEND) != 0 ||
            SDL_SetRenderDrawColor(renderer.get(), color.r, color.g, color.b, color.a) != 0 ||
            SDL_RenderFillRect(renderer.get(), nullptr) != 0) {
            return false;
        }
        SDL_RenderFlush(renderer.get());
    }
    blend_fill_loop(by_loop.get(), SDL_Rect{0, 0, by_loop->w, by_loop->h}, color);
    return same_pixels(*by_sdl, *by_loop);
}

// The software renderer drawing straight into its window's surface, unscaled: its pixels, where
// the fill would land.
SDL_Surface* drawn_surface(SDL_Renderer* renderer) {
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(renderer, &info) != 0 || !(info.flags & SDL_RENDERER_SOFTWARE))
        return nullptr;
    SDL_Window* window = SDL_RenderGetWindow(renderer);
    if (!window || SDL_GetRenderTarget(renderer)) return nullptr;
    int logical_w = 0, logical_h = 0;
    SDL_RenderGetLogicalSize(renderer, &logical_w, &logical_h);
    float scale_x = 1, scale_y = 1;
    SDL_RenderGetScale(renderer, &scale_x, &scale_y);
    if (logical_w || logical_h || scale_x != 1 || scale_y != 1) return nullptr;
    int width = 0, height = 0;
    if (SDL_GetRendererOutputSize(renderer, &width, &height) != 0) return nullptr;
    SDL_Rect viewport;
    SDL_RenderGetViewport(renderer, &viewport);
    if (viewport.x != 0 || viewport.y != 0 || viewport.w != width || viewport.h != height)
        return nullptr;
    // What is queued lands first; the renderer then holds the window's current surface.
    if (SDL_RenderFlush(renderer) != 0) return nullptr;
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    if (!surface || surface->w != width || surface->h != height) return nullptr;
    return surface;
}

}  // namespace

void blend_fill_loop(SDL_Surface* surface, const SDL_Rect& area, SDL_Color color) {
    const std::optional<ByteRule> rule = rule_for(surface->format->format, color);
    if (!rule) return;
    const WideRule wide(*rule);
    for (int y = area.y; y < area.y + area.h; ++y) {
        auto* row = static_cast<std::uint8_t*>(surface->pixels) + y * surface->pitch + area.x * 4;
        blend_row(row, area.w, *rule, wide);
    }
}

bool blend_fill_matches_sdl(Uint32 format, SDL_Color color) {
    // Drawing happens on the main thread only.
    static std::map<std::tuple<Uint32, Uint8, Uint8, Uint8, Uint8>, bool> checked;
    const auto key = std::make_tuple(format, color.r, color.g, color.b, color.a);
    auto found = checked.find(key);
    if (found != checked.end()) return found->second;
    const bool covered = rule_for(format, color).has_value();
    const bool matches = covered && check_against_sdl(format, color);
    if (covered && !matches) {
        logger().info(std::string("Blended fills in ") + SDL_GetPixelFormatName(format) +
                      " are left to SDL: the fast loop differs from it on this system");
    }
    checked.emplace(key, matches);
    return matches;
}

namespace {

// Where each pixel keeps its alpha in memory, in an ARGB8888 surface.
constexpr std::uint16_t ALPHA_BYTE = SDL_BYTEORDER == SDL_LIL_ENDIAN ? 3 : 0;

std::uint8_t copied_byte(std::uint8_t s, std::uint8_t t, unsigned a, std::size_t byte) {
    if (a == 0) return t;
    if (a == 255) return s;
    const unsigned m = byte == ALPHA_BYTE ? 255 : a;
    return static_cast<std::uint8_t>((s * m >> 8) + (t * (255 - a) >> 8));
}

#if defined(__SSE2__)
// Four pixels a step; a step wholly see-through (most of a text's box) or wholly opaque is a
// plain skip or copy.
int blend_copy_sse2(const std::uint8_t*& source, std::uint8_t*& target, int pixels) {
    static_assert(ALPHA_BYTE == 3);
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi32(255);
    const __m128i full16 = _mm_set1_epi16(255);
    const __m128i alpha_lanes = _mm_set_epi16(255, 0, 0, 0, 255, 0, 0, 0);
    auto mix = [&](__m128i s, __m128i t, __m128i a) {
        const __m128i from_source = _mm_mullo_epi16(s, _mm_or_si128(a, alpha_lanes));
        const __m128i from_target = _mm_mullo_epi16(t, _mm_sub_epi16(full16, a));
        return _mm_add_epi16(_mm_srli_epi16(from_source, 8), _mm_srli_epi16(from_target, 8));
    };
    int x = 0;
    for (; x + 4 <= pixels; x += 4, source += 16, target += 16) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
        const __m128i alpha = _mm_srli_epi32(s, 24);
        const __m128i clear = _mm_cmpeq_epi32(alpha, zero);
        if (_mm_movemask_epi8(clear) == 0xFFFF) continue;
        const __m128i opaque = _mm_cmpeq_epi32(alpha, full);
        if (_mm_movemask_epi8(opaque) == 0xFFFF) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(target), s);
            continue;
        }
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(target));
        const __m128i alpha16 = _mm_or_si128(alpha, _mm_slli_epi32(alpha, 16));
        const __m128i low = mix(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(t, zero),
                                _mm_unpacklo_epi32(alpha16, alpha16));
        const __m128i high = mix(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(t, zero),
                                 _mm_unpackhi_epi32(alpha16, alpha16));
        __m128i out = _mm_packus_epi16(low, high);
        out = _mm_or_si128(_mm_and_si128(clear, t), _mm_andnot_si128(clear, out));
        out = _mm_or_si128(_mm_and_si128(opaque, s), _mm_andnot_si128(opaque, out));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target), out);
    }
    return x;
}
#endif

void blend_copy_row(const std::uint8_t* source, std::uint8_t* target, int pixels) {
    int x = 0;
#if defined(__SSE2__)
    x = blend_copy_sse2(source, target, pixels);
#endif
    Lanes8 alpha_lane{};
    alpha_lane[ALPHA_BYTE] = alpha_lane[4 + ALPHA_BYTE] = 255;
    const Lanes8 pick_alpha = {ALPHA_BYTE,     ALPHA_BYTE,     ALPHA_BYTE,     ALPHA_BYTE,
                               4 + ALPHA_BYTE, 4 + ALPHA_BYTE, 4 + ALPHA_BYTE, 4 + ALPHA_BYTE};
    for (; x + 2 <= pixels; x += 2, source += 8, target += 8) {
        if ((source[ALPHA_BYTE] | source[4 + ALPHA_BYTE]) == 0) continue;
        Bytes8 s8, t8;
        std::memcpy(&s8, source, sizeof s8);
        std::memcpy(&t8, target, sizeof t8);
        const Lanes8 s = __builtin_convertvector(s8, Lanes8);
        const Lanes8 t = __builtin_convertvector(t8, Lanes8);
        const Lanes8 a = __builtin_shuffle(s, pick_alpha);  // each pixel's alpha in its lanes
        const Lanes8 mixed = ((s * (a | alpha_lane)) >> 8) + ((t * (255 - a)) >> 8);
        const Lanes8 out = a == 0 ? t : (a == 255 ? s : mixed);
        const Bytes8 out8 = __builtin_convertvector(out, Bytes8);
        std::memcpy(target, &out8, sizeof out8);
    }
    for (; x < pixels; ++x, source += 4, target += 4) {
        const unsigned a = source[ALPHA_BYTE];
        for (std::size_t i = 0; i < 4; ++i) target[i] = copied_byte(source[i], target[i], a, i);
    }
}

// Every source value under every alpha, over targets of every value: the left half one alpha to a
// row, so that the loop's see-through and opaque steps are taken, the right half a different
// alpha in each pixel.
SurfacePtr copy_pattern() {
    SurfacePtr surface(SDL_CreateRGBSurfaceWithFormat(0, 256, 256, 32, SDL_PIXELFORMAT_ARGB8888));
    if (!surface) return surface;
    for (int y = 0; y < 256; ++y) {
        auto* row = static_cast<std::uint8_t*>(surface->pixels) + y * surface->pitch;
        for (int x = 0; x < 256; ++x) {
            for (int byte = 0; byte < 4; ++byte) {
                row[4 * x + byte] = static_cast<std::uint8_t>(
                    byte == ALPHA_BYTE ? (x < 128 ? y : x + y) : x * (1 + 2 * byte) + 89 * byte);
            }
        }
    }
    return surface;
}

bool copy_format_covered(Uint32 format) {
    return format == SDL_PIXELFORMAT_ARGB8888 || format == SDL_PIXELFORMAT_RGB888;
}

// A picture's pixels blended as SDL's scaled copies blend them, with exact division by 255:
//   out = s * m / 255 + t * (255 - a) / 255, m being a for the colours and 255 for alpha,
// whose byte a target without alpha gets as 0.
Lanes8 div255(Lanes8 x) {
    return (x + 1 + (x >> 8)) >> 8;
}

void blend_picture_row(const std::uint8_t* source, std::uint8_t* target, int pixels,
                       bool target_alpha) {
    Lanes8 alpha_lane{};
    alpha_lane[ALPHA_BYTE] = alpha_lane[4 + ALPHA_BYTE] = 255;
    const Lanes8 pick_alpha = {ALPHA_BYTE,     ALPHA_BYTE,     ALPHA_BYTE,     ALPHA_BYTE,
                               4 + ALPHA_BYTE, 4 + ALPHA_BYTE, 4 + ALPHA_BYTE, 4 + ALPHA_BYTE};
    const Lanes8 keep = target_alpha ? Lanes8{} + 255 : 255 & ~alpha_lane;
    int x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i full16 = _mm_set1_epi16(255);
    const __m128i one = _mm_set1_epi16(1);
    const __m128i alpha_lanes = reinterpret_cast<const __m128i&>(alpha_lane);
    const __m128i kept_bytes = target_alpha ? _mm_set1_epi32(-1) : _mm_set1_epi32(0x00FFFFFF);
    auto divide = [&](__m128i v) {
        return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(v, one), _mm_srli_epi16(v, 8)), 8);
    };
    auto mix = [&](__m128i s, __m128i t, __m128i a) {
        const __m128i from_source = divide(_mm_mullo_epi16(s, _mm_or_si128(a, alpha_lanes)));
        return _mm_add_epi16(from_source, divide(_mm_mullo_epi16(t, _mm_sub_epi16(full16, a))));
    };
    const __m128i full = _mm_set1_epi32(255);
    for (; x + 4 <= pixels; x += 4, source += 16, target += 16) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(target));
        const __m128i alpha = _mm_srli_epi32(s, 24);
        // Wholly opaque or wholly see-through, the division leaves the source or the target.
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(alpha, full)) == 0xFFFF) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(target), _mm_and_si128(s, kept_bytes));
            continue;
        }
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(alpha, zero)) == 0xFFFF) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(target), _mm_and_si128(t, kept_bytes));
            continue;
        }
        const __m128i alpha16 = _mm_or_si128(alpha, _mm_slli_epi32(alpha, 16));
        const __m128i low = mix(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(t, zero),
                                _mm_unpacklo_epi32(alpha16, alpha16));
        const __m128i high = mix(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(t, zero),
                                 _mm_unpackhi_epi32(alpha16, alpha16));
        const __m128i out = _mm_and_si128(_mm_packus_epi16(low, high), kept_bytes);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target), out);
    }
#endif
    for (; x + 2 <= pixels; x += 2, source += 8, target += 8) {
        Bytes8 s8, t8;
        std::memcpy(&s8, source, sizeof s8);
        std::memcpy(&t8, target, sizeof t8);
        const Lanes8 s = __builtin_convertvector(s8, Lanes8);
        const Lanes8 t = __builtin_convertvector(t8, Lanes8);
        const Lanes8 a = __builtin_shuffle(s, pick_alpha);
        const Lanes8 out = (div255(s * (a | alpha_lane)) + div255(t * (255 - a))) & keep;
        const Bytes8 out8 = __builtin_convertvector(out, Bytes8);
        std::memcpy(target, &out8, sizeof out8);
    }
    for (; x < pixels; ++x, source += 4, target += 4) {
        const unsigned a = source[ALPHA_BYTE];
        for (std::size_t i = 0; i < 4; ++i) {
            const unsigned m = i == ALPHA_BYTE ? 255 : a;
            const unsigned out = source[i] * m / 255 + target[i] * (255 - a) / 255;
            target[i] = static_cast<std::uint8_t>(i == ALPHA_BYTE && !target_alpha ? 0 : out);
        }
    }
}

// A picture of copy_pattern's pixels one row taller, whose rows SDL's scaling to 256 rows takes
// exactly as copy_pattern holds them.
SurfacePtr taller_pattern(const SDL_Surface& pattern) {
    SurfacePtr taller(
        SDL_CreateRGBSurfaceWithFormat(0, pattern.w, pattern.h + 1, 32, pattern.format->format));
    if (!taller) return taller;
    const std::uint64_t step = (static_cast<std::uint64_t>(pattern.h + 1) << 16) / pattern.h;
    std::uint64_t position = step / 2;
    auto row_of = [](const SDL_Surface& surface, int y) {
        return static_cast<std::uint8_t*>(surface.pixels) + y * surface.pitch;
    };
    const std::size_t bytes = static_cast<std::size_t>(pattern.w) * 4;
    std::memcpy(row_of(*taller, pattern.h), row_of(pattern, pattern.h - 1), bytes);
    for (int y = 0; y < pattern.h; ++y, position += step)
        std::memcpy(row_of(*taller, static_cast<int>(position >> 16)), row_of(pattern, y), bytes);
    return taller;
}

using CopyLoop = void (*)(const SDL_Surface&, const SDL_Rect&, SDL_Surface*, SDL_Point);

// Whether the loop drawing `taken` 1:1 gives the pixels SDL gives copying `source` blended onto
// all of a 256 x 256 target of the format, whose bytes take every value across its rows and
// columns: `taken` is `source`, or the rows SDL's scaling takes of it.
bool check_copy_loop(Uint32 format, SDL_Surface* source, const SDL_Surface& taken, CopyLoop loop) {
    SurfacePtr by_sdl(SDL_CreateRGBSurfaceWithFormat(0, 256, 256, 32, format));
    if (!by_sdl) return false;
    for (int y = 0; y < 256; ++y) {
        auto* row = static_cast<std::uint8_t*>(by_sdl->pixels) + y * by_sdl->pitch;
        for (int x = 0; x < 256 * 4; ++x) row[x] = static_cast<std::uint8_t>(x * 7 + y * 13);
    }
    SurfacePtr by_loop(SDL_ConvertSurfaceFormat(by_sdl.get(), format, 0));
    if (!by_loop) return false;
    {
        RendererPtr renderer(SDL_CreateSoftwareRenderer(by_sdl.get()));
        if (!renderer) return false;
        TexturePtr texture(SDL_CreateTextureFromSurface(renderer.get(), source));
        const SDL_Rect drawn{0, 0, 256, 256};
        if (!texture || SDL_SetTextureBlendMode(texture.get(), SDL_BLENDMODE_BLEND) != 0 ||
            SDL_RenderCopy(renderer.get(), texture.get(), nullptr, &drawn) != 0) {
            return false;
        }
        SDL_RenderFlush(renderer.get());
    }
    loop(taken, SDL_Rect{0, 0, taken.w, taken.h}, by_loop.get(), SDL_Point{0, 0});
    return same_pixels(*by_sdl, *by_loop);
}

bool check_copy_against_sdl(Uint32 format) {
    SurfacePtr pattern = copy_pattern();
    return pattern && check_copy_loop(format, pattern.get(), *pattern, blend_copy_loop);
}

bool check_picture_against_sdl(Uint32 format) {
    SurfacePtr pattern = copy_pattern();
    SurfacePtr taller = pattern ? taller_pattern(*pattern) : nullptr;
    return taller && check_copy_loop(format, taller.get(), *pattern, blend_picture_loop);
}

}  // namespace

void blend_copy_loop(const SDL_Surface& source, const SDL_Rect& part, SDL_Surface* target,
                     SDL_Point at) {
    for (int y = 0; y < part.h; ++y) {
        const auto* from = static_cast<const std::uint8_t*>(source.pixels) +
                           (part.y + y) * source.pitch + part.x * 4;
        auto* to =
            static_cast<std::uint8_t*>(target->pixels) + (at.y + y) * target->pitch + at.x * 4;
        blend_copy_row(from, to, part.w);
    }
}

void blend_picture_loop(const SDL_Surface& source, const SDL_Rect& part, SDL_Surface* target,
                        SDL_Point at) {
    const bool target_alpha = target->format->Amask != 0;
    for (int y = 0; y < part.h; ++y) {
        const auto* from = static_cast<const std::uint8_t*>(source.pixels) +
                           (part.y + y) * source.pitch + part.x * 4;
        auto* to =
            static_cast<std::uint8_t*>(target->pixels) + (at.y + y) * target->pitch + at.x * 4;
        blend_picture_row(from, to, part.w, target_alpha);
    }
}

namespace {

// Whether a copying loop gives SDL's pixels on this pixel format, checked the first time only
// (drawing happens on the main thread only); on a difference, logged once, SDL does the work.
bool copy_loop_matches(std::map<Uint32, bool>& checked, Uint32 format, bool (*check)(Uint32),
                       const char* what) {
    if (auto found = checked.find(format); found != checked.end()) return found->second;
    const bool covered = copy_format_covered(format);
    const bool matches = covered && check(format);
    if (covered && !matches) {
        logger().info(std::string(what) + SDL_GetPixelFormatName(format) +
                      " are left to SDL: the fast loop differs from it on this system");
    }
    checked.emplace(format, matches);
    return matches;
}

}  // namespace

bool blend_picture_matches_sdl(Uint32 format) {
    static std::map<Uint32, bool> checked;
    return copy_loop_matches(checked, format, check_picture_against_sdl,
                             "Pictures with soft edges drawn onto ");
}

bool blend_copy_matches_sdl(Uint32 format) {
    static std::map<Uint32, bool> checked;
    return copy_loop_matches(checked, format, check_copy_against_sdl, "Text copies onto ");
}

bool blend_copy_applies(SDL_Renderer* renderer) {
    SDL_Surface* surface = drawn_surface(renderer);
    return surface && blend_copy_matches_sdl(surface->format->format);
}

namespace {

// Whether the area lies wholly outside the renderer's clip: then nobody draws anything of it, and
// the renderer need not even be flushed. Views draw everything of a frame once per marked area.
bool outside_clip(SDL_Renderer* renderer, const SDL_Rect& area) {
    if (!SDL_RenderIsClipEnabled(renderer)) return false;
    SDL_Rect clip;
    SDL_RenderGetClipRect(renderer, &clip);
    return !SDL_HasIntersection(&area, &clip);
}

// `part` of the source onto the window's surface at `at`, cut to the screen and the renderer's
// clip, the source cut alike, by the loop.
bool copy_into_window(SDL_Renderer* renderer, SDL_Surface* surface, const SDL_Surface& source,
                      const SDL_Rect& part, SDL_Point at, CopyLoop loop) {
    SDL_Rect from;
    const SDL_Rect whole{0, 0, source.w, source.h};
    if (!SDL_IntersectRect(&part, &whole, &from)) return true;
    at.x += from.x - part.x;
    at.y += from.y - part.y;
    SDL_Rect to{at.x, at.y, from.w, from.h};
    const SDL_Rect bounds{0, 0, surface->w, surface->h};
    if (!SDL_IntersectRect(&to, &bounds, &to)) return true;
    if (SDL_RenderIsClipEnabled(renderer)) {
        SDL_Rect clip;
        SDL_RenderGetClipRect(renderer, &clip);
        if (!SDL_IntersectRect(&to, &clip, &to)) return true;
    }
    from = SDL_Rect{from.x + to.x - at.x, from.y + to.y - at.y, to.w, to.h};
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return false;
    loop(source, from, surface, SDL_Point{to.x, to.y});
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    return true;
}

}  // namespace

bool blend_copy_fast(SDL_Renderer* renderer, const SDL_Surface& source, const SDL_Rect& part,
                     SDL_Point at) {
    if (source.format->format != SDL_PIXELFORMAT_ARGB8888) return false;
    if (outside_clip(renderer, SDL_Rect{at.x, at.y, part.w, part.h})) return true;
    SDL_Surface* surface = drawn_surface(renderer);
    if (!surface || !blend_copy_matches_sdl(surface->format->format)) return false;
    return copy_into_window(renderer, surface, source, part, at, blend_copy_loop);
}

bool blend_picture_fast(SDL_Renderer* renderer, const SDL_Surface& picture, SDL_Point at) {
    if (picture.format->format != SDL_PIXELFORMAT_ARGB8888) return false;
    if (outside_clip(renderer, SDL_Rect{at.x, at.y, picture.w, picture.h})) return true;
    SDL_Surface* surface = drawn_surface(renderer);
    if (!surface || !blend_picture_matches_sdl(surface->format->format)) return false;
    return copy_into_window(renderer, surface, picture, SDL_Rect{0, 0, picture.w, picture.h}, at,
                            blend_picture_loop);
}

bool blend_picture_applies(SDL_Renderer* renderer) {
    SDL_Surface* surface = drawn_surface(renderer);
    return surface && blend_picture_matches_sdl(surface->format->format);
}

bool blend_fill_fast(SDL_Renderer* renderer, const SDL_Rect& area, SDL_Color color) {
    SDL_Surface* surface = drawn_surface(renderer);
    if (!surface || !blend_fill_matches_sdl(surface->format->format, color)) return false;
    SDL_Rect target;
    const SDL_Rect bounds{0, 0, surface->w, surface->h};
    if (!SDL_IntersectRect(&area, &bounds, &target)) return true;
    if (SDL_RenderIsClipEnabled(renderer)) {
        SDL_Rect clip;
        SDL_RenderGetClipRect(renderer, &clip);
        if (!SDL_IntersectRect(&target, &clip, &target)) return true;
    }
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return false;
    blend_fill_loop(surface, target, color);
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    return true;
}
