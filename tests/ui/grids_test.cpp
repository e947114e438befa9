// The platforms and sources grids: paging, selection, empty lists and broken rows.
#include <gtest/gtest.h>

#include "base/config.h"
#include "test_support.h"
#include "ui/canvas.h"
#include "ui/platforms_view.h"
#include "ui/sources_view.h"
#include "ui/text_cache.h"
#include "ui/texture_manager.h"

using namespace test_support;

namespace {

// Canvases are cleared to this colour, so a pixel that still equals it was not drawn on.
const Rgba BG = rgba(Theme::BG_DARK);
const SDL_Color PICTURE{220, 40, 40, 255};
// Left and top edges of the cards at 1280 x 720. Cards are 250 x 180 with gaps of 10, so a row is
// 3 * 250 + 2 * 10 = 770 wide and starts at (1280 - 770) / 2 = 255; columns step by 260 and rows
// by 190.
const int XS[] = {255, 515, 775};
const int YS[] = {100, 290, 480};

// Every record names the same picture, so one file on disk serves all the cards.
std::vector<PlatformRecord> platforms(int count) {
    std::vector<PlatformRecord> list;
    for (int i = 0; i < count; ++i) {
        list.push_back({.id = "P" + std::to_string(i),
                        .name = "Platform " + std::to_string(i),
                        .image = "p.png"});
    }
    return list;
}

std::vector<SourceRecord> sources(int count) {
    std::vector<SourceRecord> list;
    for (int i = 0; i < count; ++i) {
        list.push_back({.id = i, .source_name = "Source " + std::to_string(i)});
    }
    return list;
}

// Works for any view built from a renderer and a font alone. The canvas is declared before the
// texture manager and the view because both are constructed with its renderer.
template <typename View>
struct Scene {
    TempDir dir;
    Canvas canvas;
    FontPtr font;
    TextureManager textures;
    View view;
    explicit Scene(int width = 1280, int height = 720)
        : canvas(width, height),
          font(open_test_font()),
          textures(canvas.renderer()),
          view(canvas.renderer(), font.get()) {
        // Set in the body, after the canvas member exists, because creating a canvas resets these
        // folders. Nothing is written to the controls folder.
        Config::IMAGES_CONSOLES_DIR = dir.path() / "consoles";
        Config::IMAGES_CONTROLS_DIR = dir.path() / "controls";
        write_png(Config::IMAGES_CONSOLES_DIR / "p.png", 64, 32, PICTURE);
        view.set_texture_manager(&textures);
        canvas.clear(Theme::BG_DARK);
    }
    // A card's face shows in its lower-left corner, below the picture and beside the name.
    Rgba face(int column, int row) { return canvas.pixel(XS[column] + 5, YS[row] + 170); }
    // The strip along the bottom edge, tall enough for the page line at the base size only.
    Box page_line() { return canvas.ink({0, 675, 1280, 45}, BG); }
};

}  // namespace

// Nine cards fill page 0 and leave one for page 1, which covers a full page, a partly filled one,
// and a selection that lies on a page not being shown.
TEST(PlatformsView, TenPlatformsMakeTwoPages) {
    Scene<PlatformsView> scene;
    scene.view.render(0, 0, platforms(10));
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            bool first = row == 0 && column == 0;
            EXPECT_TRUE(near(scene.face(column, row),
                             first ? blend(rgba(Theme::CARD_SELECTED), rgba(Theme::GLOW_COLOR), 30)
                                   : rgba(Theme::CARD_BG),
                             1))
                << column << "," << row;
            // The picture fills the top of the card less its 20-pixel margin, stretched.
            EXPECT_EQ(scene.canvas.pixel(XS[column] + 20, YS[row] + 20), rgba(PICTURE));
            // The picture is 250 - 2 * 20 = 210 wide and 80 high, so 20 + 210 - 1 = 229 and 20 +
            // 80 - 1 = 99 are its last column and row. The next check looks one pixel further out
            // on the diagonal.
            EXPECT_EQ(scene.canvas.pixel(XS[column] + 229, YS[row] + 99), rgba(PICTURE));
            EXPECT_NE(scene.canvas.pixel(XS[column] + 230, YS[row] + 100), rgba(PICTURE));
            // The name below the picture, centred on the card.
            Box name = scene.canvas.ink(
                {XS[column] + 20, YS[row] + 150, 210, 29},
                first ? blend(rgba(Theme::CARD_SELECTED), rgba(Theme::GLOW_COLOR), 30)
                      : rgba(Theme::CARD_BG));
            ASSERT_FALSE(name.empty());
            EXPECT_NEAR(name.center_x(), XS[column] + 125, 3);
        }
    }
    EXPECT_FALSE(scene.page_line().empty());
    Box title = scene.canvas.ink({0, 30, 1280, 50}, BG);
    EXPECT_NEAR(title.center_x(), 640, 3);

    // Rendering does not clear the canvas. Without this, the cards of page 0 would still be there
    // where page 1 must be empty.
    scene.canvas.clear(Theme::BG_DARK);
    scene.view.render(1, 9, platforms(10));
    EXPECT_TRUE(
        near(scene.face(0, 0), blend(rgba(Theme::CARD_SELECTED), rgba(Theme::GLOW_COLOR), 30), 1))
        << "selection 9 is the first card of page 1";
    EXPECT_EQ(scene.face(1, 0), BG);
    EXPECT_EQ(scene.face(0, 1), BG);

    // The selection stays at 9 while page 0 is shown, so no card may be highlighted. In particular
    // it must not wrap round to the first card.
    scene.canvas.clear(Theme::BG_DARK);
    scene.view.render(0, 9, platforms(10));
    for (int column = 0; column < 3; ++column)
        EXPECT_EQ(scene.face(column, 0), rgba(Theme::CARD_BG));
}

