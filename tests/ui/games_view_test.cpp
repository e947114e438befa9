// The games list: rows and panel geometry, the picture square, cut and scrolling names, the
// marquee's timing, empty pages and broken records.
#include "ui/games_view.h"

#include <gtest/gtest.h>

#include "base/config.h"
#include "base/logger.h"
#include "test_support.h"
#include "ui/canvas.h"
#include "ui/games_layout.h"
#include "ui/texture_manager.h"

using namespace test_support;

namespace {

const Rgba BG = rgba(Theme::BG_DARK);
const Rgba ROW{40, 40, 40, 255};
const Rgba SELECTED_ROW{60, 60, 60, 255};
const Rgba FRAME{45, 45, 45, 255};
const Rgba SQUARE{30, 30, 30, 255};
const SDL_Color PICTURE{220, 40, 40, 255};
const SDL_Color DEFAULT_PICTURE{40, 200, 60, 255};

// Base size: list from x 155, rows 40 high and 52 apart from y 120, names from x 175 with 410
// pixels of room; the picture square 400 wide at (725, 174) in a frame 20 wider on each side.
constexpr int LIST_X = 155, LIST_W = 450, ROW_H = 40, ROW_STEP = 52, LIST_Y = 120;
constexpr int NAME_X = 175, ROOM = 410;
constexpr int IMAGE_X = 725, IMAGE_Y = 174, IMAGE = 400;

int row_top(int i) {
    return LIST_Y + ROW_STEP * i;
}

GameRecord game(int id, const std::string& name, const std::string& image_url = "") {
    return {.id = id,
            .name = name,
            .image_url = image_url,
            .source_name = "Archive",
            .platform_name = "PlayStation"};
}

std::vector<GameRecord> games(int count) {
    std::vector<GameRecord> list;
    for (int i = 0; i < count; ++i) list.push_back(game(i, "Game " + std::to_string(i)));
    return list;
}

struct Scene {
    TempDir dir;
    Canvas canvas;
    FontPtr font;
    FakeClock clock;
    TextureManager textures;
    GamesView view;
    explicit Scene(int width = 1280, int height = 720)
        : canvas(width, height),
          font(open_test_font()),
          // Remote pictures never arrive.
          textures(canvas.renderer(),
                   [](const std::string&, const CancelTokenPtr&) {
                       return std::optional<std::filesystem::path>{};
                   }),
          view(canvas.renderer(), font.get(), clock) {
        setup_logger(dir / "test.log");
        // Guide pictures that leave no mark, so that they neither hide nor fake the page line.
        Config::IMAGES_CONTROLS_DIR = dir / "controls";
        for (const char* guide :
             {"list-controls.png", "select.png", "back.png", "search.png", "downloads.png",
              "sources.png", "previous-page.png", "next-page.png"}) {
            write_png(Config::IMAGES_CONTROLS_DIR / guide, 8, 8, SDL_Color{0, 0, 0, 0});
        }
        Config::DEFAULT_IMAGE_PATH = dir / "default.png";
        write_png(dir / "cover.png", 64, 32, PICTURE);
        write_png(Config::DEFAULT_IMAGE_PATH, 16, 16, DEFAULT_PICTURE);
        view.set_texture_manager(&textures);
        canvas.clear(Theme::BG_DARK);
    }
    std::string cover() const { return (dir / "cover.png").string(); }
    std::string log() const { return read_file(dir / "test.log"); }
    // A point inside row i, right of any name.
    Rgba row_face(int i) { return canvas.pixel(LIST_X + LIST_W - 10, row_top(i) + 20); }
    Box name_ink(int i, Rgba face) {
        return canvas.ink({LIST_X + 1, row_top(i) + 1, LIST_W - 2, ROW_H - 2}, face);
    }
    // What render_text alone draws, for comparing lines of text pixel by pixel.
    bool same_text(const std::string& text, int x, int y, SDL_Color colour, SDL_Rect region) {
        Canvas reference(canvas_width(), canvas_height());
        reference.clear(Theme::BG_DARK);
        GamesView other(reference.renderer(), font.get(), clock);
        other.set_texture_manager(&textures);
        other.render_text(text, x, y, colour, true);
        for (int py = region.y; py < region.y + region.h; ++py) {
            for (int px = region.x; px < region.x + region.w; ++px) {
                if (reference.pixel(px, py) != canvas.pixel(px, py)) return false;
            }
        }
        return true;
    }
    int canvas_width() const { return Config::SCREEN_WIDTH; }
    int canvas_height() const { return Config::SCREEN_HEIGHT; }
};

// A name whose text texture is exactly target pixels wide, ending in tall capitals so that its
// last pixels are told apart from a "...".
std::string name_of_width(GamesView& view, TTF_Font* font, int target) {
    for (int wide = 0; wide < 30; ++wide) {
        for (int narrow = 0; narrow < 40; ++narrow) {
            std::string name = std::string(wide, 'W') + std::string(narrow, 'l') + "HH";
            int w = 0, h = 0;
            TTF_SizeUTF8(font, name.c_str(), &w, &h);
            if (w != target) continue;
            if (view.create_text_texture(name).width == target) return name;
        }
    }
    ADD_FAILURE() << "no name of width " << target;
    return "";
}

}  // namespace

