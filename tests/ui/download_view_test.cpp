// The downloads screen: card placement, status lines by state, transfer figures, bars and
// the scroll bar, and the size and time texts.
#include "ui/download_view.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "base/config.h"
#include "test_support.h"
#include "ui/canvas.h"
#include "ui/texture_manager.h"

using namespace test_support;

namespace {

// The colours the screen is checked against. Ink is measured as a difference from one of them, so
// a test has to name the surface its text lies on: BG outside the cards, FACE on a card that is
// not selected.
const Rgba BG = rgba(Theme::BG_DARK);
const Rgba FACE = rgba(Theme::CARD_BG);
const Rgba TRACK = rgba(Theme::SCROLL_BAR_BG);
const Rgba THUMB = rgba(Theme::SCROLL_BAR_THUMB);
const Rgba BAR = rgba(Theme::PROGRESS_BAR_BG);
const Rgba FILL = rgba(Theme::PROGRESS_BAR_FILL);
const SDL_Color GUIDE{200, 30, 30, 255};

// Draws the downloads screen on a 1280 x 720 canvas from a list of named statuses. The view is
// built from canvas, font and clock, so it has to be declared after them. Tests keep the pointer
// from add(), change the status, and call draw() again to see the effect.
struct Scene {
    TempDir dir;
    Canvas canvas;
    FontPtr font;
    FakeClock clock;
    TextureManager textures;
    DownloadView view;
    // Each entry with its status, read into figures when the screen is drawn.
    std::vector<std::pair<std::string, std::shared_ptr<DownloadStatus>>> rows;
    explicit Scene(int font_size = 0)
        : canvas(1280, 720),
          font(open_test_font(font_size)),
          textures(canvas.renderer()),
          view(canvas.renderer(), font.get(), clock) {
        // The directory is a global setting, pointed here at this scene's own folder. All three
        // guides have the same flat colour, so the tests can tell where a guide stands but not
        // which one it is.
        Config::IMAGES_CONTROLS_DIR = dir.path() / "controls";
        for (const char* name : {"back.png", "select.png", "pause-resume.png"})
            write_png(Config::IMAGES_CONTROLS_DIR / name, 75, 75, GUIDE);
        view.set_texture_manager(&textures);
        canvas.clear(Theme::BG_DARK);
    }
    // An entry whose status the test writes as a job's worker would.
    std::shared_ptr<DownloadStatus> add(const std::string& name, DownloadState state) {
        // The status is shared between the rows and the caller, so what a test writes after adding
        // the entry is seen by the next draw().
        auto made = std::make_shared<DownloadStatus>();
        made->state = state;
        rows.push_back({name, made});
        return made;
    }
    void draw(std::optional<std::string> selected = std::nullopt, int scroll_offset = 0) {
        canvas.clear(Theme::BG_DARK);
        std::vector<DownloadRow> shown;
        for (const auto& [name, status] : rows) {
            // The view gets figures taken from each status at this moment and not the status
            // itself. A null pointer becomes an entry without figures, as for a name that has no
            // status.
            shown.push_back({name, status ? std::optional(status->figures()) : std::nullopt});
        }
        view.render(shown, selected, scroll_offset);
    }
    // The status line of the card whose top is y, above its progress bar.
    Box status_ink(int y, int left, int width) {
        // Covers 34 rows from y + 45. For the card at 70 that is 115 to 148, ending right above
        // the progress bar at 149. It compares with FACE, so it suits only cards that are not
        // selected.
        return canvas.ink({left, y + 45, width, 34}, FACE);
    }
    int text_width(const std::string& text) {
        // The width of the text as the blended rendering makes it.
        SurfacePtr surface(TTF_RenderUTF8_Blended(font.get(), text.c_str(), {255, 255, 255, 255}));
        return surface ? surface->w : 0;
    }
};

// Tops of the five places on the screen, 125 pixels apart: a card of 110 pixels and a gap of 15.
const int CARD_TOPS[] = {70, 195, 320, 445, 570};

constexpr std::int64_t MIB = 1048576;

// What a worker writes while the file arrives.
struct Transfer {
    double progress, speed;
    std::int64_t current, total;
};

}  // namespace

