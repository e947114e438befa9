// The on-screen keyboard: key arithmetic, panel and key geometry, highlight, hint and cursor.
#include "ui/keyboard_view.h"

#include <gtest/gtest.h>

#include "base/config.h"
#include "test_support.h"
#include "ui/canvas.h"
#include "ui/texture_manager.h"

using namespace test_support;

namespace {

// Renders the keyboard onto a canvas and compares single pixels and boxes of ink with colours and
// coordinates worked out by hand. The constants and key_span hold the layout expected at 1280 x
// 720; Scene ties canvas, font, clock and view together, and each render starts from a cleared
// canvas. Opaque colours are compared exactly, while blended ones may be off by one. The full-HD
// test asks keyboard_geometry for its rectangles instead, since the constants here do not scale.
const Rgba BG = rgba(Theme::BG_DARK);
// Black at alpha 180 leaves about 75/255 of each background channel, so a channel of 100 ends near
// 29. This is the colour expected around the panel.
const Rgba OVERLAY = blend(BG, {0, 0, 0}, 180);
const Rgba PANEL{30, 30, 30, 255};
const Rgba PANEL_EDGE{50, 50, 50, 255};
const Rgba FIELD = rgba(Theme::INPUT_BG);
const Rgba KEY{40, 40, 40, 255};
const Rgba KEY_EDGE{60, 60, 60, 255};
// Space, Return and "<" are five levels lighter than the other keys, so key faces must be compared
// exactly for the two kinds to be told apart reliably.
const Rgba WORD_KEY{45, 45, 45, 255};
const Rgba WORD_KEY_EDGE{70, 70, 70, 255};
const Rgba SELECTED = rgba(Theme::KEYBOARD_KEY_SELECTED);

// Base size: rows of eleven 63-pixel keys 6 apart from x 263; row tops 480 to 648.
constexpr int ROW_LEFT = 263;
// The step of 42 is a key height of 36 plus a gap of 6.
const int ROW_TOPS[] = {480, 522, 564, 606, 648};
struct Span {
    int left, width;
};
// Four widths and three gaps must add up to a full row: 132 + 235 + 236 + 132 + 18 = 753. The two
// middle keys share 471 pixels, an odd number, so one is a pixel wider.
const Span BOTTOM_ROW[] = {{263, 132}, {401, 235}, {642, 236}, {884, 132}};

// Character keys repeat every 69 pixels, 63 of key and 6 of gap: position 10 starts at 953 and
// ends before 1016. The position is not checked, so row 4 accepts 0 to 3.
Span key_span(int row, int position) {
    if (row == 4) return BOTTOM_ROW[position];
    return {ROW_LEFT + 69 * position, 63};
}

// Member order matters: the view and textures take the canvas's renderer, so the canvas is
// declared first, built first and destroyed last.
struct Scene {
    Canvas canvas;
    FontPtr font;
    FakeClock clock;
    TextureManager textures;
    KeyboardView view;
    Scene(int width = 1280, int height = 720)
        : canvas(width, height),
          font(open_test_font()),
          textures(canvas.renderer()),
          view(canvas.renderer(), font.get(), clock) {
        view.set_texture_manager(&textures);
        canvas.clear(Theme::BG_DARK);
    }
    void render(int selected_key, const std::string& text) {
        // The overlay is translucent, so drawing over the previous frame would darken it again and
        // break the expected colours in tests that render in a loop.
        canvas.clear(Theme::BG_DARK);
        view.render(selected_key, text);
    }
    // Above the label, inside the outline.
    Rgba key_face(int row, int position) {
        // For key (0, 0) this reads pixel (266, 482). The coordinates fit the 1280 x 720 scene
        // alone.
        return canvas.pixel(key_span(row, position).left + 3, ROW_TOPS[row] + 2);
    }
};

}  // namespace