TEST(GamesLayout, BaseSizeAndFullHd) {
    Canvas base(1280, 720);
    GamesLayout at_base = games_layout();
    EXPECT_EQ(at_base.list_x, 155);
    EXPECT_EQ(at_base.image_x, 725);
    EXPECT_EQ(at_base.image_y, 174);
    EXPECT_EQ(at_base.row_step, 52);
    EXPECT_EQ(at_base.name_room, 410);

    Canvas full_hd(1920, 1080);
    GamesLayout at_full_hd = games_layout();
    EXPECT_EQ(at_full_hd.list_x, 232);  // (1920 - (675 + 600 + 180)) div 2
    EXPECT_EQ(at_full_hd.image_x, 1087);
    EXPECT_EQ(at_full_hd.list_y, 180);
    EXPECT_EQ(at_full_hd.image_y, 261);  // 180 + (78 * 10 - 18 - 600) div 2
    EXPECT_EQ(at_full_hd.name_room, 615);

    EXPECT_EQ(games_page_count(0), 0);
    EXPECT_EQ(games_page_count(10), 1);
    EXPECT_EQ(games_page_count(25), 3);
}

TEST(GamesView, RowsAndPanelAtTheBaseSize) {
    Scene scene;
    scene.view.render(0, 3, 1, false, false, games(3));
    Canvas& px = scene.canvas;

    for (int i = 0; i < 3; ++i) {
        const Rgba face = i == 1 ? SELECTED_ROW : ROW;
        EXPECT_EQ(scene.row_face(i), face) << i;
        // Edges: the outline (80, 80, 80) at alpha 100 over the face, nothing outside.
        EXPECT_TRUE(near(px.pixel(LIST_X, row_top(i) + 20), blend(face, {80, 80, 80}, 100), 1));
        EXPECT_EQ(px.pixel(LIST_X - 1, row_top(i) + 20), BG);
        EXPECT_TRUE(near(px.pixel(300, row_top(i)), blend(face, {80, 80, 80}, 100), 1));
        EXPECT_EQ(px.pixel(300, row_top(i) - 1), BG) << i;
        EXPECT_TRUE(near(px.pixel(300, row_top(i) + ROW_H - 1), blend(face, {80, 80, 80}, 100), 1));

        Box name = scene.name_ink(i, face);
        ASSERT_FALSE(name.empty()) << i;
        EXPECT_NEAR(name.left, NAME_X, 3);
        EXPECT_GE(name.top, row_top(i) + 5);
        EXPECT_TRUE(px.contains(name, rgba(i == 1 ? Theme::TEXT_PRIMARY : Theme::TEXT_SECONDARY)));
    }
    // Only the selected row casts a 4-pixel shadow.
    EXPECT_TRUE(
        near(px.pixel(LIST_X + LIST_W + 2, row_top(1) + ROW_H + 2), blend(BG, {0, 0, 0}, 100), 1));
    EXPECT_EQ(px.pixel(LIST_X + LIST_W + 4, row_top(1) + 10), BG);
    EXPECT_EQ(px.pixel(LIST_X + LIST_W + 2, row_top(0) + ROW_H + 2), BG);
    EXPECT_EQ(px.pixel(300, row_top(3) + 10), BG) << "no fourth row";

    // Frame (705, 154, 440, 440) with its outline and shadow, the square inside it.
    EXPECT_EQ(px.pixel(710, 160), FRAME);
    EXPECT_EQ(px.pixel(705, 300), (Rgba{80, 80, 80, 255}));
    EXPECT_EQ(px.pixel(1144, 593), (Rgba{80, 80, 80, 255}));
    EXPECT_EQ(px.pixel(704, 300), BG);
    EXPECT_TRUE(near(px.pixel(1147, 596), blend(BG, {0, 0, 0}, 100), 1));
    EXPECT_EQ(px.pixel(IMAGE_X, IMAGE_Y), SQUARE);
    EXPECT_EQ(px.pixel(IMAGE_X + IMAGE - 1, IMAGE_Y + IMAGE - 1), SQUARE);
    EXPECT_EQ(px.pixel(IMAGE_X - 1, IMAGE_Y), FRAME);
    EXPECT_EQ(px.pixel(IMAGE_X + IMAGE, IMAGE_Y + IMAGE), FRAME);

    // "Hold to view image" centred on the square, its top at the square's middle.
    Box hold = px.ink({IMAGE_X, IMAGE_Y + 150, IMAGE, 100}, SQUARE);
    ASSERT_FALSE(hold.empty());
    EXPECT_GE(hold.top, IMAGE_Y + IMAGE / 2);
    EXPECT_NEAR(hold.center_x(), IMAGE_X + IMAGE / 2, 3);
    EXPECT_TRUE(px.contains(hold, rgba(Theme::TEXT_SECONDARY)));

    // Platform and source above the frame, left-aligned on the square.
    for (int top : {IMAGE_Y - 120, IMAGE_Y - 80}) {
        Box line = px.ink({IMAGE_X - 10, top, 500, 32}, BG);
        ASSERT_FALSE(line.empty()) << top;
        EXPECT_NEAR(line.left, IMAGE_X, 3);
        EXPECT_TRUE(px.contains(line, rgba(Theme::TEXT_PRIMARY)));
    }
}

