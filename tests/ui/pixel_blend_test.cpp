// Translucent fills written straight into the pixels against SDL's own blended fill, byte for
// byte, over noisy pixels, for the colours the views use and areas of every width the fast paths
// split differently (whole groups of eight and four pixels, tails, one pixel, clipped at the
// edges).
#include "ui/pixel_blend.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "base/handles.h"
#include "ui/canvas.h"

namespace {

SurfacePtr noisy_surface(int width, int height, unsigned seed) {
    SurfacePtr surface(
        SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGB888));
    std::mt19937 random(seed);
    auto* pixels = static_cast<std::uint32_t*>(surface->pixels);
    for (int i = 0; i < width * height; ++i) pixels[i] = random() & 0xFFFFFF;
    return surface;
}

const SDL_Color fill_colours[] = {{0, 0, 0, 180},    {0, 0, 0, 60},      {100, 130, 255, 30},
                                  {37, 200, 11, 77}, {255, 255, 255, 1}, {250, 3, 128, 254},
                                  {90, 90, 90, 200}};
const SDL_Rect fill_areas[] = {{0, 0, 64, 40}, {3, 5, 1, 1},     {7, 2, 5, 9},
                               {1, 1, 17, 3},  {-6, -4, 20, 12}, {50, 30, 40, 40},
                               {0, 0, 0, 10},  {70, 50, 4, 4},   {2, 3, 61, 2}};

// Fills the area of a noisy surface both through SDL's software renderer (blended or not) and by
// ours; how many pixels differ in the bytes compared.
template <typename Ours>
int fill_differences(SDL_Color colour, const SDL_Rect& area, SDL_BlendMode blend, unsigned seed,
                     std::uint32_t compared, Ours ours_fill) {
    SurfacePtr ours = noisy_surface(64, 40, seed);
    SurfacePtr sdls = noisy_surface(64, 40, seed);
    RendererPtr renderer(SDL_CreateSoftwareRenderer(sdls.get()));
    SDL_SetRenderDrawBlendMode(renderer.get(), blend);
    SDL_SetRenderDrawColor(renderer.get(), colour.r, colour.g, colour.b, colour.a);
    SDL_RenderFillRect(renderer.get(), &area);
    SDL_RenderFlush(renderer.get());
    ours_fill(ours.get());
    const auto* a = static_cast<const std::uint32_t*>(ours->pixels);
    const auto* b = static_cast<const std::uint32_t*>(sdls->pixels);
    int differences = 0;
    for (int i = 0; i < 64 * 40; ++i) differences += (a[i] & compared) != (b[i] & compared);
    return differences;
}

void expect_fills_as_sdls_blended_fill() {
    unsigned seed = 1;
    for (const SDL_Color& colour : fill_colours) {
        for (const SDL_Rect& area : fill_areas) {
            const int differences =
                fill_differences(colour, area, SDL_BLENDMODE_BLEND, seed++, 0xFFFFFF,
                                 [&](SDL_Surface* s) { blend_fill_pixels(s, area, colour); });
            EXPECT_EQ(differences, 0) << "colour " << int(colour.r) << "," << int(colour.g) << ","
                                      << int(colour.b) << "," << int(colour.a) << " area " << area.x
                                      << "," << area.y << " " << area.w << "x" << area.h;
        }
    }
}

