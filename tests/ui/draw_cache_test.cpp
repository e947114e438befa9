// Frames drawn through the draw cache against the same frames drawn plainly, pixel for pixel,
// across every screen, kind of frame and screen size; and the cache's bounds.
#include "ui/draw_cache.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "base/config.h"
#include "test_support.h"
#include "ui/alert_dialog.h"
#include "ui/canvas.h"
#include "ui/confirmation_dialog.h"
#include "ui/frame_scenes.h"
#include "ui/grid_layout.h"
#include "ui/platforms_view.h"
#include "ui/texture_manager.h"

namespace {

using test_support::FrameKind;
using test_support::FrameScenes;

// A software renderer on a surface of the window's pixel format.
struct Screen {
    SurfacePtr surface;
    RendererPtr renderer;
    Screen(int width, int height) {
        surface.reset(SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGB888));
        renderer.reset(SDL_CreateSoftwareRenderer(surface.get()));
        if (!renderer) throw std::runtime_error(SDL_GetError());
    }
};

// The first pixel whose colour differs (the unused fourth byte is not shown), or "".
std::string first_difference(SDL_Surface* a, SDL_Surface* b) {
    for (int y = 0; y < a->h; ++y) {
        const auto* ra =
            reinterpret_cast<const Uint32*>(static_cast<Uint8*>(a->pixels) + y * a->pitch);
        const auto* rb =
            reinterpret_cast<const Uint32*>(static_cast<Uint8*>(b->pixels) + y * b->pitch);
        for (int x = 0; x < a->w; ++x) {
            if ((ra[x] & 0xFFFFFF) != (rb[x] & 0xFFFFFF)) {
                std::ostringstream out;
                out << "at (" << x << ", " << y << "): cached " << std::hex << (ra[x] & 0xFFFFFF)
                    << ", plain " << (rb[x] & 0xFFFFFF);
                return out.str();
            }
        }
    }
    return "";
}

class DrawCacheTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test_support::ensure_sdl();
        test_support::load_build_config();
    }
};

// Two screens of one size, the first drawn through a cache that works on its pixels.
struct ScreenPair {
    FontPtr font;
    Screen cached_screen;
    Screen plain_screen;
    DrawCache cache;
    ScreenPair(int width, int height)
        : font((Config::update_screen_size(width, height), test_support::open_test_font())),
          cached_screen(width, height),
          plain_screen(width, height),
          cache(cached_screen.renderer.get(), SDL_PIXELFORMAT_RGB888) {
        cache.set_screen(cached_screen.surface.get());
    }
};

// One frame drawn by a platforms view on both screens, through the cache on the first; draw is
// given the view and its renderer. The first pixel that differs, or "".
std::string draw_platform_frame(ScreenPair& screens,
                                const std::function<void(PlatformsView&, SDL_Renderer*)>& draw) {
    Screen& cached_screen = screens.cached_screen;
    Screen& plain_screen = screens.plain_screen;
    DrawCache& cache = screens.cache;
    TTF_Font* font = screens.font.get();
    for (Screen* screen : {&cached_screen, &plain_screen}) {
        const bool cached = screen == &cached_screen;
        SDL_Renderer* renderer = screen->renderer.get();
        TextureManager textures(renderer);
        PlatformsView view(renderer, font);
        view.set_texture_manager(&textures);
        view.set_draw_cache(cached ? &cache : nullptr);
        SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
        SDL_SetRenderDrawColor(renderer, Theme::BG_DARK.r, Theme::BG_DARK.g, Theme::BG_DARK.b, 255);
        if (cached) {
            cache.begin_frame(Theme::BG_DARK);
        } else {
            SDL_RenderClear(renderer);
        }
        draw(view, renderer);
        if (cached) cache.end_frame();
        SDL_RenderFlush(renderer);
        textures.cleanup();
    }
    return first_difference(cached_screen.surface.get(), plain_screen.surface.get());
}