// With no entries the message takes the place of the cards. The pixel at (245, 665) is where a
// third guide on the left would be, and (1262, 300) is inside the place of the scroll bar.
TEST(DownloadView, EmptyRegistryShowsTitleMessageAndGuidesButNoScrollBar) {
    Scene scene;
    scene.draw();
    Canvas& px = scene.canvas;
    Box title = px.ink({0, 30, 1280, 40}, BG);
    ASSERT_FALSE(title.empty());
    EXPECT_NEAR(title.center_x(), 640, 3);
    Box message = px.ink({0, 330, 1280, 60}, BG);
    ASSERT_FALSE(message.empty());
    EXPECT_GE(message.top, 340);
    EXPECT_LE(message.top, 350);
    EXPECT_NEAR(message.center_x(), 640, 3);
    EXPECT_TRUE(px.contains(message, rgba(Theme::TEXT_SECONDARY)));
    // "back" then "select" from the left, "pause-resume" at the right edge.
    EXPECT_EQ(px.pixel(85, 665), rgba(GUIDE));
    EXPECT_EQ(px.pixel(165, 665), rgba(GUIDE));
    EXPECT_EQ(px.pixel(245, 665), BG);
    EXPECT_EQ(px.pixel(1130, 665), rgba(GUIDE));
    EXPECT_EQ(px.pixel(1262, 300), BG);
}

// Bravo is completed and Charlie has no status, so both are passed over and take no place. The
// selection goes by name: Delta is fourth in the list but lit in the second place.
TEST(DownloadView, PassedOverEntriesLeaveNoGapAndTheSelectedCardIsLit) {
    Scene scene;
    scene.add("Alpha", DownloadState::downloading);
    scene.add("Bravo", DownloadState::completed);
    scene.rows.push_back({"Charlie", nullptr});
    scene.add("Delta", DownloadState::queued);
    scene.add("Echo", DownloadState::cancelled);
    scene.draw("Delta");
    Canvas& px = scene.canvas;

    // Alpha, then Delta right below it, then Echo; nothing in the fourth place.
    const Rgba faces[] = {FACE, rgba(Theme::SELECTION_BG), FACE, BG};
    for (int k = 0; k < 4; ++k) {
        const int y = CARD_TOPS[k];
        // Near the top right corner of the card, inside its border and away from the name and the
        // status line, so the pixel shows the bare face.
        EXPECT_EQ(px.pixel(1240, y + 5), faces[k]) << "card " << k;
        if (k < 3) {
            EXPECT_EQ(px.pixel(30, y), rgba(Theme::CARD_BORDER));
            EXPECT_EQ(px.pixel(1249, y + 109), rgba(Theme::CARD_BORDER));
            EXPECT_EQ(px.pixel(1250, y + 50), BG);
            Box name = px.ink({32, y + 10, 400, 32}, faces[k]);
            ASSERT_FALSE(name.empty());
            EXPECT_NEAR(name.left, 40, 3);
            EXPECT_TRUE(px.contains(name, rgba(Theme::TEXT_PRIMARY)));
        }
    }
    // Only the transfer carries a bar; the unknown state "cancelled" shows its name alone.
    EXPECT_EQ(px.pixel(60, 70 + 85), BAR);
    EXPECT_EQ(px.pixel(60, 195 + 85), rgba(Theme::SELECTION_BG));
    EXPECT_TRUE(scene.status_ink(320, 32, 1200).empty());
    EXPECT_EQ(px.pixel(60, 320 + 85), FACE);
}

// The thumb expected for a number of entries and a scroll offset. Five entries fit on the screen,
// so a scroll bar appears from the sixth on.
struct ScrollCase {
    int entries, offset;
    int thumb_top, thumb_height;  // 0 height: no scroll bar
};

class DownloadScrollBar : public ::testing::TestWithParam<ScrollCase> {};