TEST(GamesView, PictureSquare) {
    struct Case {
        const char* what;
        bool show_image;
        std::string image_url;     // "cover" stands for the local PNG
        std::optional<Rgba> fill;  // the square's colour, or the placeholder
        bool loading;
        bool hold_hint;
    };
    const Case cases[] = {
        {"local picture, stretched", true, "cover", rgba(PICTURE), false, false},
        {"not yet held", false, "cover", SQUARE, false, true},
        {"no picture address (null or empty in the catalog)", true, "", rgba(DEFAULT_PICTURE),
         false, false},
        {"remote picture on its way", true, "http://127.0.0.1:9/x.png", SQUARE, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        const std::string url = c.image_url == "cover" ? scene.cover() : c.image_url;
        scene.view.render(0, 1, 0, c.show_image, false, {game(7, "Short", url)});
        Canvas& px = scene.canvas;
        EXPECT_EQ(px.pixel(IMAGE_X, IMAGE_Y), *c.fill);
        EXPECT_EQ(px.pixel(IMAGE_X + IMAGE - 1, IMAGE_Y + IMAGE - 1), *c.fill);
        EXPECT_EQ(px.pixel(IMAGE_X + IMAGE, IMAGE_Y + IMAGE), FRAME);
        Box text = px.ink({IMAGE_X, IMAGE_Y + IMAGE / 2, IMAGE, 40}, *c.fill);
        EXPECT_EQ(!text.empty(), c.loading || c.hold_hint);
        if (c.loading) {
            EXPECT_TRUE(px.contains(text, {200, 200, 200}));
        }
        if (c.hold_hint) {
            EXPECT_TRUE(px.contains(text, rgba(Theme::TEXT_SECONDARY)));
        }
        if (!text.empty()) {
            EXPECT_NEAR(text.center_x(), IMAGE_X + IMAGE / 2, 3);
        }
    }
}

TEST(GamesView, EmptyPageShowsNoGamesFoundAndNothingElse) {
    Scene scene;
    scene.view.render(0, 0, 0, true, true, {}, 2);
    Canvas& px = scene.canvas;
    Box message = px.ink({0, 300, 1280, 60}, BG);
    ASSERT_FALSE(message.empty());
    EXPECT_GE(message.top, 330);
    EXPECT_NEAR(message.center_x(), 640, 3);
    EXPECT_TRUE(px.contains(message, {200, 200, 200}));
    EXPECT_TRUE(px.ink({LIST_X, LIST_Y, LIST_W, 170}, BG).empty()) << "no rows";
    EXPECT_TRUE(px.ink({LIST_X, 370, 1000, 270}, BG).empty()) << "no rows and no panel";
    EXPECT_TRUE(px.ink({0, 640, 1280, 80}, BG).empty()) << "no page or search line";
    EXPECT_FALSE(px.ink({900, 0, 380, 60}, BG).empty()) << "the download count still shows";
}

TEST(GamesView, PageAndSearchLines) {
    for (bool searched : {false, true}) {
        SCOPED_TRACE(searched);
        Scene scene;
        scene.view.render(0, 25, 0, false, searched, games(10));
        EXPECT_TRUE(
            scene.same_text("Page 1 of 3", 640, 680, Theme::TEXT_SECONDARY, {0, 676, 1280, 44}));
        Box search = scene.canvas.ink({0, 645, 1280, 30}, BG);
        EXPECT_EQ(search.empty(), !searched);
        if (searched) {
            EXPECT_TRUE(scene.same_text("Search Results: 25 found.", 640, 650, Theme::TEXT_ACCENT,
                                        {0, 645, 1280, 30}));
        }
        // The tenth row is the last one, ending where the page line area begins.
        EXPECT_EQ(scene.row_face(9), ROW);
    }
}

TEST(GamesView, SelectionOutsideThePageDrawsNoPanelAndNoHighlight) {
    for (int selected : {-1, 3, 10}) {
        SCOPED_TRACE(selected);
        Scene scene;
        scene.view.render(0, 3, selected, true, false, games(3));
        for (int i = 0; i < 3; ++i) EXPECT_EQ(scene.row_face(i), ROW);
        EXPECT_EQ(scene.canvas.pixel(710, 160), BG);
        EXPECT_EQ(scene.canvas.pixel(IMAGE_X + 10, IMAGE_Y + 10), BG);
    }
}

TEST(GamesView, NamesOfExactlyTheRoomAndOnePixelMore) {
    Scene scene;
    const std::string fits = name_of_width(scene.view, scene.font.get(), ROOM);
    const std::string too_wide = name_of_width(scene.view, scene.font.get(), ROOM + 1);
    ASSERT_FALSE(fits.empty());
    ASSERT_FALSE(too_wide.empty());
    const int dots = scene.view.create_text_texture("...").width;
    ASSERT_GT(dots, 0);

    scene.view.render(0, 2, -1, false, false, {game(1, fits), game(2, too_wide)});
    Canvas& px = scene.canvas;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(
            px.ink({NAME_X + ROOM, row_top(i) + 1, LIST_X + LIST_W - NAME_X - ROOM - 1, ROW_H - 2},
                   ROW)
                .empty())
            << "nothing beyond the room";
        Box whole = scene.name_ink(i, ROW);
        EXPECT_GE(whole.right, NAME_X + ROOM - dots) << "the room is used up to its end";
    }
    // The last pixels of the room: the tall capitals of the whole name, or only the low dots.
    Box end_of_fit = px.ink({NAME_X + ROOM - dots + 4, row_top(0) + 1, dots - 4, ROW_H - 2}, ROW);
    Box end_of_cut = px.ink({NAME_X + ROOM - dots + 4, row_top(1) + 1, dots - 4, ROW_H - 2}, ROW);
    ASSERT_FALSE(end_of_fit.empty());
    ASSERT_FALSE(end_of_cut.empty());
    EXPECT_GT(end_of_fit.bottom - end_of_fit.top, 12);
    EXPECT_LT(end_of_cut.bottom - end_of_cut.top, 6);
    EXPECT_GT(end_of_cut.top, row_top(1) + 20) << "dots sit on the baseline";
}

