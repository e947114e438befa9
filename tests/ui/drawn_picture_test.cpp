// Pictures kept at the size they are drawn: a kept copy drawn by SDL's software renderer gives
// exactly the pixels that the whole picture scaled gives, for shrinking, growing and odd sizes,
// every stored format and the screen formats the program draws on.
#include "ui/drawn_picture.h"

#include <SDL_image.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "test_support.h"
#include "ui/canvas.h"
#include "ui/pixel_loops.h"

using namespace test_support;

namespace {

// A screen of the given format, filled with noise so that any difference in blending shows.
struct Screen {
    SurfacePtr surface;
    RendererPtr renderer;
    Screen(int width, int height, Uint32 format) {
        surface.reset(SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, format));
        std::uint32_t state = 7;
        for (int y = 0; y < height; ++y) {
            auto* row = reinterpret_cast<Uint32*>(static_cast<Uint8*>(surface->pixels) +
                                                  y * surface->pitch);
            for (int x = 0; x < width; ++x) {
                state = state * 1664525u + 1013904223u;
                row[x] = SDL_MapRGBA(surface->format, state >> 24, state >> 16, state >> 8, 255);
            }
        }
        renderer.reset(SDL_CreateSoftwareRenderer(surface.get()));
    }
    void draw(SDL_Surface* picture, const SDL_Rect& target) {
        TexturePtr texture(SDL_CreateTextureFromSurface(renderer.get(), picture));
        ASSERT_NE(texture, nullptr) << SDL_GetError();
        ASSERT_EQ(SDL_RenderCopy(renderer.get(), texture.get(), nullptr, &target), 0);
        SDL_RenderFlush(renderer.get());
    }
    long differences(const Screen& other) const {
        long count = 0;
        for (int y = 0; y < surface->h; ++y) {
            for (int x = 0; x < surface->w; ++x) {
                Uint8 r1, g1, b1, a1, r2, g2, b2, a2;
                SDL_GetRGBA(pixel(x, y), surface->format, &r1, &g1, &b1, &a1);
                SDL_GetRGBA(other.pixel(x, y), other.surface->format, &r2, &g2, &b2, &a2);
                count += r1 != r2 || g1 != g2 || b1 != b2 || a1 != a2;
            }
        }
        return count;
    }
    Uint32 pixel(int x, int y) const {
        return reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(surface->pixels) +
                                               y * surface->pitch)[x];
    }
};

const char* kind_name(PictureKind kind) {
    switch (kind) {
        case PictureKind::PNG:
            return "png";
        case PictureKind::SOFT_EDGED_PNG:
            return "soft-edged png";
        case PictureKind::JPEG:
            return "jpeg";
        case PictureKind::KEYED_PALETTE_PNG:
            return "palette png with a see-through colour";
    }
    return "?";
}

}  // namespace