// The track runs from 70 to 659, 590 pixels. Six entries give a thumb of 590 * 5 / 6 = 491; a
// hundred would give 29, so it is held at 40. The rest of the track is shared among the offsets:
// at the last offset, 95 of 100, the thumb starts at 70 + 550 = 620 and ends with the track.
TEST_P(DownloadScrollBar, ThumbSizeAndPlace) {
    const ScrollCase c = GetParam();
    Scene scene;
    for (int i = 0; i < c.entries; ++i)
        scene.add("Game " + std::to_string(i), DownloadState::queued);
    scene.draw(std::nullopt, c.offset);
    Canvas& px = scene.canvas;
    if (c.thumb_height == 0) {
        EXPECT_EQ(px.pixel(1262, 300), BG);
        return;
    }
    const int bottom = c.thumb_top + c.thumb_height;  // first row below the thumb
    EXPECT_EQ(px.pixel(1259, 300), BG);
    EXPECT_EQ(px.pixel(1268, 300), BG);
    EXPECT_EQ(px.pixel(1260, c.thumb_top), THUMB);
    EXPECT_EQ(px.pixel(1267, bottom - 1), THUMB);
    // A thumb at the very top has no track above it, so the pixel there is background; the same
    // holds below a thumb that reaches 660.
    EXPECT_EQ(px.pixel(1262, c.thumb_top - 1), c.thumb_top == 70 ? BG : TRACK);
    EXPECT_EQ(px.pixel(1262, bottom), bottom == 660 ? BG : TRACK);
    EXPECT_EQ(px.pixel(1262, 659), bottom == 660 ? THUMB : TRACK) << "the track ends at 660";
}

INSTANTIATE_TEST_SUITE_P(Entries, DownloadScrollBar,
                         ::testing::Values(ScrollCase{5, 0, 0, 0}, ScrollCase{6, 0, 70, 491},
                                           ScrollCase{6, 1, 169, 491}, ScrollCase{100, 0, 70, 40},
                                           ScrollCase{100, 95, 620, 40}));

// The offset counts entries and not pixels. With offset 2 the selected "Game 2" stands in the
// first place, at 70.
TEST(DownloadView, ScrolledListStartsAtTheOffsetEntry) {
    Scene scene;
    for (int i = 0; i < 7; ++i) scene.add("Game " + std::to_string(i), DownloadState::queued);
    scene.draw("Game 2", 2);
    EXPECT_EQ(scene.canvas.pixel(1240, 75), rgba(Theme::SELECTION_BG));
    EXPECT_EQ(scene.canvas.pixel(1240, 570 + 5), FACE) << "entries 2 to 6 fill the five places";
}

struct FiguresCase {
    const char* label;
    int font_size;
    Transfer transfer;
    std::array<const char*, 4> texts;
    int gap;
};

// GoogleTest finds this by argument lookup and prints the label when a case fails, instead of the
// raw bytes of the struct.
void PrintTo(const FiguresCase& c, std::ostream* out) {
    *out << c.label;
}

class TransferFigures : public ::testing::TestWithParam<FiguresCase> {};

// The four figures are laid out from x = 70, each starting where the one before it ends plus the
// gap. The gap is 30 pixels, or 20 when the texts with three gaps of 30 would be wider than 1150.
TEST_P(TransferFigures, FourFiguresLeftToRightWithTheirGap) {
    const FiguresCase c = GetParam();
    Scene scene(c.font_size);
    // Nameless, so the name of a large font cannot reach down into the status line.
    auto made = scene.add("", DownloadState::downloading);
    made->progress = c.transfer.progress;
    made->download_speed = c.transfer.speed;
    made->current_size = c.transfer.current;
    made->total_size = c.transfer.total;

    std::array<int, 4> widths{};
    int total = 0;
    for (int i = 0; i < 4; ++i) total += widths[i] = scene.text_width(c.texts[i]);
    // Text widths come from the test font. If they changed so that a case no longer fell on its
    // side of the limit, this stops the test before it checks the wrong gap.
    ASSERT_EQ(total + 90 > 1150, c.gap == 20) << "the case must exercise its gap";

    scene.draw();
    int left = 70;
    for (int i = 0; i < 4; ++i) {
        // The window reaches 2 pixels beyond the text on either side, so a shifted figure is
        // noticed while its neighbours, at least 20 pixels away, stay out. The minimum keeps it on
        // the canvas.
        Box figure = scene.status_ink(70, left - 2, std::min(widths[i] + 4, 1278 - left));
        ASSERT_FALSE(figure.empty()) << c.texts[i];
        EXPECT_GE(figure.left, left) << c.texts[i];
        EXPECT_LE(figure.left, left + 4) << c.texts[i];
        EXPECT_GE(figure.right, left + widths[i] - 6) << c.texts[i];
        EXPECT_LE(figure.right, left + widths[i]) << c.texts[i];
        EXPECT_TRUE(scene.canvas.contains(figure, rgba(Theme::TEXT_SECONDARY), 10)) << c.texts[i];
        left += widths[i] + c.gap;
    }
    // After the loop left includes one gap too many; without it, this is the space from the end of
    // the last figure to the card's border, which must be empty.
    EXPECT_TRUE(scene.status_ink(70, left - c.gap + 2, 1249 - (left - c.gap + 2)).empty());
}