TEST(GamesView, SelectedLongNameScrollsAndLosesItsDotsAtTheFarEnd) {
    Scene scene;
    const std::string name = name_of_width(scene.view, scene.font.get(), ROOM + 60);
    ASSERT_FALSE(name.empty());
    const int dots = scene.view.create_text_texture("...").width;
    const std::vector<GameRecord> list{game(5, name)};
    Canvas& px = scene.canvas;

    // First frame: offset 0, a 390-pixel strip and the dots right after it.
    scene.view.render(0, 1, 0, false, false, list);
    Box strip_end = px.ink({NAME_X + 390, row_top(0) + 1, dots, ROW_H - 2}, SELECTED_ROW);
    ASSERT_FALSE(strip_end.empty());
    EXPECT_LT(strip_end.bottom - strip_end.top, 6) << "only the dots follow the strip";
    const int after = NAME_X + 390 + dots;
    EXPECT_TRUE(
        px.ink({after, row_top(0) + 1, LIST_X + LIST_W - 1 - after, ROW_H - 2}, SELECTED_ROW)
            .empty());

    // 60 pixels at 50 per second: the far end after 1.2 s, without dots.
    scene.clock.seconds += 1.2;
    px.clear(Theme::BG_DARK);
    scene.view.render(0, 1, 0, false, false, list);
    EXPECT_DOUBLE_EQ(scene.view._get_marquee_state("5", ROOM + 60, ROOM).offset, 60);
    Box shown = scene.name_ink(0, SELECTED_ROW);
    EXPECT_LE(shown.right, NAME_X + 389);
    EXPECT_GE(shown.right, NAME_X + 380);
    Box tail = px.ink({NAME_X + 370, row_top(0) + 1, 20, ROW_H - 2}, SELECTED_ROW);
    EXPECT_GT(tail.bottom - tail.top, 12) << "the strip ends in the name's capitals";
}