TEST(DrawnPicture, AKeptCopyDrawsExactlyWhatTheWholePictureDrawsScaled) {
    struct Case {
        int width, height;
        DrawSize drawn;
    };
    const Case cases[] = {
        {1000, 1400, {400, 400}},                           // a cover in the games list's square
        {1400, 1000, {400, 400}}, {997, 1361, {399, 401}},  // odd steps both ways
        {420, 160, {210, 80}},                              // a console picture on its card
        {1000, 300, {400, 400}},                            // narrower but taller than the picture
        {3, 997, {1, 401}},       {13, 11, {7, 5}},
        {7, 5, {13, 11}},    // smaller than drawn: kept whole
        {64, 64, {64, 63}},  // one row less: a copy one row taller would be no smaller
    };
    const PictureKind kinds[] = {PictureKind::PNG, PictureKind::SOFT_EDGED_PNG, PictureKind::JPEG,
                                 PictureKind::KEYED_PALETTE_PNG};
    const Uint32 screens[] = {SDL_PIXELFORMAT_RGBA32, SDL_PIXELFORMAT_XRGB8888};
    TempDir dir;
    unsigned seed = 1;
    for (PictureKind kind : kinds) {
        for (const Case& c : cases) {
            const std::string what = std::string(kind_name(kind)) + " " + std::to_string(c.width) +
                                     "x" + std::to_string(c.height) + " drawn at " +
                                     std::to_string(c.drawn.width) + "x" +
                                     std::to_string(c.drawn.height);
            SCOPED_TRACE(what);
            const auto file =
                dir / (std::to_string(seed) + (kind == PictureKind::JPEG ? ".jpg" : ".png"));
            write_noise_picture(file, c.width, c.height, kind, seed++);
            SurfacePtr picture(IMG_Load(file.string().c_str()));
            ASSERT_NE(picture, nullptr) << IMG_GetError();
            if (kind == PictureKind::KEYED_PALETTE_PNG) {
                ASSERT_EQ(SDL_GetColorKey(picture.get(), nullptr), 0) << "comes with its key";
            }

            SurfacePtr copy = picture_for_drawing(picture.get(), c.drawn);
            // Only the soft edges need the row more; whatever is kept is smaller than the whole.
            const int rows = c.drawn.height + (kind == PictureKind::SOFT_EDGED_PNG ? 1 : 0);
            const bool smaller = static_cast<long>(c.drawn.width) * rows < c.width * c.height;
            ASSERT_EQ(copy != nullptr, smaller);
            if (copy) {
                EXPECT_EQ(copy->w, c.drawn.width);
                EXPECT_EQ(copy->h, rows);
            }

            const SDL_Rect target{3, 5, c.drawn.width, c.drawn.height};
            for (Uint32 format : screens) {
                SCOPED_TRACE(SDL_GetPixelFormatName(format));
                Screen whole(c.drawn.width + 9, c.drawn.height + 11, format);
                Screen kept(c.drawn.width + 9, c.drawn.height + 11, format);
                whole.draw(picture.get(), target);
                kept.draw(copy ? copy.get() : picture.get(), target);
                EXPECT_EQ(whole.differences(kept), 0);
            }
        }
    }
}

// Kept for the blending loop of our own, a soft-edged picture is its drawn size exactly, and the
// loop blends it into the pixels SDL gives when it scales the whole picture there.
TEST(DrawnPicture, ASoftEdgedCopyBlendedByTheLoopGivesTheWholePictureScaled) {
    ensure_sdl();
    struct Case {
        int width, height;
        DrawSize drawn;
    };
    const Case cases[] = {{420, 160, {210, 80}}, {997, 1361, {399, 401}}, {13, 11, {7, 5}}};
    TempDir dir;
    unsigned seed = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const auto file = dir / (std::to_string(seed) + ".png");
        write_noise_picture(file, c.width, c.height, PictureKind::SOFT_EDGED_PNG, seed++);
        SurfacePtr picture(IMG_Load(file.string().c_str()));
        ASSERT_NE(picture, nullptr) << IMG_GetError();
        SurfacePtr copy = picture_for_drawing(picture.get(), c.drawn, true);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->w, c.drawn.width);
        EXPECT_EQ(copy->h, c.drawn.height);
        ASSERT_EQ(copy->format->format, SDL_PIXELFORMAT_ARGB8888);

        const SDL_Rect target{3, 5, c.drawn.width, c.drawn.height};
        for (Uint32 format : {SDL_PIXELFORMAT_XRGB8888, SDL_PIXELFORMAT_ARGB8888}) {
            SCOPED_TRACE(SDL_GetPixelFormatName(format));
            ASSERT_TRUE(blend_picture_matches_sdl(format));
            Screen whole(c.drawn.width + 9, c.drawn.height + 11, format);
            Screen kept(c.drawn.width + 9, c.drawn.height + 11, format);
            whole.draw(picture.get(), target);
            blend_picture_loop(*copy, SDL_Rect{0, 0, copy->w, copy->h}, kept.surface.get(),
                               SDL_Point{target.x, target.y});
            EXPECT_EQ(whole.differences(kept), 0);
        }
    }
    // An opaque picture is kept as before, for SDL's own 1:1 copy.
    const auto opaque = dir / "opaque.png";
    write_noise_picture(opaque, 420, 160, PictureKind::PNG, 3);
    SurfacePtr picture(IMG_Load(opaque.string().c_str()));
    SurfacePtr copy = picture_for_drawing(picture.get(), DrawSize{210, 80}, true);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->format->format, picture->format->format);
}