TEST(KeyboardView, KeyIndexAndPosition) {
    Canvas canvas(1280, 720);
    FontPtr font = open_test_font();
    KeyboardView view(canvas.renderer(), font.get());
    // An assertion rather than an expectation, because the next lines index into the rows.
    ASSERT_EQ(view.keyboard_layout.size(), 5u);
    EXPECT_EQ(view.keyboard_layout[2][9], "\"");
    EXPECT_EQ(view.keyboard_layout[3][10], "!");
    EXPECT_EQ(view.keyboard_layout[4], (std::vector<std::string>{"Clear", "Space", "Return", "<"}));

    struct Case {
        int row, position, index;
    };
    // In the four character rows the index is 11 * row + position, so (3, 10) gives 43; the bottom
    // row carries on from 44. The cases sit at the row ends, where an error of one would show.
    const Case keys[] = {{0, 0, 0},   {0, 10, 10}, {1, 0, 11}, {2, 0, 22}, {3, 0, 33},
                         {3, 10, 43}, {4, 0, 44},  {4, 1, 45}, {4, 2, 46}, {4, 3, 47}};
    for (const Case& c : keys) {
        EXPECT_EQ(view.get_key_index(c.row, c.position), c.index) << c.row << "," << c.position;
        EXPECT_EQ(view.get_keyboard_position(c.index), std::make_pair(c.row, c.position))
            << c.index;
    }
    // There are 48 keys, so 47 is the last index; larger ones are clamped to the last key instead
    // of running off the layout.
    for (int past : {48, 49, 1000})
        EXPECT_EQ(view.get_keyboard_position(past), std::make_pair(4, 3)) << past;
    // Every key's index leads back to it, with the layout's texts where the keys are.
    int index = 0;
    for (int row = 0; row < 5; ++row) {
        for (int position = 0; position < static_cast<int>(view.keyboard_layout[row].size());
             ++position, ++index) {
            EXPECT_EQ(view.get_key_index(row, position), index);
            EXPECT_EQ(view.get_keyboard_position(index), std::make_pair(row, position));
        }
    }
    // Four rows of eleven and one of four; a key added to or lost from the layout shows up here.
    EXPECT_EQ(index, 48);
}

