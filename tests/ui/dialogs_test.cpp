// The confirmation dialog and the alert: box and button geometry, selection colours, line rows,
// the marquee of too-wide lines, and the alert's single button and guide.
#include <gtest/gtest.h>

#include <type_traits>

#include "base/config.h"
#include "test_support.h"
#include "ui/alert_dialog.h"
#include "ui/canvas.h"
#include "ui/confirmation_dialog.h"
#include "ui/texture_manager.h"

using namespace test_support;

namespace {

const Rgba BG = rgba(Theme::BG_DARK);
// The dialogs lay black at alpha 180 over the whole screen before drawing their box, so a pixel of
// cleared background outside the box and its shadow must have exactly this colour.
const Rgba DIMMED = blend(BG, {0, 0, 0}, 180);
const Rgba BOX = rgba(Theme::DIALOG_BG);
const SDL_Color GUIDE{200, 30, 30, 255};
// Tops of the rows for up to three further lines, 40 pixels apart. The main message has its own
// row at 260, which the tests pass to row() directly.
const int ROWS[] = {300, 340, 380};

// Everything one dialog needs to draw on a 1280 x 720 canvas, for either dialog class. Members are
// built in the order they are declared, so dialog must stay last: make() reads canvas, font and
// clock, and the textures need the canvas's renderer. Destruction runs in reverse, so the dialog
// and the textures go before the canvas they draw on.
template <typename Dialog>
struct Scene {
    TempDir dir;
    Canvas canvas;
    FontPtr font;
    FakeClock clock;
    TextureManager textures;
    Dialog dialog;
    Scene()
        : canvas(1280, 720), font(open_test_font()), textures(canvas.renderer()), dialog(make()) {
        // The directory is a global setting, so each scene points it at its own temporary folder.
        // The guide image is a single flat colour there, which lets a test tell from one pixel
        // whether a guide was drawn.
        Config::IMAGES_CONTROLS_DIR = dir.path() / "controls";
        write_png(Config::IMAGES_CONTROLS_DIR / "select.png", 75, 75, GUIDE);
        dialog.set_texture_manager(&textures);
        canvas.clear(Theme::BG_DARK);
    }
    // Only the confirmation dialog takes a clock, as its marquee moves with time. The branch has
    // to be if constexpr: the constructor call that does not fit the Dialog type is then discarded
    // instead of failing to compile.
    Dialog make() {
        if constexpr (std::is_same_v<Dialog, ConfirmationDialog>) {
            return Dialog(canvas.renderer(), font.get(), clock);
        } else {
            return Dialog(canvas.renderer(), font.get());
        }
    }
    int text_width(const std::string& text) {
        int width = 0, height = 0;
        TTF_SizeUTF8(font.get(), text.c_str(), &width, &height);
        return width;
    }
    // Ink of a 40-pixel text row inside the box.
    Box row(int top, int left = 341, int width = 598) {
        // Ink is whatever differs from the box colour. The default span, 341 to 938, leaves out
        // the border columns at 340 and 939, which would otherwise count as text.
        return canvas.ink({left, top, width, 40}, BOX);
    }
};

// Three texts wider than the 520-pixel text area, of different lengths. Their widths depend on the
// test font, so each test asserts the relations it relies on before it draws.
const std::string LONG_A =
    "Do you want to download the complete collector's edition of this game now?";
const std::string LONG_B =
    "An even longer line than the first one, which keeps going well past the right edge of the box";
const std::string SHORTER = "A line just a little too wide to fit inside the dialog box!!";

// Checks the frame both dialogs share. The 600 x 300 box is centred, so it covers 340 to 939
// across and 210 to 509 down. Its shadow is the same rectangle moved 4 pixels right and down,
// ending at 943 and 513, and shows only along the right and bottom edges.
void expect_box_and_shadow(Canvas& px) {
    EXPECT_EQ(px.pixel(0, 0), DIMMED);
    EXPECT_EQ(px.pixel(339, 300), DIMMED);
    EXPECT_EQ(px.pixel(340, 210), rgba(Theme::DIALOG_BORDER));
    EXPECT_EQ(px.pixel(939, 509), rgba(Theme::DIALOG_BORDER));
    EXPECT_EQ(px.pixel(345, 215), BOX);
    // The shadow lies on a screen that is already dimmed, so its colour is blended from DIMMED and
    // not from BG.
    const Rgba shadow = blend(DIMMED, {0, 0, 0}, 60);
    EXPECT_TRUE(near(px.pixel(943, 513), shadow, 1));
    EXPECT_TRUE(near(px.pixel(940, 300), shadow, 1));
    EXPECT_EQ(px.pixel(944, 300), DIMMED);
    EXPECT_EQ(px.pixel(943, 212), DIMMED) << "the shadow starts 4 pixels down";
}

}  // namespace