// The remaining 512 MB at 1.5 MB/s take 341.3 seconds, shown as 5m 41s. The percentage is shown as
// the status has it and is not worked out from the sizes, which would give 50.
const FiguresCase ROOMY{"Roomy",
                        0,
                        {42.5, 1.5 * MIB, 512 * MIB, 1024 * MIB},
                        {"42.5%", "Speed: 1.5 MB/s", "Size: 512.0 MB / 1.0 GB", "ETA: 5m 41s"},
                        30};
// The server gave no length: no countdown; and at this font size the line is crowded.
const FiguresCase CROWDED{"Crowded",
                          44,
                          {0, 1024, 20 * MIB, 0},
                          {"0.0%", "Speed: 1.0 KB/s", "Size: 20.0 MB / 0.0 B", "ETA: Unknown"},
                          20};

// Names each case by its label in place of a running number. GoogleTest accepts only letters,
// digits and underscores here.
INSTANTIATE_TEST_SUITE_P(Cases, TransferFigures, ::testing::Values(ROOMY, CROWDED),
                         [](const auto& info) { return std::string(info.param.label); });

// The speed is set although the transfer is paused, to show that the figures are left out. The bar
// keeps its progress: 1180 * 0.375 = 442.5, cut to 442, fills columns 50 to 491.
TEST(DownloadView, PausedTransferShowsTheWordAndItsBarOnly) {
    Scene scene;
    auto made = scene.add("Game", DownloadState::downloading);
    made->is_paused = true;
    made->progress = 37.5;
    made->download_speed = 5000;
    scene.draw();
    Canvas& px = scene.canvas;
    Box paused = scene.status_ink(70, 32, 1200);
    ASSERT_FALSE(paused.empty());
    EXPECT_GE(paused.left, 70);
    EXPECT_LE(paused.left, 73);
    EXPECT_NEAR(paused.right, 70 + scene.text_width("Paused"), 4);
    EXPECT_TRUE(px.contains(paused, rgba(Theme::TEXT_ACCENT)));
    // Bar (50, 149, 1180, 16): 442 pixels filled at 37.5 percent, outlined.
    EXPECT_EQ(px.pixel(50, 149), rgba(Theme::PROGRESS_BAR_BORDER));
    EXPECT_EQ(px.pixel(1229, 164), rgba(Theme::PROGRESS_BAR_BORDER));
    EXPECT_EQ(px.pixel(51, 155), FILL);
    EXPECT_EQ(px.pixel(491, 155), FILL);
    EXPECT_EQ(px.pixel(492, 155), BAR);
}

// An attempt number other than 0 replaces the figures with one text, while the bar stays at its
// progress. A pause takes precedence over the attempt.
TEST(DownloadView, ReconnectingTransferShowsItsAttemptInPlaceOfTheFigures) {
    EXPECT_EQ(DownloadView::_reconnecting_text(2), "Reconnecting (2/3)...");
    Scene scene;
    auto made = scene.add("Game", DownloadState::downloading);
    made->progress = 37.5;
    made->download_speed = 5000;
    made->retry_attempt = 2;
    scene.draw();
    Canvas& px = scene.canvas;
    Box line = scene.status_ink(70, 32, 1200);
    ASSERT_FALSE(line.empty());
    EXPECT_GE(line.left, 70);
    EXPECT_LE(line.left, 73);
    // One text, nothing of the four figures after it.
    EXPECT_NEAR(line.right, 70 + scene.text_width("Reconnecting (2/3)..."), 4);
    EXPECT_TRUE(px.contains(line, rgba(Theme::TEXT_ACCENT)));
    EXPECT_EQ(px.pixel(491, 155), FILL);
    EXPECT_EQ(px.pixel(492, 155), BAR);

    // A pause says so instead; once the bytes flow again the figures are back.
    made->is_paused = true;
    scene.draw();
    EXPECT_NEAR(scene.status_ink(70, 32, 1200).right, 70 + scene.text_width("Paused"), 4);
    made->is_paused = false;
    made->retry_attempt = 0;
    scene.draw();
    EXPECT_GT(scene.status_ink(70, 32, 1200).right,
              70 + scene.text_width("Reconnecting (2/3)...") + 100);
}