TEST_F(DrawCacheTest, CachedFramesMatchPlainDrawingOnEveryScreenKindAndSize) {
    const std::pair<int, int> sizes[] = {{640, 480}, {1280, 720}, {1920, 1080}};
    for (auto [width, height] : sizes) {
        Config::update_screen_size(width, height);
        FontPtr font = test_support::open_test_font();
        Screen cached_screen(width, height), plain_screen(width, height);
        DrawCache cache(cached_screen.renderer.get(), SDL_PIXELFORMAT_RGB888);
        cache.set_screen(cached_screen.surface.get());
        for (const std::string& screen : test_support::frame_screens()) {
            for (FrameKind kind : {FrameKind::steady, FrameKind::move, FrameKind::page}) {
                // One cache across all screens, as in the program; fresh views per screen.
                FrameScenes cached(cached_screen.renderer.get(), font.get(), &cache);
                FrameScenes plain(plain_screen.renderer.get(), font.get(), nullptr);
                for (int step = 0; step < 5; ++step) {
                    cached.draw(screen, kind, step);
                    plain.draw(screen, kind, step);
                    SDL_RenderFlush(cached_screen.renderer.get());
                    SDL_RenderFlush(plain_screen.renderer.get());
                    const std::string difference =
                        first_difference(cached_screen.surface.get(), plain_screen.surface.get());
                    ASSERT_EQ(difference, "")
                        << screen << " " << test_support::frame_kind_name(kind) << " frame " << step
                        << " at " << width << "x" << height;
                }
            }
        }
        // The frames above went through the cache, not around it.
        EXPECT_GT(cache.text_bytes(), 0u);
        EXPECT_GT(cache.stamp_bytes(), 0u);
        EXPECT_TRUE(cache.has_layer());
    }
}

// A card whose place is no longer plain background (a name running over from the card before,
// something drawn under the grid) is drawn in full and still comes out the same.
TEST_F(DrawCacheTest, CardsOverDrawnGroundFallBackToFullDrawing) {
    ScreenPair screens(1280, 720);
    std::vector<PlatformRecord> platforms{
        {.id = "GB", .name = "Game Boy", .image = "gb.png"},
        {.id = "X",
         .name = "A Platform Whose Name Runs Far Over Both Of Its Neighbours",
         .image = "md.png"},
        {.id = "GBA", .name = "Game Boy Advance", .image = "gba.png"},
        {.id = "PS", .name = "PlayStation", .image = "ps.png"}};
    for (int frame = 0; frame < 3; ++frame) {
        const std::string difference =
            draw_platform_frame(screens, [&](PlatformsView& view, SDL_Renderer* renderer) {
                // A translucent band across the second row of cards, drawn before the grid.
                SDL_SetRenderDrawColor(renderer, 200, 40, 40, 90);
                view._fill_rect(0, 330, 1280, 40);
                view.render(0, frame, platforms, 0);
            });
        EXPECT_EQ(difference, "") << "frame " << frame;
    }
    EXPECT_GT(screens.cache.stamp_bytes(), 0u);
}

// A card whose face lies on plain background but whose shadow or glow reaches something drawn
// before it comes from its stamp where the ground is plain and is drawn, clipped, where it is
// not; a card whose face reaches it is drawn in full.
TEST_F(DrawCacheTest, CardsWhoseMarginsReachDrawnGroundAreStampedAroundIt) {
    ScreenPair screens(1280, 720);
    std::vector<PlatformRecord> platforms;
    for (int i = 0; i < 9; ++i)
        platforms.push_back({.id = std::to_string(i),
                             .name = "Platform " + std::to_string(i),
                             .image = i % 2 ? "md.png" : "gba.png"});
    const CardPosition second_row = grid_card_position(3);
    const int below_faces = second_row.y + Config::CARD_HEIGHT;
    for (int frame = 0; frame < 8; ++frame) {
        const std::string difference =
            draw_platform_frame(screens, [&](PlatformsView& view, SDL_Renderer* renderer) {
                // Translucent bands drawn before the grid: under the second row's shadows and
                // glow, then (every fourth frame) over its faces as well.
                SDL_SetRenderDrawColor(renderer, 200, 40, 40, 90);
                view._fill_rect(0, below_faces + frame % 3, 1280, 2);
                if (frame % 4 == 3) view._fill_rect(0, below_faces - 6, 1280, 3);
                view.render(0, 3 + frame % 3, platforms, 0);
            });
        ASSERT_EQ(difference, "") << "frame " << frame;
    }
    EXPECT_GT(screens.cache.stamp_bytes(), 0u);
}