// Two buttons of 100 x 40 start at 520 and 660, which puts the pair with its 40-pixel gap around
// the centre at 640. Drawing once with each button selected shows that face and label colours swap
// while the geometry stays.
TEST(ConfirmationDialog, BoxButtonsAndLabelsFollowTheSelection) {
    Scene<ConfirmationDialog> scene;
    Canvas& px = scene.canvas;
    const Rgba lit = blend(BOX, rgba(Theme::BUTTON_BG), 200);
    const Rgba unlit = blend(BOX, rgba(Theme::BUTTON_DISABLED_BG), 200);
    for (bool first : {true, false}) {
        // Dimming is translucent and would add up over a second drawing, so the background is
        // restored before each render.
        px.clear(Theme::BG_DARK);
        scene.dialog.render("Exit?", first);
        expect_box_and_shadow(px);
        const int lefts[] = {520, 660};
        for (int b = 0; b < 2; ++b) {
            const int x = lefts[b];
            // With first true, button 0 is the selected one; with first false, b == 0 gives false
            // for button 1, and false == false selects it.
            const bool selected = (b == 0) == first;
            EXPECT_EQ(px.pixel(x, 420), rgba(Theme::BUTTON_BORDER));
            EXPECT_EQ(px.pixel(x + 99, 459), rgba(Theme::BUTTON_BORDER));
            EXPECT_EQ(px.pixel(x - 1, 440), BOX);
            EXPECT_EQ(px.pixel(x + 100, 440), BOX);
            EXPECT_EQ(px.pixel(x + 50, 419), BOX);
            EXPECT_EQ(px.pixel(x + 50, 460), BOX);
            EXPECT_TRUE(near(px.pixel(x + 3, 423), selected ? lit : unlit, 1)) << first << b;
            // The area starts one pixel inside the button, so its border is not taken for part of
            // the label.
            Box label = px.ink({x + 1, 421, 98, 38}, selected ? lit : unlit);
            ASSERT_FALSE(label.empty());
            EXPECT_NEAR(label.center_x(), x + 50, 3);
            EXPECT_GE(label.top, 430);
            EXPECT_TRUE(
                px.contains(label, rgba(selected ? Theme::BUTTON_TEXT : Theme::TEXT_DISABLED)));
            EXPECT_FALSE(
                px.contains(label, rgba(selected ? Theme::TEXT_DISABLED : Theme::BUTTON_TEXT), 2));
        }
        Box message = scene.row(260);
        ASSERT_FALSE(message.empty());
        EXPECT_NEAR(message.center_x(), 640, 3);
        EXPECT_TRUE(scene.row(ROWS[0]).empty()) << "no further lines";
    }
}