// Sets the wait and an attempt together to show their order: a pause comes first, then the wait
// for the network, then the attempt, and the figures only when none of these holds.
TEST(DownloadView, TransferWaitingForTheNetworkSaysSoInPlaceOfTheFiguresAndTheAttempt) {
    EXPECT_STREQ(DownloadView::WAITING_FOR_NETWORK_TEXT, "Waiting for network...");
    Scene scene;
    auto made = scene.add("Game", DownloadState::downloading);
    made->progress = 37.5;
    made->download_speed = 5000;
    made->retry_attempt = 3;
    made->waiting_for_network = true;
    scene.draw();
    Canvas& px = scene.canvas;
    Box line = scene.status_ink(70, 32, 1200);
    ASSERT_FALSE(line.empty());
    EXPECT_GE(line.left, 70);
    EXPECT_LE(line.left, 73);
    EXPECT_NEAR(line.right, 70 + scene.text_width("Waiting for network..."), 4);
    EXPECT_TRUE(px.contains(line, rgba(Theme::TEXT_ACCENT)));
    EXPECT_EQ(px.pixel(491, 155), FILL);
    EXPECT_EQ(px.pixel(492, 155), BAR);

    // A pause says so instead; without the wait the attempt shows again.
    made->is_paused = true;
    scene.draw();
    EXPECT_NEAR(scene.status_ink(70, 32, 1200).right, 70 + scene.text_width("Paused"), 4);
    made->is_paused = false;
    made->waiting_for_network = false;
    scene.draw();
    EXPECT_NEAR(scene.status_ink(70, 32, 1200).right,
                70 + scene.text_width("Reconnecting (3/3)..."), 4);
}

// The title starts at 40 and the operation at 290, each in its own window, so the changing width
// of the title does not move the operation. An empty operation leaves the title alone on the line.
TEST(DownloadView, ProcessingShowsAFullBarTheAnimatedTitleAndTheOperation) {
    Scene scene;
    auto made = scene.add("Game", DownloadState::processing);
    made->progress = 100;
    made->current_operation.set("Extracting");
    scene.draw();
    Canvas& px = scene.canvas;
    // Column 1228 is the last one inside the border at 1229, so the fill reaches the end at 100
    // percent.
    EXPECT_EQ(px.pixel(1228, 155), FILL);
    Box title = scene.status_ink(70, 32, 240);
    ASSERT_FALSE(title.empty());
    EXPECT_NEAR(title.left, 40, 3);
    EXPECT_TRUE(px.contains(title, rgba(Theme::TEXT_ACCENT)));
    Box operation = scene.status_ink(70, 280, 960);
    ASSERT_FALSE(operation.empty());
    EXPECT_NEAR(operation.left, 290, 3);
    EXPECT_NEAR(operation.right, 290 + scene.text_width("Extracting"), 4);
    EXPECT_TRUE(px.contains(operation, rgba(Theme::TEXT_SECONDARY)));

    made->current_operation.set("");
    scene.draw();
    EXPECT_TRUE(scene.status_ink(70, 280, 960).empty());
    EXPECT_FALSE(scene.status_ink(70, 32, 240).empty());
}