TEST(KeyboardView, PanelFieldAndKeysAtTheBaseSize) {
    Scene scene;
    // Selection -1 matches no key index, so the keys keep their normal colours.
    scene.render(-1, "");
    Canvas& px = scene.canvas;
    EXPECT_TRUE(near(px.pixel(10, 10), OVERLAY, 1));
    EXPECT_TRUE(near(px.pixel(1279, 719), OVERLAY, 1));

    // Panel (240, 400, 800 x 300), 20 pixels above the bottom, shadow 4 to the right and below.
    EXPECT_EQ(px.pixel(240, 500), PANEL_EDGE);
    // The last column of the panel is 240 + 800 - 1; the last row, 699, follows the same way from
    // 400 + 300 - 1.
    EXPECT_EQ(px.pixel(1039, 500), PANEL_EDGE);
    EXPECT_EQ(px.pixel(500, 400), PANEL_EDGE);
    EXPECT_EQ(px.pixel(500, 699), PANEL_EDGE);
    EXPECT_EQ(px.pixel(245, 405), PANEL);
    EXPECT_TRUE(near(px.pixel(239, 500), OVERLAY, 1));
    EXPECT_TRUE(near(px.pixel(500, 399), OVERLAY, 1));
    // The shadow reaches 4 pixels past the panel: column 1043 and row 703 are its last, and row
    // 704 is plain overlay again.
    EXPECT_TRUE(near(px.pixel(1043, 500), blend(OVERLAY, {0, 0, 0}, 60), 1));
    EXPECT_TRUE(near(px.pixel(500, 703), blend(OVERLAY, {0, 0, 0}, 60), 1));
    EXPECT_TRUE(near(px.pixel(500, 704), OVERLAY, 1));

    // Field (260, 420, 760 x 40) outlined in the input border while empty, with the grey hint.
    EXPECT_EQ(px.pixel(260, 440), rgba(Theme::INPUT_BORDER));
    EXPECT_EQ(px.pixel(1019, 459), rgba(Theme::INPUT_BORDER));
    EXPECT_EQ(px.pixel(1000, 440), FIELD);
    // The box lies one pixel inside the field, so its outline is not taken for ink.
    Box hint = px.ink({261, 421, 758, 38}, FIELD);
    ASSERT_FALSE(hint.empty());
    // Text starts 10 pixels into the field; the tolerance allows for the blank margin beside a
    // glyph.
    EXPECT_NEAR(hint.left, 270, 3);
    EXPECT_GE(hint.top, 428);
    EXPECT_TRUE(px.contains(hint, {120, 120, 120}));

    // Five rows, each 36 high and as wide as a full row of eleven keys (753 pixels).
    for (int row = 0; row < 5; ++row) {
        SCOPED_TRACE(row);
        const int top = ROW_TOPS[row];
        EXPECT_EQ(px.pixel(ROW_LEFT - 1, top + 10), PANEL);
        // 263 + 753 = 1016 is the first column right of the row.
        EXPECT_EQ(px.pixel(ROW_LEFT + 753, top + 10), PANEL);
        EXPECT_EQ(px.pixel(500, top - 1), PANEL);
        EXPECT_EQ(px.pixel(500, top + 36), PANEL);
        const int keys = row == 4 ? 4 : 11;
        for (int position = 0; position < keys; ++position) {
            const Span span = key_span(row, position);
            const bool word = row == 4 && position > 0;  // Clear looks like a character key
            SCOPED_TRACE(position);
            EXPECT_EQ(px.pixel(span.left, top + 18), word ? WORD_KEY_EDGE : KEY_EDGE);
            EXPECT_EQ(px.pixel(span.left + span.width - 1, top + 18),
                      word ? WORD_KEY_EDGE : KEY_EDGE);
            // The first pixel after a key belongs to the gap, or to the panel margin after the
            // last key, so a key one pixel too wide fails.
            EXPECT_EQ(px.pixel(span.left + span.width, top + 18), PANEL);
            EXPECT_EQ(px.pixel(span.left + 1, top + 35), word ? WORD_KEY_EDGE : KEY_EDGE);
            EXPECT_EQ(scene.key_face(row, position), word ? WORD_KEY : KEY);
            // The label centred on the key, in capitals for the word keys.
            Box label = px.ink({span.left + 1, top + 1, span.width - 2, 34}, word ? WORD_KEY : KEY);
            ASSERT_FALSE(label.empty());
            EXPECT_NEAR(label.center_x(), span.left + span.width / 2, 3);
            EXPECT_TRUE(px.contains(label, rgba(Theme::KEYBOARD_KEY_TEXT)));
        }
    }
    // "CLEAR" in capitals is wider than "Clear" would be.
    int clear_width = 0, unused = 0;
    TTF_SizeUTF8(scene.font.get(), "CLEAR", &clear_width, &unused);
    // The inside of the Clear key. Box edges are inclusive, hence the + 1 when its width is taken
    // below.
    Box clear = px.ink({264, 649, 130, 34}, KEY);
    EXPECT_NEAR(clear.right - clear.left + 1, clear_width, 4);
}

TEST(KeyboardView, SelectedKeyIsHighlighted) {
    Scene scene;
    // Row starts and ends, word keys, and two indices past the end. get_keyboard_position clamps
    // 48 and 100 to the last key, but the drawing must not highlight it for them.
    for (int selected : {0, 11, 43, 44, 45, 47, 48, 100}) {
        SCOPED_TRACE(selected);
        scene.render(selected, "");
        int highlighted = 0;
        for (int row = 0; row < 5; ++row) {
            const int keys = row == 4 ? 4 : 11;
            for (int position = 0; position < keys; ++position) {
                const bool is_it = scene.view.get_key_index(row, position) == selected;
                const Span span = key_span(row, position);
                // Skipping unhighlighted keys would hide a missing highlight, so the count after
                // the loops is needed as well.
                if (scene.key_face(row, position) != SELECTED) continue;
                ++highlighted;
                EXPECT_TRUE(is_it) << row << "," << position;
                EXPECT_EQ(scene.canvas.pixel(span.left, ROW_TOPS[row] + 18), SELECTED);
                Box label = scene.canvas.ink({span.left + 1, ROW_TOPS[row] + 1, span.width - 2, 34},
                                             SELECTED);
                EXPECT_TRUE(scene.canvas.contains(label, rgba(Theme::KEYBOARD_KEY_TEXT_SELECTED)));
            }
        }
        EXPECT_EQ(highlighted, selected < 48 ? 1 : 0);
    }
}