// Guides over something drawn before them are kept with what lay under them: used again over the
// same pixels, drawn again over others, and within their bound.
TEST_F(DrawCacheTest, GuidesOverChangingGroundAreDrawnAgainWhenTheGroundChanges) {
    ScreenPair screens(1280, 720);
    const SDL_Color bands[] = {{60, 60, 70, 255},
                               {200, 40, 40, 120},
                               {60, 60, 70, 255},
                               {10, 200, 90, 255},
                               {200, 40, 40, 120}};
    for (int frame = 0; frame < 10; ++frame) {
        const std::string difference =
            draw_platform_frame(screens, [&](PlatformsView& view, SDL_Renderer* renderer) {
                const SDL_Color band = bands[frame % 5];
                SDL_SetRenderDrawColor(renderer, band.r, band.g, band.b, band.a);
                view._fill_rect(0, 640 + frame % 2, 1280, 50);
                view.render_control_guides({{"left", {"select.png", "back.png"}},
                                            {"right", {"previous-page.png", "next-page.png"}}});
            });
        ASSERT_EQ(difference, "") << "frame " << frame;
    }
    EXPECT_GT(screens.cache.screen_stamp_bytes(), 0u);
    EXPECT_LE(screens.cache.screen_stamp_bytes(), 2u << 20);
}

// A text drawn again on a solid fill is copied in as blended over that fill once: over faces of
// changing colours, not where something was drawn over the face before the text, nor for a text
// reaching off the face or past the screen's edge.
TEST_F(DrawCacheTest, TextsOnSolidFillsMatchPlainDrawingWhateverLiesUnderThem) {
    ScreenPair screens(640, 480);
    const SDL_Color faces[] = {{40, 40, 40, 255},  {60, 60, 60, 255}, {40, 40, 40, 255},
                               {90, 20, 140, 255}, {60, 60, 60, 255}, {40, 40, 40, 255}};
    for (int frame = 0; frame < 18; ++frame) {
        const std::string difference = draw_platform_frame(screens, [&](PlatformsView& view,
                                                                        SDL_Renderer* renderer) {
            const SDL_Color face = faces[frame % 6];
            SDL_SetRenderDrawColor(renderer, face.r, face.g, face.b, face.a);
            view._fill_rect(20, 100, 400, 60);
            view._fill_rect(500, 440, 200, 60);  // reaches past the screen's edge
            if (frame % 3 == 1) {
                // Something between the fill and the text, under part of the text.
                SDL_SetRenderDrawColor(renderer, 200, 30, 30, 90);
                view._fill_rect(60, 110, 30, 12);
            }
            if (frame % 3 == 2) {
                SDL_SetRenderDrawColor(renderer, 250, 250, 250, 255);
                view._fill_rect(150, 100, 2, 60);
            }
            view.render_text("Goodboy Galaxy (World)", 40, 110, Theme::TEXT_PRIMARY);
            view.render_text("Reaching off its face to the right", 300, 120, Theme::TEXT_SECONDARY);
            view.render_text("Off the screen", 560, 450, Theme::TEXT_PRIMARY);
        });
        ASSERT_EQ(difference, "") << "frame " << frame;
    }
}

// Outlines, opaque ones filled as their four edges, translucent or opaque, inside the screen, past
// each of its sides and around all of it, thin ones too: each border pixel as the renderer's lines
// leave it.
TEST_F(DrawCacheTest, OutlinesMatchPlainDrawingInsideAndPastEveryEdge) {
    ScreenPair screens(640, 480);
    const SDL_Rect outlines[] = {{10, 10, 50, 30},  {-5, 40, 30, 20},   {620, 60, 40, 20},
                                 {100, -8, 30, 20}, {200, 470, 30, 20}, {300, 300, 2, 2},
                                 {320, 300, 2, 7},  {340, 300, 9, 2},   {-3, -3, 650, 490}};
    struct Pen {
        SDL_BlendMode blend;
        SDL_Color colour;
    };
    const Pen pens[] = {{SDL_BLENDMODE_BLEND, {80, 80, 80, 100}},
                        {SDL_BLENDMODE_BLEND, {200, 40, 90, 255}},
                        {SDL_BLENDMODE_NONE, {10, 220, 30, 77}}};
    for (const Pen& pen : pens) {
        const std::string difference =
            draw_platform_frame(screens, [&](PlatformsView& view, SDL_Renderer* renderer) {
                // Grounds of two colours, so that what a blend lands on shows.
                SDL_SetRenderDrawColor(renderer, 40, 40, 40, 255);
                view._fill_rect(0, 0, 640, 240);
                SDL_SetRenderDrawColor(renderer, 150, 120, 30, 255);
                view._fill_rect(0, 240, 640, 240);
                SDL_SetRenderDrawBlendMode(renderer, pen.blend);
                SDL_SetRenderDrawColor(renderer, pen.colour.r, pen.colour.g, pen.colour.b,
                                       pen.colour.a);
                for (const SDL_Rect& outline : outlines) view._outline_rect(outline);
                SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
            });
        ASSERT_EQ(difference, "") << "alpha " << int(pen.colour.a) << " blend " << pen.blend;
    }
}