TEST(PlatformsView, PageBeyondTheListDrawsOnlyThePageLine) {
    Scene<PlatformsView> scene;
    // Page 2 would begin at index 2 * 9 = 18, past the ten records.
    scene.view.render(2, 0, platforms(10));
    EXPECT_EQ(scene.face(0, 0), BG);
    EXPECT_FALSE(scene.page_line().empty());
}

TEST(PlatformsView, EmptyListShowsItsMessageAndNoPageLine) {
    Scene<PlatformsView> scene;
    scene.view.render(0, 0, {});
    Box message = scene.canvas.ink({0, 355, 1280, 50}, BG);
    ASSERT_FALSE(message.empty());
    EXPECT_GE(message.top, 360);
    EXPECT_NEAR(message.center_x(), 640, 3);
    EXPECT_TRUE(scene.page_line().empty());
}

TEST(PlatformsView, ActiveDownloadCountOnlyWhenNotZero) {
    Scene<PlatformsView> scene;
    scene.view.render(0, 0, platforms(1), 0);
    EXPECT_TRUE(scene.canvas.ink({900, 0, 380, 80}, BG).empty());
    // Drawn over the first render without clearing. That one left the corner empty, so the ink
    // found now can only come from the count.
    scene.view.render(0, 0, platforms(1), 3);
    Box count = scene.canvas.ink({900, 0, 380, 80}, BG);
    ASSERT_FALSE(count.empty());
    EXPECT_LE(count.right, 1260);
}

TEST(PlatformsView, FillsTheSameGridAtOtherSizes) {
    Scene<PlatformsView> scene(1920, 1080);
    // Selection -1 matches no card, so every face has the plain colour.
    scene.view.render(0, -1, platforms(9));
    // s = 1.5: cards 375 x 270, gap 15, grid 1155 wide from x 382, top 150.
    EXPECT_EQ(scene.canvas.pixel(382 + 5, 150 + 265), rgba(Theme::CARD_BG));
    // The lower right pixel of the ninth card: columns step by 375 + 15 = 390 and rows by 270 + 15
    // = 285, and 374 and 269 are the last offsets inside a card.
    EXPECT_EQ(scene.canvas.pixel(382 + 2 * 390 + 374, 150 + 2 * 285 + 269),
              rgba(Theme::CARD_BORDER));
    // The margin of 20 grows to 20 * 1.5 = 30, so the picture begins exactly there and not one
    // pixel earlier.
    EXPECT_EQ(scene.canvas.pixel(382 + 30, 150 + 30), rgba(PICTURE));
    EXPECT_NE(scene.canvas.pixel(382 + 29, 150 + 30), rgba(PICTURE));
}

TEST(PlatformsView, ConsolePicturesKeptAtTheirCardSizeDrawAsTheWholePictures) {
    Canvas whole(1280, 720);  // first: a canvas sets the configuration's folders afresh
    Scene<PlatformsView> scene;
    const std::string picture = (Config::IMAGES_CONSOLES_DIR / "p.png").string();
    // Replaces the plain picture written by the scene's constructor. It has to happen before the
    // first render, which loads the file. At 420 x 160 it is exactly twice the 210 x 80 drawn on a
    // card.
    write_noise_picture(picture, 420, 160, PictureKind::SOFT_EDGED_PNG);
    scene.view.render(0, 1, platforms(4));

    // The same grid from a cache that holds the picture whole, as it held every picture.
    whole.clear(Theme::BG_DARK);
    TextureManager textures(whole.renderer());
    PlatformsView view(whole.renderer(), scene.font.get());
    view.set_texture_manager(&textures);
    // Asked for without a draw size and before the render, so that the view finds the whole
    // picture already in this cache.
    ASSERT_NE(textures.get_texture(picture), nullptr);
    view.render(0, 1, platforms(4));

    EXPECT_EQ(scene.canvas.differences(whole), 0);
    // Two grids that both lack the picture would also match, so this makes sure there is one on
    // the selected card.
    EXPECT_NE(scene.canvas.pixel(XS[1] + 40, YS[0] + 40), rgba(Theme::CARD_SELECTED))
        << "the picture is drawn";
    int w = 0, h = 0;
    SDL_QueryTexture(scene.textures.get_texture(picture, DrawSize{210, 80}), nullptr, nullptr, &w,
                     &h);
    EXPECT_EQ(w, 210);
    EXPECT_LE(h, 81);
}