// Three further lines take the rows 40 pixels apart; a fourth (the download question of a game
// installed before) brings them closer, so that none reaches the buttons at 420.
TEST(ConfirmationDialog, FurtherLinesTakeTheirRowsAndColours) {
    const SDL_Color colours[] = {Theme::SUCCESS, Theme::ERROR, Theme::WARNING, Theme::TEXT_ACCENT};
    const struct {
        std::size_t lines;
        // Four rows are 32 pixels apart, so the last one, 388 + 32, ends exactly at 420 where the
        // buttons begin. At 40 pixels apart a fourth row would start on the buttons.
        std::vector<int> rows;
    } cases[] = {{3, {300, 340, 380}}, {4, {292, 324, 356, 388}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.lines) + " lines");
        Scene<ConfirmationDialog> scene;
        std::vector<ColoredLine> lines = {{"Size: 1.00 GB", colours[0]},
                                          {"", colours[1]},
                                          {"Free: 10.00 GB", colours[2]},
                                          {"Already installed", colours[3]}};
        // Cuts off the fourth line for the first case; the second case keeps all four.
        lines.resize(c.lines);
        scene.dialog.render("Download game?", true, {"Yes", "No"}, lines);
        Canvas& px = scene.canvas;
        // An empty line leaves its row blank and the rows below in place.
        EXPECT_TRUE(px.ink({341, c.rows[1], 598, c.rows[2] - c.rows[1]}, BOX).empty());
        for (std::size_t i = 0; i < c.lines; ++i) {
            if (i == 1) continue;
            // The height is the distance between two rows, 40 or 32, so ink from the next row
            // cannot be counted with this one.
            Box line = px.ink({341, c.rows[i], 598, c.rows[1] - c.rows[0]}, BOX);
            ASSERT_FALSE(line.empty()) << i;
            EXPECT_LT(line.top, c.rows[i] + 12);
            EXPECT_LT(line.bottom, 420) << "clear of the buttons";
            EXPECT_NEAR(line.center_x(), 640, 3);
            EXPECT_TRUE(px.contains(line, rgba(colours[i]))) << i;
        }
    }
}

// The text area is 520 pixels wide, 380 to 899, leaving 40 pixels of box on either side. A wider
// text is cut to that area and begins at offset 0, since the first render creates its marquee
// state.
TEST(ConfirmationDialog, TooWideMessageScrollsInsideTheTextArea) {
    Scene<ConfirmationDialog> scene;
    ASSERT_GT(scene.text_width(LONG_A), 520);
    scene.dialog.render(LONG_A, true);
    Box message = scene.row(260);
    ASSERT_FALSE(message.empty());
    EXPECT_GE(message.left, 380);
    EXPECT_LE(message.left, 383) << "the strip starts at the text's beginning";
    EXPECT_GE(message.right, 885);
    EXPECT_LE(message.right, 899) << "cut at the end of the 520-pixel area";

    // A text no wider than the area is centred.
    std::string fitting = "W";
    while (scene.text_width(fitting + "W") <= 520) fitting += "W";
    scene.canvas.clear(Theme::BG_DARK);
    scene.dialog.render(fitting, true);
    EXPECT_NEAR(scene.row(260).center_x(), 640, 3);
}

// Drives the marquee state directly with a hand-set clock. Each call advances the state by the
// time since the previous one: a positive pause is counted down first, and the offset moves only
// in a call that finds no pause left.
TEST(ConfirmationDialog, MarqueeHoldsScrollsAndTurnsAtBothEnds) {
    Scene<ConfirmationDialog> scene;
    ConfirmationDialog& dialog = scene.dialog;
    ASSERT_EQ(dialog.marquee_speed, 50);
    struct Step {
        double at;
        double offset;
        int direction;
        double pause;
    };
    // Text 600 wide in a 520 area: 80 pixels to travel.
    const Step steps[] = {
        {1000.0, 0, 1, 2.0},    // a new state holds at its start
        {1001.0, 0, 1, 1.0},    //
        {1002.5, 0, 1, -0.5},   // the frame that ends the hold does not move
        {1003.5, 50, 1, -0.5},  //
        {1004.5, 80, -1, 2.0},  // clamped at the end, turned, holding
        {1006.5, 80, -1, 0.0},  //
        {1007.0, 55, -1, 0.0},  // back at 50 per second
        {1009.0, 0, 1, 2.0},    // clamped at the start, turned again
    };
    // From 1003.5 to 1004.5 the offset would go from 50 to 100, but only 80 pixels can be
    // travelled, so it stops there and turns. From 1007.0 to 1009.0 it would go from 55 to -45 and
    // stops at 0 in the same way.
    for (const Step& step : steps) {
        scene.clock.seconds = step.at;
        const MarqueeState& state = dialog._get_marquee_state("message", 600, 520);
        EXPECT_DOUBLE_EQ(state.offset, step.offset) << step.at;
        EXPECT_EQ(state.direction, step.direction) << step.at;
        EXPECT_DOUBLE_EQ(state.pause_time, step.pause) << step.at;
        EXPECT_DOUBLE_EQ(state.last_update, step.at);
    }
    // Keys are separate states.
    const MarqueeState& other = dialog._get_marquee_state("additional_0", 600, 520);
    EXPECT_EQ(other.offset, 0);
    EXPECT_EQ(other.pause_time, 2.0);
}