TEST(GamesView, MarqueeTimeline) {
    // Name 100 pixels wider than its room, 50 pixels a second at the base size.
    Scene scene;
    ASSERT_EQ(scene.view.marquee_speed, 50);
    struct Step {
        double at;  // seconds after the first advance
        double offset;
        int direction;
        double pause;
    };
    const Step steps[] = {
        {0, 0, 1, 0},      // starts at once, no hold before the first run
        {1, 50, 1, 0},     //
        {2, 100, -1, 2},   // the far end starts the hold
        {3, 100, -1, 1},   //
        {4, 100, -1, 0},   // hold used up
        {4.5, 75, -1, 0},  // back at the same speed
        {6, 0, 1, 2},      // the start holds too
        {8, 0, 1, 0},      //
        {9, 50, 1, 0},     // and it repeats
    };
    const double start = scene.clock.seconds;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.at);
        scene.clock.seconds = start + step.at;
        const MarqueeState& state = scene.view._get_marquee_state("42", ROOM + 100, ROOM);
        EXPECT_DOUBLE_EQ(state.offset, step.offset);
        EXPECT_EQ(state.direction, step.direction);
        EXPECT_DOUBLE_EQ(state.pause_time, step.pause);
        EXPECT_DOUBLE_EQ(state.last_update, scene.clock.seconds);
    }
    // Another game keeps its own state.
    EXPECT_DOUBLE_EQ(scene.view._get_marquee_state("43", ROOM + 100, ROOM).offset, 0);
}

