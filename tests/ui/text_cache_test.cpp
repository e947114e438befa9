// The text cache: frames drawn with it are the frames drawn without it, pixel for pixel; texts
// are kept apart by renderer, font and colour; what is kept stays within its bound, least
// recently used first out.
#include "ui/text_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "ui/canvas.h"
#include "ui/frame_scenes.h"

namespace {

using test_support::Canvas;
using test_support::FrameKind;
using test_support::FrameScenes;

class TextCacheTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test_support::ensure_sdl();
        test_support::load_build_config();
    }
};

TEST_F(TextCacheTest, FramesDrawnWithTheCacheMatchFramesDrawnWithoutIt) {
    Canvas cached_canvas(1280, 720), plain_canvas(1280, 720);
    FontPtr font = test_support::open_test_font();
    // One cache across every screen, as the program has.
    TextCache texts;
    for (const std::string& screen : test_support::frame_screens()) {
        for (FrameKind kind : {FrameKind::steady, FrameKind::move, FrameKind::page}) {
            FrameScenes cached(cached_canvas.renderer(), font.get(), &texts);
            FrameScenes plain(plain_canvas.renderer(), font.get(), nullptr);
            // From the second frame on, the texts the first one drew come from the cache.
            for (int step = 0; step < 4; ++step) {
                cached.draw(screen, kind, step);
                plain.draw(screen, kind, step);
                ASSERT_EQ(cached_canvas.differences(plain_canvas), 0)
                    << screen << " " << test_support::frame_kind_name(kind) << " frame " << step;
            }
        }
    }
    EXPECT_GT(texts.bytes(), 0u);
}

TEST_F(TextCacheTest, EntriesAreKeptApartByRendererFontAndColour) {
    Canvas canvas(200, 100), other_canvas(200, 100);
    FontPtr font = test_support::open_test_font(24);
    FontPtr larger = test_support::open_test_font(48);
    SDL_Renderer* renderer = canvas.renderer();
    TextCache texts;
    const TextRef red = texts.text(renderer, font.get(), "Mega", SDL_Color{255, 0, 0, 255});
    ASSERT_TRUE(red);
    EXPECT_EQ(texts.text(renderer, font.get(), "Mega", SDL_Color{255, 0, 0, 255}), red);
    // The alpha plays no part in the rendering, so it makes no entry of its own.
    EXPECT_EQ(texts.text(renderer, font.get(), "Mega", SDL_Color{255, 0, 0, 90}), red);

    const TextRef green = texts.text(renderer, font.get(), "Mega", SDL_Color{0, 255, 0, 255});
    const TextRef large = texts.text(renderer, larger.get(), "Mega", SDL_Color{255, 0, 0, 255});
    const TextRef elsewhere =
        texts.text(other_canvas.renderer(), font.get(), "Mega", SDL_Color{255, 0, 0, 255});
    const TextRef other_text = texts.text(renderer, font.get(), "Megb", SDL_Color{255, 0, 0, 255});
    for (const TextRef& entry : {green, large, elsewhere, other_text}) {
        ASSERT_TRUE(entry);
        EXPECT_NE(entry, red);
    }
    EXPECT_GT(large->height, red->height);

    // Each is drawn in its own colour.
    for (const auto& [text, colour] : {std::pair{red, test_support::Rgba{255, 0, 0}},
                                       std::pair{green, test_support::Rgba{0, 255, 0}}}) {
        canvas.clear(SDL_Color{0, 0, 0, 255});
        const SDL_Rect target{10, 10, text->width, text->height};
        ASSERT_EQ(SDL_RenderCopy(renderer, text->texture.get(), nullptr, &target), 0);
        const test_support::Box ink =
            canvas.ink(SDL_Rect{0, 0, 200, 100}, test_support::Rgba{0, 0, 0});
        ASSERT_FALSE(ink.empty());
        EXPECT_TRUE(canvas.contains(ink, colour));
    }
}

TEST_F(TextCacheTest, KeepsWithinItsBoundDroppingTheLeastRecentlyUsed) {
    Canvas canvas(64, 64);
    SDL_Renderer* renderer = canvas.renderer();
    FontPtr font = test_support::open_test_font(24);
    const SDL_Color colour{230, 230, 230, 255};
    TextCache texts;
    const std::string line(60, 'W');
    const TextRef used = texts.text(renderer, font.get(), "Used every time", colour);
    const TextRef once = texts.text(renderer, font.get(), "Used once", colour);
    for (int i = 0; i < 400; ++i) {
        ASSERT_TRUE(texts.text(renderer, font.get(), line + std::to_string(i), colour));
        ASSERT_EQ(texts.text(renderer, font.get(), "Used every time", colour), used) << i;
        ASSERT_LE(texts.bytes(), TextCache::MAX_TEXT_BYTES);
    }
    EXPECT_GT(texts.bytes(), TextCache::MAX_TEXT_BYTES / 2);
    // Long gone, it is rendered anew; the one handed out earlier still draws.
    const TextRef again = texts.text(renderer, font.get(), "Used once", colour);
    EXPECT_NE(again, once);
    EXPECT_EQ(again->width, once->width);
    const SDL_Rect target{0, 0, once->width, once->height};
    EXPECT_EQ(SDL_RenderCopy(renderer, once->texture.get(), nullptr, &target), 0);

    // A text larger than the bound is still handed out and kept until the next one.
    TextCache small(64);
    const TextRef big = small.text(renderer, font.get(), "Wider than the bound", colour);
    ASSERT_TRUE(big);
    EXPECT_EQ(small.text(renderer, font.get(), "Wider than the bound", colour), big);
    EXPECT_EQ(small.bytes(), static_cast<std::size_t>(big->width) * big->height * 4);
    small.text(renderer, font.get(), "Next", colour);
    EXPECT_NE(small.text(renderer, font.get(), "Wider than the bound", colour), big);

    texts.clear();
    EXPECT_EQ(texts.bytes(), 0u);
    EXPECT_NE(texts.text(renderer, font.get(), "Used every time", colour), used);
}

}  // namespace

// Widths are the font's own measure of each text, apart for each font, and their number stays
// bounded however many texts are measured.
TEST_F(TextCacheTest, WidthsAreTheFontsMeasureKeptApartByFontAndBounded) {
    FontPtr font = test_support::open_test_font(24);
    FontPtr larger = test_support::open_test_font(48);
    TextCache texts;
    for (const std::string text : {"Speed: 1.5 MB/s", "ETA: 00:42", "Señor Pesos", "W", "ii"}) {
        for (TTF_Font* f : {font.get(), larger.get()}) {
            int width = 0, height = 0;
            ASSERT_EQ(TTF_SizeUTF8(f, text.c_str(), &width, &height), 0);
            EXPECT_EQ(texts.width(f, text), width) << text;
            EXPECT_EQ(texts.width(f, text), width) << text << ", kept";
        }
    }
    for (std::size_t i = 0; i < 2 * TextCache::MAX_WIDTHS; ++i) {
        texts.width(font.get(), std::to_string(i));
        ASSERT_LE(texts.widths_kept(), TextCache::MAX_WIDTHS);
    }
    texts.clear();
    EXPECT_EQ(texts.widths_kept(), 0u);
}