// The state belongs to the row, under the key "additional_0", and not to the text. A new question
// in that row therefore continues from the offset the old one had reached.
TEST(ConfirmationDialog, ALaterQuestionReusesTheStateOfItsRow) {
    Scene<ConfirmationDialog> scene;
    const int width_a = scene.text_width(LONG_A);
    const int width_b = scene.text_width(LONG_B);
    ASSERT_GT(width_a, 520);
    // Offset 50 plus ten seconds at 50 pixels per second makes 550. The end of LONG_B must lie
    // between 50 and 550, so that this one step crosses it and is clamped.
    ASSERT_LT(width_b - 520, 550);
    ASSERT_GT(width_b - 520, 50);
    auto ask = [&](double at, const std::string& line) {
        scene.clock.seconds = at;
        scene.canvas.clear(Theme::BG_DARK);
        scene.dialog.render("Download?", true, {"Yes", "No"}, {{line, Theme::TEXT_PRIMARY}});
    };
    ask(1000.0, LONG_A);
    ask(1003.0, LONG_A);  // the hold at the start is over
    ask(1004.0, LONG_A);  // 50 pixels in
    // Ten seconds later another question: 500 more pixels, which is past its end.
    ask(1014.0, LONG_B);
    // The clock has not moved since the render, so no time passes in this call and it returns the
    // state just as the drawing left it.
    const MarqueeState& state = scene.dialog._get_marquee_state("additional_0", width_b, 520);
    EXPECT_DOUBLE_EQ(state.offset, width_b - 520);
    EXPECT_EQ(state.direction, -1);
    EXPECT_DOUBLE_EQ(state.pause_time, 2.0);
    Box line = scene.row(ROWS[0]);
    EXPECT_GE(line.right, 890) << "the tail of the text fills the strip";
    EXPECT_LE(line.left, 392);
}

// At 1030.5 the state is still holding at the end of LONG_B, more than 200 pixels beyond the end
// of SHORTER. Drawn at that offset, the strip would be blank on its right, so the text has to be
// shown from its own last full strip.
TEST(ConfirmationDialog, AStateHoldingPastAShorterTextsEndStillShowsAFullStrip) {
    Scene<ConfirmationDialog> scene;
    const int width_b = scene.text_width(LONG_B);
    const int width_short = scene.text_width(SHORTER);
    ASSERT_GT(width_short, 520);
    ASSERT_GT(width_b - width_short, 200);
    auto ask = [&](double at, const std::string& message) {
        scene.clock.seconds = at;
        scene.canvas.clear(Theme::BG_DARK);
        scene.dialog.render(message, true);
    };
    ask(1000.0, LONG_B);
    ask(1002.0, LONG_B);
    // The hold was used up exactly at 1002, so the next 28 seconds count as movement: 1400 pixels,
    // clamped to the end of the text, where a new two-second hold begins.
    ask(1030.0, LONG_B);  // at the far end, holding
    ask(1030.5, SHORTER);
    Box message = scene.row(260);
    ASSERT_FALSE(message.empty());
    EXPECT_LE(message.left, 392);
    EXPECT_GE(message.right, 890);
}