// A dialog box comes from one stamp with its lines; a line that scrolls is drawn over it, and an
// alert's text running past the box's sides keeps the box from being stamped.
TEST_F(DrawCacheTest, DialogBoxesMatchPlainDrawingWithScrollingAndOverlongLines) {
    for (auto [width, height] : {std::pair{640, 480}, std::pair{1280, 720}}) {
        Config::update_screen_size(width, height);
        FontPtr font = test_support::open_test_font();
        Screen cached_screen(width, height), plain_screen(width, height);
        DrawCache cache(cached_screen.renderer.get(), SDL_PIXELFORMAT_RGB888);
        cache.set_screen(cached_screen.surface.get());
        const std::string long_name(70, 'W');
        struct Views {
            test_support::FakeClock clock;
            TextureManager textures;
            ConfirmationDialog dialog;
            AlertDialog alert;
            Views(SDL_Renderer* renderer, TTF_Font* font, DrawCache* cache)
                : textures(renderer), dialog(renderer, font, clock), alert(renderer, font) {
                for (BaseView* view : std::initializer_list<BaseView*>{&dialog, &alert}) {
                    view->set_texture_manager(&textures);
                    view->set_draw_cache(cache);
                }
            }
            ~Views() { textures.cleanup(); }
        };
        Views cached_views(cached_screen.renderer.get(), font.get(), &cache);
        Views plain_views(plain_screen.renderer.get(), font.get(), nullptr);
        // 100 ms a frame: the long line holds for 2 s, then scrolls.
        for (int frame = 0; frame < 60; ++frame) {
            for (Screen* screen : {&cached_screen, &plain_screen}) {
                const bool cached = screen == &cached_screen;
                Views& views = cached ? cached_views : plain_views;
                SDL_Renderer* renderer = screen->renderer.get();
                views.clock.delay_ms(100);
                SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
                SDL_SetRenderDrawColor(renderer, Theme::BG_DARK.r, Theme::BG_DARK.g,
                                       Theme::BG_DARK.b, 255);
                if (cached) {
                    cache.begin_frame(Theme::BG_DARK);
                } else {
                    SDL_RenderClear(renderer);
                }
                views.dialog.render("Do you want to download?", frame % 3 == 0, {"Yes", "No"},
                                    {{long_name, Theme::TEXT_SECONDARY},
                                     {"Game Size: 8.0 MB", Theme::TEXT_SECONDARY}});
                if (frame >= 40) {
                    views.alert.render(
                        frame % 2 ? "Insufficient Disk Space" : long_name,
                        std::vector<ColoredLine>{{"Free Space: 1.2 MB", Theme::ERROR}});
                }
                if (cached) cache.end_frame();
                SDL_RenderFlush(renderer);
            }
            ASSERT_EQ(first_difference(cached_screen.surface.get(), plain_screen.surface.get()), "")
                << "frame " << frame << " at " << width << "x" << height;
        }
        EXPECT_GT(cache.stamp_bytes(), 0u);
    }
}