TEST(KeyboardView, TypedTextWithABlinkingCursor) {
    Scene scene;
    const std::string text = "ZELDA";
    int width = 0, height = 0;
    TTF_SizeUTF8(scene.font.get(), text.c_str(), &width, &height);
    // Text start, measured width and a gap of 2 pixels.
    const int cursor_x = 270 + width + 2;

    struct Frame {
        std::uint32_t ticks;
        bool cursor;
    };
    // The cursor shows for 530 ticks and hides for 530; the frames sit on both sides of each
    // change.
    const Frame frames[] = {{0, true}, {529, true}, {530, false}, {1059, false}, {1060, true}};
    for (const Frame& frame : frames) {
        SCOPED_TRACE(frame.ticks);
        scene.clock.ticks = frame.ticks;
        scene.render(0, text);
        Canvas& px = scene.canvas;
        // The outline glows once something is typed.
        EXPECT_TRUE(near(px.pixel(260, 440), blend(FIELD, rgba(Theme::GLOW_COLOR), 30), 1));
        // The box stops at column cursor_x - 2, so the cursor cannot count as typed text.
        Box typed = px.ink({261, 421, cursor_x - 1 - 261, 38}, FIELD);
        ASSERT_FALSE(typed.empty());
        EXPECT_NEAR(typed.left, 270, 3);
        EXPECT_TRUE(px.contains(typed, {230, 230, 230}));
        // The cursor: one column from y 430 to 450 two pixels after the text, nothing else.
        Box cursor = px.ink({cursor_x - 1, 421, 1019 - cursor_x, 38}, FIELD);
        if (frame.cursor) {
            EXPECT_EQ(cursor.left, cursor_x);
            EXPECT_EQ(cursor.right, cursor_x);
            EXPECT_EQ(cursor.top, 430);
            EXPECT_EQ(cursor.bottom, 450);
            EXPECT_EQ(px.pixel(cursor_x, 440), (Rgba{230, 230, 230, 255}));
        } else {
            EXPECT_TRUE(cursor.empty());
        }
    }
}

TEST(KeyboardView, GeometryAtFullHd) {
    Scene scene(1920, 1080);
    // s = 1.5: panel 1200 x 450 at (360, 600); field (390, 630, 1140 x 60); keys 95 wide, 54 high,
    // 9 apart; word keys 199, 355 and 355; rows 1135 wide from x 392, tops from 720.
    KeyboardGeometry g = keyboard_geometry(scene.view.keyboard_layout);
    EXPECT_EQ(g.panel.x, 360);
    EXPECT_EQ(g.panel.y, 600);
    EXPECT_EQ(g.panel.w, 1200);
    EXPECT_EQ(g.panel.h, 450);
    EXPECT_EQ(g.field.x, 390);
    EXPECT_EQ(g.field.y, 630);
    EXPECT_EQ(g.field.w, 1140);
    EXPECT_EQ(g.field.h, 60);
    EXPECT_EQ(g.text_x, 405);
    EXPECT_EQ(g.text_y, 642);
    ASSERT_EQ(g.keys.size(), 5u);
    for (int row = 0; row < 5; ++row) {
        const auto& keys = g.keys[row];
        // Eleven keys and ten gaps make 11 * 95 + 10 * 9 = 1135; centred in the panel, that starts
        // at 360 + 65 / 2 = 392, rounded down.
        EXPECT_EQ(keys.front().x, 392) << row;
        EXPECT_EQ(keys.back().x + keys.back().w, 392 + 1135) << row;
        EXPECT_EQ(keys.front().y, 720 + 63 * row);
        EXPECT_EQ(keys.front().h, 54);
    }
    EXPECT_EQ(g.keys[0][1].x, 392 + 95 + 9);
    EXPECT_EQ(g.keys[4][0].w, 199);
    EXPECT_EQ(g.keys[4][1].w, 355);
    EXPECT_EQ(g.keys[4][2].w, 355);
    EXPECT_EQ(g.keys[4][3].w, 199);

    // Index 46 is row 4, position 2, the Return key.
    scene.render(46, "");
    EXPECT_EQ(scene.canvas.pixel(g.keys[4][2].x + 3, g.keys[4][2].y + 2), SELECTED);
    EXPECT_EQ(scene.canvas.pixel(g.keys[4][2].x - 1, g.keys[4][2].y + 2), PANEL);
}