// The title has four lengths, each shown for 400 ms, so it starts again at 1600 ms. The last tick,
// 1999, is the final millisecond of that step and must still show the shortest title.
TEST(DownloadView, TitleDotsGrowEvery400MillisecondsAndStartAgain) {
    Scene scene;
    scene.add("Game", DownloadState::queued)->queue_position = 3;
    std::vector<int> rights;
    for (std::uint32_t ticks : {0u, 400u, 800u, 1200u, 1600u, 1999u}) {
        scene.clock.ticks = ticks;
        scene.draw();
        Box title = scene.status_ink(70, 32, 240);
        ASSERT_FALSE(title.empty());
        rights.push_back(title.right);
    }
    const int dot = scene.text_width(".");
    // The title is fixed on its left, so its right edge moves by the width of one dot at each
    // step.
    for (int n = 1; n < 4; ++n) EXPECT_NEAR(rights[n] - rights[n - 1], dot, 1) << n;
    EXPECT_EQ(rights[4], rights[0]);
    EXPECT_EQ(rights[5], rights[4]);
    Box message = scene.status_ink(70, 280, 960);
    EXPECT_NEAR(
        message.right,
        290 + scene.text_width("Waiting for other downloads to complete (Queue position: 3)"), 4);
}

// The unit changes at 1024 before the number is rounded: 1048575 bytes are just below 1024 KB and
// print as "1024.0 KB". 3.25 is exact in binary, and its tie rounds to the even digit, 3.2. TB is
// the largest unit, so larger values just grow.
TEST(DownloadView, SizeTexts) {
    const std::pair<double, const char*> cases[] = {
        {0, "0.0 B"},
        {1023, "1023.0 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {5.0 * 1048576, "5.0 MB"},
        {1048575, "1024.0 KB"},
        {3.25 * 1073741824, "3.2 GB"},
        {1099511627776.0, "1.0 TB"},
        {2048 * 1099511627776.0, "2048.0 TB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(DownloadView::_format_size(bytes), text) << bytes;
}

// Fractions of a second are cut off, not rounded: 59.9 gives "59s". From an hour on the seconds
// are dropped, so 3725, which is 1h 2m 5s, gives "1h 2m". Hours are not turned into days.
TEST(DownloadView, TimeTexts) {
    const std::pair<double, const char*> cases[] = {
        {0, "0s"},           {59.9, "59s"},   {60, "1m 0s"},   {125.7, "2m 5s"},
        {3599.9, "59m 59s"}, {3600, "1h 0m"}, {3725, "1h 2m"}, {360000, "100h 0m"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(DownloadView::_format_time(seconds), text) << seconds;
}

// The speed changes to MB only above 1048576 bytes per second, so exactly that much still reads
// "1024.0 KB/s". One byte more makes 60 MB take slightly under 60 seconds, which is cut to 59s. A
// speed of 0 is looked at before the missing length, hence "Calculating..." and not "Unknown" when
// both are 0.
TEST(DownloadView, TransferTexts) {
    const std::pair<Transfer, std::array<const char*, 4>> cases[] = {
        {{42.5, MIB, 0, 60 * MIB},
         {"42.5%", "Speed: 1024.0 KB/s", "Size: 0.0 B / 60.0 MB", "ETA: 1m 0s"}},
        {{42.5, MIB + 1, 0, 60 * MIB},
         {"42.5%", "Speed: 1.0 MB/s", "Size: 0.0 B / 60.0 MB", "ETA: 59s"}},
        {{0, 0, 0, 0}, {"0.0%", "Speed: 0.0 KB/s", "Size: 0.0 B / 0.0 B", "ETA: Calculating..."}},
        // No length from the server, or fewer bytes announced than arrived: no countdown.
        {{0, 2048, 4096, 0}, {"0.0%", "Speed: 2.0 KB/s", "Size: 4.0 KB / 0.0 B", "ETA: Unknown"}},
        {{99.9, 2048, 4096, 1024},
         {"99.9%", "Speed: 2.0 KB/s", "Size: 4.0 KB / 1.0 KB", "ETA: Unknown"}},
        {{100, 2048, 4096, 4096},
         {"100.0%", "Speed: 2.0 KB/s", "Size: 4.0 KB / 4.0 KB", "ETA: 0s"}},
    };
    for (const auto& [in, expected] : cases) {
        auto texts = DownloadView::_transfer_texts(in.progress, in.speed, in.current, in.total);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(texts[i], expected[i]);
    }
}
