// The shared drawing primitives: cards, text placement, guide images and their layout.
#include "ui/base_view.h"

#include <gtest/gtest.h>

#include "base/config.h"
#include "test_support.h"
#include "ui/canvas.h"
#include "ui/texture_manager.h"

using namespace test_support;

namespace {

// Draws views into an off-screen canvas and checks single pixels, or the bounding box of
// everything that differs from the background, against the expected layout. Most tests build a
// Scene, which joins canvas, font, texture manager and view, draw one thing and then query the
// canvas. Clearing between drawings keeps earlier pixels out of later checks. The screen size
// lives in Config and is shared by all tests, so each test that depends on it sets it first,
// directly or through a canvas. The outline test instead compares a window's renderer with a plain
// one.
struct Scene {
    // Must stay the first member: its constructor starts SDL and sets the screen size, and the
    // texture manager and view are built from its renderer. Members are destroyed in reverse
    // order, so the renderer also outlives them.
    Canvas canvas;
    FontPtr font;
    TextureManager textures;
    BaseView view;
    Scene(int width, int height)
        : canvas(width, height),
          font(open_test_font()),
          textures(canvas.renderer()),
          view(canvas.renderer(), font.get()) {
        view.set_texture_manager(&textures);
        canvas.clear(Theme::BG_DARK);
    }
};

const Rgba BG = rgba(Theme::BG_DARK);

}  // namespace

// The offsets grow with the screen: 1920 x 1080 is one and a half times 1280 x 720, which turns 4
// and 2 into 6 and 3.
struct CardCase {
    int width, height;
    int shadow, glow;  // expected offsets at this size
};

class CardAtSize : public ::testing::TestWithParam<CardCase> {};

TEST_P(CardAtSize, FaceBorderShadowAndGlowLieWhereTheScaleSays) {
    const CardCase c = GetParam();
    Scene scene(c.width, c.height);
    // The card covers columns 100 to 299 and rows 100 to 199, so x + w - 1 is its last column and
    // x + w the first one outside.
    const int x = 100, y = 100, w = 200, h = 100;

    scene.view.render_card(x, y, w, h, false);
    Canvas& px = scene.canvas;
    EXPECT_EQ(px.pixel(x, y), rgba(Theme::CARD_BORDER));
    EXPECT_EQ(px.pixel(x + w - 1, y + h - 1), rgba(Theme::CARD_BORDER));
    EXPECT_EQ(px.pixel(x + 10, y + 10), rgba(Theme::CARD_BG));
    // Black at alpha 60 keeps 195/255 of the background: a channel of 51 would become 39. The
    // tolerance of 1 below allows for different rounding in the blend.
    const Rgba shadow = blend(BG, {0, 0, 0}, 60);
    // With an offset of 4 this is pixel (303, 203), the shadow's last corner; column 304 must be
    // background again.
    EXPECT_TRUE(near(px.pixel(x + w + c.shadow - 1, y + h + c.shadow - 1), shadow, 1));
    EXPECT_EQ(px.pixel(x + w + c.shadow, y + 50), BG);
    // At offset 4 this is (300, 103): just right of the card, but one row above the shadow's first
    // row, 104.
    EXPECT_EQ(px.pixel(x + w - 1 + 1, y + c.shadow - 1), BG) << "shadow starts only at the offset";

    px.clear(Theme::BG_DARK);
    scene.view.render_card(x, y, w, h, true);
    const Rgba glow = rgba(Theme::GLOW_COLOR);
    EXPECT_TRUE(near(px.pixel(x + 10, y + 10), blend(rgba(Theme::CARD_SELECTED), glow, 30), 1));
    // Sampled on the left, where no shadow falls, so the glow lies on bare background. With a glow
    // of 2 it reaches column 98, and 97 stays untouched.
    EXPECT_TRUE(near(px.pixel(x - c.glow, y + 50), blend(BG, glow, 30), 1))
        << "glow reaches g beyond the edge";
    EXPECT_EQ(px.pixel(x - c.glow - 1, y + 50), BG);
    EXPECT_TRUE(near(px.pixel(x, y), blend(rgba(Theme::CARD_BORDER), glow, 30), 1))
        << "glow veils the border";
}

INSTANTIATE_TEST_SUITE_P(Sizes, CardAtSize,
                         ::testing::Values(CardCase{1280, 720, 4, 2}, CardCase{1920, 1080, 6, 3},
                                           CardCase{640, 480, 2, 1}));