// Every alpha over every pair of channel values (a cube of 2^24 pixels, each byte of the pixel
// taking part), then pictures placed partly off the surface and through source parts: the same
// bytes as SDL_BlitSurface, the unused byte included.
void expect_pictures_blend_as_sdls_blit(PictureBlend how) {
    SurfacePtr picture(SDL_CreateRGBSurfaceWithFormat(0, 256, 256, 32, SDL_PIXELFORMAT_ARGB8888));
    SDL_SetSurfaceBlendMode(picture.get(), SDL_BLENDMODE_BLEND);
    SurfacePtr sdl_result = noisy_surface(256, 256, 1);
    SurfacePtr our_result = noisy_surface(256, 256, 1);
    auto pixel = [](SDL_Surface* s, int x, int y) -> std::uint32_t& {
        return reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(s->pixels) +
                                                y * s->pitch)[x];
    };
    for (std::uint32_t a = 0; a < 256; ++a) {
        for (int y = 0; y < 256; ++y) {
            for (int x = 0; x < 256; ++x) {
                const std::uint32_t u = static_cast<std::uint32_t>(x),
                                    v = static_cast<std::uint32_t>(y);
                pixel(picture.get(), x, y) = (a << 24) | (u << 16) | (v << 8) | (255 - u);
                const std::uint32_t ground = ((v ^ a) << 24) | (v << 16) | (u << 8) | (v ^ 0x5a);
                pixel(sdl_result.get(), x, y) = ground;
                pixel(our_result.get(), x, y) = ground;
            }
        }
        ASSERT_EQ(SDL_BlitSurface(picture.get(), nullptr, sdl_result.get(), nullptr), 0);
        blend_picture_pixels(our_result.get(), picture.get(), SDL_Rect{0, 0, 256, 256}, 0, 0, how);
        ASSERT_EQ(std::memcmp(sdl_result->pixels, our_result->pixels, 256 * 256 * 4), 0)
            << "alpha " << a;
    }

    // Soft-edged noise placed partly off each side, whole and by parts.
    SurfacePtr noise = noisy_surface(37, 23, 7);
    SurfacePtr soft(SDL_ConvertSurfaceFormat(noise.get(), SDL_PIXELFORMAT_ARGB8888, 0));
    std::mt19937 random(3);
    auto* soft_pixels = static_cast<std::uint32_t*>(soft->pixels);
    for (int i = 0; i < 37 * 23; ++i) {
        const auto any = static_cast<std::uint32_t>(random() & 255u);
        const std::uint32_t alpha[] = {0, 0, 255, 255, any};
        soft_pixels[i] = (soft_pixels[i] & 0xFFFFFF) | (alpha[random() % 5] << 24);
    }
    SDL_SetSurfaceBlendMode(soft.get(), SDL_BLENDMODE_BLEND);
    const SDL_Rect sources[] = {{0, 0, 37, 23}, {5, 0, 13, 23}, {30, 2, 7, 20}, {0, 0, 1, 1}};
    const SDL_Point places[] = {{10, 10}, {-6, 4}, {250, 240}, {-30, -20}, {100, 250}};
    for (const SDL_Rect& source : sources) {
        for (const SDL_Point& place : places) {
            SurfacePtr by_sdl = noisy_surface(256, 256, 5);
            SurfacePtr by_us = noisy_surface(256, 256, 5);
            SDL_Rect from = source;
            SDL_Rect to{place.x, place.y, source.w, source.h};
            ASSERT_EQ(SDL_BlitSurface(soft.get(), &from, by_sdl.get(), &to), 0);
            blend_picture_pixels(by_us.get(), soft.get(), source, place.x, place.y, how);
            EXPECT_EQ(std::memcmp(by_sdl->pixels, by_us->pixels, 256 * 256 * 4), 0)
                << "source " << source.x << "," << source.y << " " << source.w << "x" << source.h
                << " at " << place.x << "," << place.y;
        }
    }
}

// Runs the checks with and without the processor's 256-bit loops, where it has them.
template <typename Checks>
void with_wide_and_narrow_loops(Checks checks) {
    for (bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "wide" : "narrow");
        allow_wide_loops(wide);
        checks();
    }
    allow_wide_loops(true);
}

}  // namespace

TEST(PixelBlend, FillsExactlyAsSdlsBlendedFill) {
    test_support::ensure_sdl();
    with_wide_and_narrow_loops(expect_fills_as_sdls_blended_fill);
    EXPECT_TRUE(can_blend_fill_pixels(SDL_PIXELFORMAT_RGB888));
    EXPECT_FALSE(can_blend_fill_pixels(SDL_PIXELFORMAT_RGBA32));
}

// Every byte of the pixel, the unused one included, as SDL's unblended fill sets it.
TEST(PixelBlend, SolidFillsExactlyAsSdlsFill) {
    test_support::ensure_sdl();
    SurfacePtr format_of(SDL_CreateRGBSurfaceWithFormat(0, 1, 1, 32, SDL_PIXELFORMAT_RGB888));
    with_wide_and_narrow_loops([&] {
        unsigned seed = 1;
        for (const SDL_Color& colour : fill_colours) {
            const Uint32 value =
                SDL_MapRGBA(format_of->format, colour.r, colour.g, colour.b, colour.a);
            for (const SDL_Rect& area : fill_areas) {
                EXPECT_EQ(fill_differences(colour, area, SDL_BLENDMODE_NONE, seed++, 0xFFFFFFFF,
                                           [&](SDL_Surface* s) { fill_pixels(s, area, value); }),
                          0)
                    << "area " << area.x << "," << area.y << " " << area.w << "x" << area.h;
            }
        }
    });
}

TEST(PixelBlend, PicturesBlendExactlyAsSdlsBlit) {
    test_support::ensure_sdl();
    const PictureBlend how = sdl_picture_blend(SDL_PIXELFORMAT_RGB888);
#if defined(__x86_64__)
    ASSERT_NE(how, PictureBlend::unknown) << "SDL's blend on this processor is not recognised";
#endif
    if (how == PictureBlend::unknown) GTEST_SKIP() << "SDL blends here in a way not reproduced";
    with_wide_and_narrow_loops([how] { expect_pictures_blend_as_sdls_blit(how); });
}
