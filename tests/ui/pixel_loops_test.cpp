// The blended fill and the text copy of our own give SDL's pixels exactly, on surfaces the check
// never saw, stay inside the renderer's clip, and leave to SDL whatever they do not cover.
#include "ui/pixel_loops.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "base/handles.h"
#include "canvas.h"

namespace {

// A width of 4n + 3, so that each row also takes the loop's two-pixel and single-pixel tails.
SurfacePtr noise_surface(Uint32 format, int width, int height, unsigned seed) {
    SurfacePtr surface(SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, format));
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y) {
        auto* row = static_cast<std::uint8_t*>(surface->pixels) + y * surface->pitch;
        for (int x = 0; x < width * 4; ++x) row[x] = static_cast<std::uint8_t>(random());
    }
    return surface;
}

SurfacePtr copy_of(SDL_Surface* surface) {
    return SurfacePtr(SDL_ConvertSurfaceFormat(surface, surface->format->format, 0));
}

void fill_by_sdl(SDL_Surface* surface, SDL_Color color, const SDL_Rect* clip = nullptr) {
    RendererPtr renderer(SDL_CreateSoftwareRenderer(surface));
    ASSERT_TRUE(renderer) << SDL_GetError();
    if (clip) SDL_RenderSetClipRect(renderer.get(), clip);
    SDL_SetRenderDrawBlendMode(renderer.get(), SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(renderer.get(), color.r, color.g, color.b, color.a);
    SDL_RenderFillRect(renderer.get(), nullptr);
    SDL_RenderFlush(renderer.get());
}

::testing::AssertionResult same_pixels(SDL_Surface* one, SDL_Surface* other) {
    for (int y = 0; y < one->h; ++y) {
        const auto* a = static_cast<const std::uint8_t*>(one->pixels) + y * one->pitch;
        const auto* b = static_cast<const std::uint8_t*>(other->pixels) + y * other->pitch;
        for (int x = 0; x < one->w * 4; ++x) {
            if (a[x] != b[x]) {
                return ::testing::AssertionFailure()
                       << "pixel " << x / 4 << "," << y << " byte " << x % 4 << ": " << int(a[x])
                       << " != " << int(b[x]);
            }
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(BlendFill, GivesSdlsPixelsForEveryFourByteFormatAndColour) {
    test_support::ensure_sdl();
    const Uint32 formats[] = {SDL_PIXELFORMAT_RGB888, SDL_PIXELFORMAT_ARGB8888,
                              SDL_PIXELFORMAT_ABGR8888, SDL_PIXELFORMAT_BGR888,
                              SDL_PIXELFORMAT_RGBA8888};
    const SDL_Color colours[] = {{0, 0, 0, 150},     {0, 0, 0, 0},       {0, 0, 0, 255},
                                 {255, 255, 255, 1}, {10, 200, 30, 128}, {7, 250, 99, 254}};
    unsigned seed = 1;
    for (Uint32 format : formats) {
        for (SDL_Color colour : colours) {
            SCOPED_TRACE(std::string(SDL_GetPixelFormatName(format)) + " alpha " +
                         std::to_string(colour.a));
            EXPECT_TRUE(blend_fill_matches_sdl(format, colour));
            SurfacePtr by_sdl = noise_surface(format, 63, 9, ++seed);
            SurfacePtr by_loop = copy_of(by_sdl.get());
            fill_by_sdl(by_sdl.get(), colour);
            blend_fill_loop(by_loop.get(), SDL_Rect{0, 0, 63, 9}, colour);
            EXPECT_TRUE(same_pixels(by_sdl.get(), by_loop.get()));
        }
    }
}

TEST(BlendFill, OtherFormatsAreLeftToSdl) {
    test_support::ensure_sdl();
    EXPECT_FALSE(blend_fill_matches_sdl(SDL_PIXELFORMAT_RGB24, {0, 0, 0, 150}));
    EXPECT_FALSE(blend_fill_matches_sdl(SDL_PIXELFORMAT_RGB565, {0, 0, 0, 150}));
    EXPECT_FALSE(blend_fill_matches_sdl(SDL_PIXELFORMAT_ARGB2101010, {0, 0, 0, 150}));
}

// On a window's software renderer the fill lands in the window's surface, only inside the clip
// and the area; a renderer with no window of its own is left to SDL.
TEST(BlendFill, FillsTheWindowSurfaceInsideTheClipOnly) {
    test_support::ensure_sdl();
    WindowPtr window(SDL_CreateWindow("blend", 0, 0, 97, 41, SDL_WINDOW_HIDDEN));
    ASSERT_TRUE(window) << SDL_GetError();
    RendererPtr renderer(SDL_CreateRenderer(window.get(), -1, SDL_RENDERER_SOFTWARE));
    ASSERT_TRUE(renderer) << SDL_GetError();
    SDL_Surface* screen = SDL_GetWindowSurface(window.get());
    SurfacePtr noise = noise_surface(screen->format->format, 97, 41, 7);
    SDL_BlitSurface(noise.get(), nullptr, screen, nullptr);
    SurfacePtr expected = copy_of(screen);

    const SDL_Color colour{0, 0, 0, 150};
    const SDL_Rect clip{5, 3, 50, 30};
    const SDL_Rect area{20, 0, 200, 20};  // reaches past the screen's edge
    SDL_RenderSetClipRect(renderer.get(), &clip);
    ASSERT_TRUE(blend_fill_fast(renderer.get(), area, colour));
    SDL_Rect both;
    SDL_IntersectRect(&clip, &area, &both);
    fill_by_sdl(expected.get(), colour, &both);
    EXPECT_TRUE(same_pixels(screen, expected.get()));

    SurfacePtr plain = noise_surface(SDL_PIXELFORMAT_RGB888, 8, 8, 9);
    RendererPtr on_surface(SDL_CreateSoftwareRenderer(plain.get()));
    EXPECT_FALSE(blend_fill_fast(on_surface.get(), SDL_Rect{0, 0, 8, 8}, colour));
}

namespace {

// A line of text as the program renders it, with a long soft edge of partly see-through pixels.
SurfacePtr rendered_line(const char* text) {
    FontPtr font = test_support::open_test_font(31);
    return SurfacePtr(TTF_RenderUTF8_Blended(font.get(), text, SDL_Color{230, 180, 40, 255}));
}

void copy_by_sdl(SDL_Surface* surface, SDL_Surface* text, const SDL_Rect& part, SDL_Point at,
                 const SDL_Rect* clip = nullptr) {
    RendererPtr renderer(SDL_CreateSoftwareRenderer(surface));
    ASSERT_TRUE(renderer) << SDL_GetError();
    TexturePtr texture(SDL_CreateTextureFromSurface(renderer.get(), text));
    ASSERT_TRUE(texture) << SDL_GetError();
    SDL_SetTextureBlendMode(texture.get(), SDL_BLENDMODE_BLEND);
    if (clip) SDL_RenderSetClipRect(renderer.get(), clip);
    const SDL_Rect target{at.x, at.y, part.w, part.h};
    SDL_RenderCopy(renderer.get(), texture.get(), &part, &target);
    SDL_RenderFlush(renderer.get());
}

}  // namespace

TEST(BlendCopy, GivesSdlsPixelsForTextOverAnyBackground) {
    test_support::ensure_sdl();
    SurfacePtr text = rendered_line("Wario Land 4 (Europe)");
    ASSERT_TRUE(text);
    ASSERT_EQ(text->format->format, SDL_PIXELFORMAT_ARGB8888);
    // The whole text, and a strip of it as a scrolling name shows, at odd places.
    const SDL_Rect parts[] = {{0, 0, text->w, text->h}, {17, 3, 61, text->h - 5}};
    unsigned seed = 20;
    for (Uint32 format : {SDL_PIXELFORMAT_RGB888, SDL_PIXELFORMAT_ARGB8888}) {
        EXPECT_TRUE(blend_copy_matches_sdl(format));
        for (const SDL_Rect& part : parts) {
            SCOPED_TRACE(std::string(SDL_GetPixelFormatName(format)) + " part width " +
                         std::to_string(part.w));
            SurfacePtr by_sdl = noise_surface(format, text->w + 9, text->h + 4, ++seed);
            SurfacePtr by_loop = copy_of(by_sdl.get());
            copy_by_sdl(by_sdl.get(), text.get(), part, SDL_Point{3, 1});
            blend_copy_loop(*text, part, by_loop.get(), SDL_Point{3, 1});
            EXPECT_TRUE(same_pixels(by_sdl.get(), by_loop.get()));
        }
    }
    EXPECT_FALSE(blend_copy_matches_sdl(SDL_PIXELFORMAT_ABGR8888));
    EXPECT_FALSE(blend_copy_matches_sdl(SDL_PIXELFORMAT_RGB565));
}

// On a window's software renderer the text lands in the window's surface, cut by the clip and the
// screen's edges as SDL cuts it; a renderer with no window of its own is left to SDL.
TEST(BlendCopy, CopiesIntoTheWindowSurfaceInsideTheClipOnly) {
    test_support::ensure_sdl();
    SurfacePtr text = rendered_line("Golden Sun");
    ASSERT_TRUE(text);
    WindowPtr window(SDL_CreateWindow("copy", 0, 0, 120, 50, SDL_WINDOW_HIDDEN));
    ASSERT_TRUE(window) << SDL_GetError();
    RendererPtr renderer(SDL_CreateRenderer(window.get(), -1, SDL_RENDERER_SOFTWARE));
    ASSERT_TRUE(renderer) << SDL_GetError();
    ASSERT_TRUE(blend_copy_applies(renderer.get()));
    SDL_Surface* screen = SDL_GetWindowSurface(window.get());
    SurfacePtr noise = noise_surface(screen->format->format, 120, 50, 31);
    const SDL_Rect whole{0, 0, text->w, text->h};
    // Past the left and bottom edges; the clip cuts the top and the right.
    const struct {
        SDL_Point at;
        SDL_Rect clip;
    } cases[] = {{{-9, 30}, {0, 0, 120, 50}}, {{40, -4}, {45, 6, 30, 40}}};
    for (const auto& c : cases) {
        SDL_BlitSurface(noise.get(), nullptr, screen, nullptr);
        SurfacePtr expected = copy_of(screen);
        SDL_RenderSetClipRect(renderer.get(), &c.clip);
        ASSERT_TRUE(blend_copy_fast(renderer.get(), *text, whole, c.at));
        copy_by_sdl(expected.get(), text.get(), whole, c.at, &c.clip);
        EXPECT_TRUE(same_pixels(screen, expected.get()));
    }

    SurfacePtr plain = noise_surface(SDL_PIXELFORMAT_RGB888, 8, 8, 9);
    RendererPtr on_surface(SDL_CreateSoftwareRenderer(plain.get()));
    EXPECT_FALSE(blend_copy_applies(on_surface.get()));
    EXPECT_FALSE(blend_copy_fast(on_surface.get(), *text, whole, SDL_Point{0, 0}));
}