TEST(BaseViewText, CentredTextMovesOnlyHorizontallyAndEmptyTextMakesNothing) {
    Scene scene(1280, 720);
    TextTexture made = scene.view.create_text_texture("Page 1 of 3", Theme::TEXT_PRIMARY);
    ASSERT_TRUE(made.texture);
    scene.view.render_text("Page 1 of 3", 640, 300, Theme::TEXT_PRIMARY, true);
    Box box = scene.canvas.ink({0, 250, 1280, 120}, BG);
    ASSERT_FALSE(box.empty());
    // The texture's box starts at 640 - width div 2; glyph ink lies within it, close to its edges.
    EXPECT_GE(box.left, 640 - made.width / 2);
    EXPECT_LE(box.left, 640 - made.width / 2 + 4);
    EXPECT_LE(box.right, 640 - made.width / 2 + made.width);
    EXPECT_GE(box.top, 300);
    EXPECT_LT(box.bottom, 300 + made.height);

    TextTexture nothing = scene.view.create_text_texture("");
    EXPECT_FALSE(nothing.texture);
    EXPECT_EQ(nothing.width, 0);
    EXPECT_EQ(nothing.height, 0);
}

TEST(BaseViewText, LettersBeyondAsciiAreOneGlyphEach) {
    Scene scene(1280, 720);
    // Read as Latin-1 the two bytes of é would become two glyphs and nearly double the width.
    int plain = scene.view.create_text_texture("e").width;
    int accented = scene.view.create_text_texture("\xC3\xA9").width;
    EXPECT_GT(accented, 0);
    EXPECT_EQ(accented, plain);
}

// Built without Scene, because Scene always installs a texture manager. Drawing text must then
// leave the canvas untouched.
TEST(BaseViewText, NoTextureManagerNoText) {
    Canvas canvas(1280, 720);
    FontPtr font = open_test_font();
    BaseView view(canvas.renderer(), font.get());
    canvas.clear(Theme::BG_DARK);
    view.render_text("Platforms", 640, 40, Theme::TEXT_PRIMARY, true);
    EXPECT_TRUE(canvas.ink({0, 0, 1280, 120}, BG).empty());
}

TEST(BaseViewText, PageLineAndDownloadCountSitWhereTheLayoutSays) {
    Scene scene(1280, 720);
    scene.view._render_page_navigation(0, 3, std::string("Results for: zel"));
    // This strip starts at row 675 and the one for the search line ends at row 674, so each text
    // is measured without the other.
    Box page = scene.canvas.ink({0, 675, 1280, 45}, BG);
    ASSERT_FALSE(page.empty());
    // The ink is not exactly centred even when the texture is, because glyphs have uneven space at
    // their sides.
    EXPECT_NEAR(page.center_x(), 640, 3);
    EXPECT_GE(page.top, 680);
    Box search = scene.canvas.ink({0, 645, 1280, 30}, BG);
    ASSERT_FALSE(search.empty());
    EXPECT_GE(search.top, 650);

    scene.view._render_active_download_count(3);
    // Only the top right part is searched. The ink must end between columns 1255 and 1260, about
    // 20 pixels from the screen's edge.
    Box count = scene.canvas.ink({640, 0, 640, 80}, BG);
    ASSERT_FALSE(count.empty());
    EXPECT_LE(count.right, 1260);
    EXPECT_GE(count.right, 1255);
    EXPECT_GE(count.top, 20);
    EXPECT_TRUE(scene.canvas.contains(count, rgba(Theme::TEXT_HIGHLIGHT)))
        << "drawn in the highlight colour";
}

TEST(BaseViewGuides, FitIntoTheControlSquare) {
    // No canvas is made in this test, so the screen size is set directly.
    Config::update_screen_size(1280, 720);
    struct {
        int w, h;
        // Width, height and the downward shift that centres the picture in the 75-pixel square.
        // 150 x 60 halves to 75 x 30, and (75 - 30) / 2 gives 22; 300 x 75 gives a height of
        // 18.75, cut to 18, and a shift of 28.
        RenderDimensions want;
    } cases[] = {{150, 60, {75, 30, 22}},
                 {50, 100, {37, 75, 0}},
                 {75, 75, {75, 75, 0}},
                 {300, 75, {75, 18, 28}}};
    for (const auto& c : cases) {
        RenderDimensions got = BaseView::_calculate_render_dimensions(c.w, c.h);
        EXPECT_EQ(got.width, c.want.width) << c.w << "x" << c.h;
        EXPECT_EQ(got.height, c.want.height) << c.w << "x" << c.h;
        EXPECT_EQ(got.offset, c.want.offset) << c.w << "x" << c.h;
    }
}