// The alert shares the box, message row and line rows of the question but has one button, 590 to
// 689, centred at 640 and always in the selected colours.
TEST(AlertDialog, MessageLinesButtonAndGuideAtTheBaseSize) {
    Scene<AlertDialog> scene;
    const SDL_Color colours[] = {Theme::ERROR, Theme::SUCCESS, Theme::WARNING};
    scene.dialog.render("Insufficient Disk Space",
                        std::vector<ColoredLine>{{"Needed: 2.00 GB", colours[0]},
                                                 {"Free: 1.00 GB", colours[1]},
                                                 {"Free some space", colours[2]}});
    Canvas& px = scene.canvas;
    expect_box_and_shadow(px);
    Box message = scene.row(260);
    ASSERT_FALSE(message.empty());
    EXPECT_GE(message.top, 260);
    EXPECT_NEAR(message.center_x(), 640, 3);
    EXPECT_TRUE(px.contains(message, rgba(Theme::DIALOG_TITLE)));
    for (int i = 0; i < 3; ++i) {
        Box line = scene.row(ROWS[i]);
        ASSERT_FALSE(line.empty()) << i;
        EXPECT_GE(line.top, ROWS[i]);
        EXPECT_LT(line.top, ROWS[i] + 12);
        EXPECT_NEAR(line.center_x(), 640, 3);
        EXPECT_TRUE(px.contains(line, rgba(colours[i]))) << i;
    }
    const Rgba face = blend(BOX, rgba(Theme::BUTTON_BG), 200);
    EXPECT_EQ(px.pixel(590, 420), rgba(Theme::BUTTON_BORDER));
    EXPECT_EQ(px.pixel(689, 459), rgba(Theme::BUTTON_BORDER));
    EXPECT_EQ(px.pixel(589, 440), BOX);
    EXPECT_EQ(px.pixel(690, 440), BOX);
    EXPECT_EQ(px.pixel(640, 460), BOX);
    EXPECT_TRUE(near(px.pixel(593, 423), face, 1));
    Box ok = px.ink({591, 421, 98, 38}, face);
    ASSERT_FALSE(ok.empty());
    EXPECT_GE(ok.top, 430);
    EXPECT_NEAR(ok.center_x(), 640, 3);
    EXPECT_TRUE(px.contains(ok, rgba(Theme::BUTTON_TEXT)));
    // Only the right-hand guide, at the bottom right corner.
    EXPECT_EQ(px.pixel(1130, 665), rgba(GUIDE));
    EXPECT_EQ(px.pixel(1199, 700), rgba(GUIDE));
    EXPECT_EQ(px.pixel(85, 665), DIMMED);
}

// Unlike the question, the alert neither scrolls nor cuts its message. It stays centred, so the
// text sticks out equally on both sides of the 600-pixel box.
TEST(AlertDialog, AWideMessageRunsPastTheBoxAndNoLinesLeaveTheRowsEmpty) {
    Scene<AlertDialog> scene;
    const std::string wide = LONG_B + " and on";
    ASSERT_GT(scene.text_width(wide), 600);
    scene.dialog.render(wide);
    // Ink on the dimmed screen on both sides of the box (and its 4-pixel shadow), as far out.
    Box left = scene.canvas.ink({0, 260, 340, 40}, DIMMED);
    // Starts at 944 because the shadow, in columns 940 to 943, differs from DIMMED and would count
    // as ink.
    Box right = scene.canvas.ink({944, 260, 336, 40}, DIMMED);
    ASSERT_FALSE(left.empty());
    ASSERT_FALSE(right.empty());
    // The distance the text reaches beyond the left edge, against the distance beyond the right
    // edge.
    EXPECT_NEAR(340 - left.left, right.right - 939, 4);
    for (int top : ROWS) EXPECT_TRUE(scene.row(top).empty()) << top;
}

// An alert is drawn on top of whatever is there, so its black layer darkens the already dimmed
// background again. The point (700, 440) lies in the question's second button but right of the
// alert's own, which ends at 689.
TEST(Dialogs, AnAlertOverAQuestionDimsTheScreenTwice) {
    Scene<ConfirmationDialog> scene;
    AlertDialog alert(scene.canvas.renderer(), scene.font.get());
    alert.set_texture_manager(&scene.textures);
    scene.dialog.render("Exit?", true);
    alert.render("Download in Progress");
    EXPECT_TRUE(near(scene.canvas.pixel(10, 10), blend(DIMMED, {0, 0, 0}, 180), 1));
    EXPECT_EQ(scene.canvas.pixel(700, 440), BOX) << "the alert box hides the question's buttons";
}