TEST_F(DrawCacheTest, KeepsWithinItsBoundsAndEmptiesOnClear) {
    Config::update_screen_size(1920, 1080);
    FontPtr font = test_support::open_test_font();
    Screen screen(1920, 1080);
    DrawCache cache(screen.renderer.get(), SDL_PIXELFORMAT_RGB888);
    std::string line(60, 'W');
    for (int i = 0; i < 400; ++i) {
        const DrawCache::Text* text =
            cache.text(font.get(), line + std::to_string(i), Theme::TEXT_PRIMARY);
        ASSERT_NE(text, nullptr);
        EXPECT_GT(text->width, 0);
    }
    EXPECT_LE(cache.text_bytes(), DrawCache::MAX_TEXT_BYTES);
    EXPECT_GT(cache.text_bytes(), DrawCache::MAX_TEXT_BYTES / 2);

    cache.begin_frame(Theme::BG_DARK);
    for (int i = 0; i < 40; ++i) {
        EXPECT_TRUE(cache.stamp("block " + std::to_string(i), SDL_Rect{0, 0, 800, 600}, [&] {
            SDL_SetRenderDrawColor(screen.renderer.get(), 10, 20, 30, 255);
            SDL_Rect all{0, 0, 800, 600};
            SDL_RenderFillRect(screen.renderer.get(), &all);
        }));
    }
    // The area is covered now: nothing may be stamped over it any more.
    EXPECT_FALSE(cache.plain_under(SDL_Rect{700, 500, 10, 10}));
    EXPECT_TRUE(cache.plain_under(SDL_Rect{800, 600, 10, 10}));
    cache.end_frame();
    EXPECT_FALSE(cache.plain_under(SDL_Rect{800, 600, 10, 10}));
    EXPECT_LE(cache.stamp_bytes(), DrawCache::MAX_STAMP_BYTES);

    cache.clear();
    EXPECT_EQ(cache.text_bytes(), 0u);
    EXPECT_EQ(cache.stamp_bytes(), 0u);
}

// Over a kept layer a stamp is made only for what is asked for at the same place two frames
// running and only where nothing else was drawn this frame; those stamps stay within their own
// bound and go with the layer.
TEST_F(DrawCacheTest, StampsOverTheLayerAreMadeOnSecondSightAndGoWithTheLayer) {
    Config::update_screen_size(1280, 720);
    Screen screen(1280, 720);
    DrawCache cache(screen.renderer.get(), SDL_PIXELFORMAT_RGB888);
    SDL_Renderer* renderer = screen.renderer.get();
    auto fill = [&](SDL_Rect area, Uint8 shade) {
        SDL_SetRenderDrawColor(renderer, shade, shade, shade, 255);
        SDL_RenderFillRect(renderer, &area);
    };
    int drawn = 0;
    // One frame over the layer of the given key; what stamp_over_layer answered.
    auto frame = [&](const std::string& layer, const std::string& key, SDL_Rect area,
                     bool draw_there_first = false) {
        cache.begin_frame(Theme::BG_DARK);
        EXPECT_TRUE(cache.layer(layer, [&] { fill({0, 0, 1280, 720}, 40); }));
        if (draw_there_first) {
            cache.note_drawn(area, true);
            fill(area, 90);
        }
        const bool stamped = cache.stamp_over_layer(key, area, [&] {
            ++drawn;
            fill(area, 200);
        });
        cache.end_frame();
        return stamped;
    };
    const SDL_Rect place{100, 100, 300, 40};
    EXPECT_FALSE(frame("L", "status", place));  // the layer is not kept yet
    EXPECT_FALSE(frame("L", "status", place));  // first seen over the kept layer
    EXPECT_TRUE(frame("L", "status", place));
    EXPECT_EQ(drawn, 1);
    EXPECT_TRUE(frame("L", "status", place));
    EXPECT_EQ(drawn, 1);
    EXPECT_FALSE(frame("L", "status", place, true));  // something else lies there this frame
    EXPECT_FALSE(frame("L", "status", SDL_Rect{101, 100, 300, 40}));  // another place

    const SDL_Rect big{0, 200, 600, 300};  // 720,000 bytes each
    for (int i = 0; i < 8; ++i) {
        const std::string key = "figure " + std::to_string(i);
        EXPECT_FALSE(frame("L", key, big));
        EXPECT_TRUE(frame("L", key, big));
    }
    EXPECT_LE(cache.stamp_bytes(), DrawCache::MAX_STAMP_OVER_LAYER_BYTES);
    EXPECT_GT(cache.stamp_bytes(), 0u);

    // A new layer: the stamps over the old one are gone.
    frame("M", "status", place);
    frame("M", "status", place);
    EXPECT_EQ(cache.stamp_bytes(), 0u);
}

}  // namespace