TEST(BaseViewGuides, LeftGroupFromTheLeftRightGroupEndsAtTheRightEdge) {
    TempDir dir;
    Scene scene(1280, 720);
    // Set after the Scene, whose canvas loads the build configuration, and before the first guide
    // is drawn.
    Config::IMAGES_CONTROLS_DIR = dir.path() / "controls";
    // Six different colours, so a guide drawn in another's place is noticed.
    const SDL_Color colors[] = {{200, 0, 0, 255},   {0, 200, 0, 255},   {0, 0, 200, 255},
                                {200, 200, 0, 255}, {0, 200, 200, 255}, {200, 0, 200, 255}};
    const char* names[] = {"grid-controls.png", "select.png",        "back.png",
                           "downloads.png",     "previous-page.png", "next-page.png"};
    for (int i = 0; i < 6; ++i)
        write_png(Config::IMAGES_CONTROLS_DIR / names[i], 100, 100, colors[i]);
    write_png(Config::IMAGES_CONTROLS_DIR / "wide.png", 150, 60, {255, 255, 255, 255});

    scene.view.render_control_guides(
        {{"left", {names[0], names[1], names[2], names[3]}}, {"right", {names[4], names[5]}}});
    // The left group starts at 80 and steps by 80: a 75-pixel square and a gap of 5. The right
    // group is placed from its end, 1280 - 80 = 1200, so its squares start at 1125 and 1045. The
    // rows run from 660 to 719, the last on the screen.
    const int xs[] = {80, 160, 240, 320, 1045, 1125};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(scene.canvas.pixel(xs[i], 660), rgba(colors[i])) << names[i];
        EXPECT_EQ(scene.canvas.pixel(xs[i] + 74, 719), rgba(colors[i])) << names[i];
        EXPECT_NE(scene.canvas.pixel(xs[i] + 75, 660), rgba(colors[i])) << names[i];
    }
    EXPECT_EQ(scene.canvas.pixel(1199, 700), rgba(colors[5]));
    EXPECT_EQ(scene.canvas.pixel(1200, 700), BG);

    scene.canvas.clear(Theme::BG_DARK);
    scene.view._render_control_image("wide.png", 500, 600);
    Box wide = scene.canvas.ink({400, 550, 300, 170}, BG);
    // The 150 x 60 picture shrinks to 75 x 30 and moves down 22, so it covers columns 500 to 574
    // and rows 622 to 651, both ends included.
    EXPECT_EQ(wide.left, 500);
    EXPECT_EQ(wide.right, 574);
    EXPECT_EQ(wide.top, 622);
    EXPECT_EQ(wide.bottom, 651);

    scene.canvas.clear(Theme::BG_DARK);
    scene.view._render_control_image("missing.png", 500, 600);
    EXPECT_TRUE(scene.canvas.ink({400, 550, 300, 170}, BG).empty());
}

// Outlines drawn as four sides by the view's fills (the blending loop on a window's renderer) are
// SDL's own rectangle outlines, blended or not, clipped or not.
TEST(BaseViewOutline, IsSdlsRectangleOutline) {
    WindowAndPlain two(90, 60);
    SDL_Renderer* on_window = two.on_window.get();
    SDL_Renderer* on_plain = two.on_plain.get();
    BaseView view(on_window, nullptr);

    const SDL_Color colours[] = {{80, 80, 80, 100}, {255, 170, 0, 255}, {9, 200, 90, 1}};
    // The first clip is the whole surface. The second, columns 20 to 50 and rows 12 to 20, lies
    // inside the outline and touches none of its sides, so no side may show there.
    const SDL_Rect clips[] = {{0, 0, 90, 60}, {20, 12, 31, 9}};
    const SDL_Rect outline{7, 5, 61, 40};
    for (const SDL_Color& colour : colours) {
        for (const SDL_Rect& clip : clips) {
            SCOPED_TRACE("alpha " + std::to_string(colour.a) + ", clip " + std::to_string(clip.w));
            // Both renderers get the same background, clip, blend mode and colour for each case,
            // so any difference comes from the outline alone.
            for (SDL_Renderer* renderer : {on_window, on_plain}) {
                SDL_RenderSetClipRect(renderer, nullptr);
                SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
                SDL_SetRenderDrawColor(renderer, 30, 140, 220, 255);
                SDL_RenderClear(renderer);
                SDL_RenderSetClipRect(renderer, &clip);
                SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
                SDL_SetRenderDrawColor(renderer, colour.r, colour.g, colour.b, colour.a);
            }
            // Receives only the rectangle; colour and blending come from the state set on the
            // window's renderer above.
            view._outline_rect(outline);
            SDL_RenderDrawRect(on_plain, &outline);
            SDL_RenderFlush(on_window);
            SDL_RenderFlush(on_plain);
            EXPECT_EQ(two.differences(), 0);
        }
    }
}