TEST(GamesView, MarqueeAfterAnAbsence) {
    struct Case {
        const char* what;
        std::vector<double> frames;  // seconds after the first advance
        double offset;
        int direction;
        double pause;
    };
    const Case cases[] = {
        // Scrolling when left: moves on by the time away, but no further than its end, and
        // holds there.
        {"scrolling, short absence", {0, 0.5, 1.5}, 75, 1, 0},
        {"scrolling, long absence", {0, 0.5, 10.5}, 100, -1, 2},
        // Holding when left: the absence counts against the hold; on the return frame the name
        // stands where it stood, and moves from the next frame on.
        {"holding, hold left over", {0, 2, 3}, 100, -1, 1},
        {"holding, hold used up", {0, 2, 10}, 100, -1, -6},
        {"holding, next frame after return", {0, 2, 10, 10.5}, 75, -1, -6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        const double start = scene.clock.seconds;
        const MarqueeState* state = nullptr;
        for (double at : c.frames) {
            scene.clock.seconds = start + at;
            state = &scene.view._get_marquee_state("9", ROOM + 100, ROOM);
        }
        EXPECT_DOUBLE_EQ(state->offset, c.offset);
        EXPECT_EQ(state->direction, c.direction);
        EXPECT_DOUBLE_EQ(state->pause_time, c.pause);
    }
}

TEST(GamesView, MarqueeSpeedFollowsTheScale) {
    Canvas canvas(1920, 1080);
    FontPtr font = open_test_font();
    FakeClock clock;
    GamesView view(canvas.renderer(), font.get(), clock);
    EXPECT_EQ(view.marquee_speed, 75);
}

TEST(GamesView, ALargeCoverKeptAtTheSquaresSizeDrawsAsTheWholeCover) {
    for (PictureKind kind : {PictureKind::PNG, PictureKind::SOFT_EDGED_PNG}) {
        SCOPED_TRACE(kind == PictureKind::PNG ? "opaque" : "soft edges");
        Canvas whole(1280, 720);  // first: a canvas sets the configuration's folders afresh
        Scene scene;
        const std::string cover = (scene.dir / "large.png").string();
        write_noise_picture(cover, 1000, 1400, kind);
        const std::vector<GameRecord> page = {game(7, "Short", cover)};
        scene.view.render(0, 1, 0, true, false, page);

        // The same screen from a cache that holds the cover whole, as it held every picture.
        whole.clear(Theme::BG_DARK);
        TextureManager textures(whole.renderer());
        GamesView view(whole.renderer(), scene.font.get(), scene.clock);
        view.set_texture_manager(&textures);
        ASSERT_NE(textures.get_texture(cover), nullptr);
        view.render(0, 1, 0, true, false, page);

        EXPECT_EQ(scene.canvas.differences(whole), 0);
        EXPECT_NE(scene.canvas.pixel(IMAGE_X + 1, IMAGE_Y + 1), SQUARE) << "the cover is drawn";
        int w = 0, h = 0;
        SDL_QueryTexture(scene.textures.get_texture(cover, DrawSize{IMAGE, IMAGE}), nullptr,
                         nullptr, &w, &h);
        EXPECT_EQ(w, IMAGE);
        EXPECT_LE(h, IMAGE + 1);
    }
}

// A game installed before carries a small mark at its row's end, past the room any name takes,
// selected or not; the other rows have none.
TEST(GamesView, InstalledGamesAreMarkedAtTheirRowsEnd) {
    Scene scene;
    std::vector<GameRecord> listed = games(3);
    listed[2].name = std::string(80, 'W');  // cut with "..." at the end of its room
    scene.view.render(0, 3, 1, false, false, listed, 0, {1, 2});
    Canvas& px = scene.canvas;
    const SDL_Rect mark{LIST_X + LIST_W - 14, 0, 8, 8};
    for (int i = 0; i < 3; ++i) {
        const int top = row_top(i) + (ROW_H - 8) / 2;
        const Rgba face = i == 1 ? SELECTED_ROW : ROW;
        const bool marked = i != 0;
        for (int y = top; y < top + mark.h; ++y) {
            for (int x = mark.x; x < mark.x + mark.w; ++x) {
                ASSERT_EQ(px.pixel(x, y), marked ? rgba(Theme::SUCCESS) : face)
                    << "row " << i << " at " << x << "," << y;
            }
        }
        EXPECT_EQ(px.pixel(mark.x - 1, top + 4), face) << i;
        EXPECT_EQ(px.pixel(mark.x + mark.w, top + 4), face) << i;
        EXPECT_TRUE(px.ink({NAME_X + ROOM, row_top(i) + 1, mark.x - NAME_X - ROOM, ROW_H - 2}, face)
                        .empty())
            << "the name stays in its room, clear of the mark";
    }
}