TEST(SourcesView, SelectedCardIsLighterWithAFixedShadow) {
    Scene<SourcesView> scene(1920, 1080);
    scene.view.render(0, 1, sources(3));
    const int x = 382, y = 150, w = 375, h = 270;
    EXPECT_EQ(scene.canvas.pixel(x + 5, y + 5), (Rgba{40, 40, 40, 255}));
    // Left edge of the second card, the selected one: 382 + 375 + 15 = 772.
    const int x1 = x + w + 15;
    EXPECT_EQ(scene.canvas.pixel(x1 + 5, y + 5), (Rgba{60, 60, 60, 255}));
    EXPECT_TRUE(near(scene.canvas.pixel(x1 + w + 3, y + h + 3), blend(BG, {0, 0, 0}, 100), 1));
    EXPECT_EQ(scene.canvas.pixel(x1 + w + 4, y + 50), BG)
        << "the shadow stays 4 pixels at every size";
    EXPECT_EQ(scene.canvas.pixel(x + w + 3, y + h + 3), BG) << "unselected cards have no shadow";

    // The area starts two pixels above the card's middle, so a name placed slightly too high is
    // caught by the check on its top instead of being cut off.
    Box name = scene.canvas.ink({x1 + 1, y + h / 2 - 2, w - 2, 60}, {60, 60, 60});
    ASSERT_FALSE(name.empty());
    EXPECT_GE(name.top, y + h / 2);
    EXPECT_NEAR(name.center_x(), x1 + w / 2, 3);
    EXPECT_TRUE(scene.canvas.contains(name, rgba(Theme::TEXT_PRIMARY)));
}

// Unlike the platforms grid, this one keeps its page line when the list is empty.
TEST(SourcesView, EmptyListShowsPageOneOfZeroAndItsMessage) {
    Scene<SourcesView> scene;
    scene.view.render(0, 0, {});
    EXPECT_FALSE(scene.page_line().empty());
    EXPECT_FALSE(scene.canvas.ink({0, 355, 1280, 50}, BG).empty());
    EXPECT_EQ(scene.face(0, 0), BG);
}

// On a window's software renderer the texts, soft-edged pictures and blended fills go through
// loops of our own; the page they draw is, pixel for pixel, the one SDL draws on a plain surface
// of the window's format.
TEST(PlatformsView, APageDrawnByOurLoopsIsThePageSdlDraws) {
    ensure_sdl();
    TempDir dir;
    Config::IMAGES_CONSOLES_DIR = dir.path() / "consoles";
    Config::IMAGES_CONTROLS_DIR = dir.path() / "controls";
    std::filesystem::create_directories(Config::IMAGES_CONSOLES_DIR);
    write_noise_picture(Config::IMAGES_CONSOLES_DIR / "p.png", 420, 160,
                        PictureKind::SOFT_EDGED_PNG, 9);
    // No Canvas is made in this test, so the layout size has to be set by hand before the views
    // are built.
    Config::update_screen_size(1280, 720);
    FontPtr font = open_test_font();

    WindowAndPlain two(1280, 720);

    // Draws the same page on either renderer. Each call has its own texture manager and text
    // cache, because an SDL texture can only be used with the renderer that created it.
    auto draw = [&](SDL_Renderer* renderer) {
        TextureManager textures(renderer);
        TextCache texts;
        PlatformsView view(renderer, font.get());
        view.set_texture_manager(&textures);
        view.set_text_cache(&texts);
        SDL_SetRenderDrawColor(renderer, 20, 20, 20, 255);
        SDL_RenderClear(renderer);
        view.render(0, 4, platforms(10));
        // SDL may batch drawing commands; flushing carries them out, so the pixels are in place
        // before the two pages are compared.
        SDL_RenderFlush(renderer);
        return textures.get_picture("p.png", DrawSize{210, 140});
    };
    // The manager that supplied the picture is gone once draw returns, so the checks only ask
    // which of pixels and texture was set. They show that the two pages took different paths;
    // otherwise equal pixels would prove nothing.
    const KeptPicture by_loops = draw(two.on_window.get());
    const KeptPicture by_sdl = draw(two.on_plain.get());
    EXPECT_TRUE(by_loops.pixels != nullptr && !by_loops.texture) << "the loop drew the pictures";
    EXPECT_TRUE(by_sdl.texture != nullptr);

    EXPECT_EQ(two.differences(), 0);
}
