// Translucent fills written straight into the pixels against SDL's own blended fill, byte for
// byte, over noisy pixels, for the colours the views use and areas of every width the fast path
// splits differently (whole groups of four pixels, tails, one pixel, clipped at the edges).
#include "ui/pixel_blend.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "ui/canvas.h"
#include "utils/handles.h"

namespace {

SurfacePtr noisy_surface(int width, int height, unsigned seed) {
    SurfacePtr surface(
        SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGB888));
    std::mt19937 random(seed);
    auto* pixels = static_cast<std::uint32_t*>(surface->pixels);
    for (int i = 0; i < width * height; ++i) pixels[i] = random() & 0xFFFFFF;
    return surface;
}

TEST(PixelBlend, FillsExactlyAsSdlsBlendedFill) {
    test_support::ensure_sdl();
    const SDL_Color colours[] = {{0, 0, 0, 180},    {0, 0, 0, 60},      {100, 130, 255, 30},
                                 {37, 200, 11, 77}, {255, 255, 255, 1}, {250, 3, 128, 254},
                                 {90, 90, 90, 200}};
    const SDL_Rect areas[] = {{0, 0, 64, 40},   {3, 5, 1, 1},     {7, 2, 5, 9},  {1, 1, 17, 3},
                              {-6, -4, 20, 12}, {50, 30, 40, 40}, {0, 0, 0, 10}, {70, 50, 4, 4}};
    unsigned seed = 1;
    for (const SDL_Color& colour : colours) {
        for (const SDL_Rect& area : areas) {
            SurfacePtr ours = noisy_surface(64, 40, seed);
            SurfacePtr sdls = noisy_surface(64, 40, seed++);
            RendererPtr renderer(SDL_CreateSoftwareRenderer(sdls.get()));
            SDL_SetRenderDrawBlendMode(renderer.get(), SDL_BLENDMODE_BLEND);
            SDL_SetRenderDrawColor(renderer.get(), colour.r, colour.g, colour.b, colour.a);
            SDL_RenderFillRect(renderer.get(), &area);
            SDL_RenderFlush(renderer.get());
            blend_fill_pixels(ours.get(), area, colour);
            const auto* a = static_cast<const std::uint32_t*>(ours->pixels);
            const auto* b = static_cast<const std::uint32_t*>(sdls->pixels);
            int differences = 0;
            for (int i = 0; i < 64 * 40; ++i) differences += (a[i] & 0xFFFFFF) != (b[i] & 0xFFFFFF);
            EXPECT_EQ(differences, 0) << "colour " << int(colour.r) << "," << int(colour.g) << ","
                                      << int(colour.b) << "," << int(colour.a) << " area " << area.x
                                      << "," << area.y << " " << area.w << "x" << area.h;
        }
    }
    EXPECT_TRUE(can_blend_fill_pixels(SDL_PIXELFORMAT_RGB888));
    EXPECT_FALSE(can_blend_fill_pixels(SDL_PIXELFORMAT_RGBA32));
}

}  // namespace
