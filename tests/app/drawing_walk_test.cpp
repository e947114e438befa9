// Frames drawn by what was marked changed: a walk through every screen, with keys, ticking timers,
// progressing downloads and alerts from other threads, after each frame of which the window shows
// exactly what a full drawing of the same state shows. A change nobody marked fails here.
#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/frame_composer.h"
#include "app_fixture.h"
#include "ui/alert_manager.h"
#include "window_resize.h"

namespace {

using app_fixture::AppTest;

// Packed row after row with no padding, so pixel (x, y) is values[y * width + x].
struct Pixels {
    int width = 0, height = 0;
    std::vector<Uint32> values;
};

// Copies row by row because a surface's pitch, its row length in bytes, may be more than width *
// 4. This and put_back() count on four bytes for each pixel.
Pixels copy_of(SDL_Surface* surface) {
    Pixels pixels{surface->w, surface->h, {}};
    pixels.values.resize(static_cast<std::size_t>(surface->w) * surface->h);
    SDL_LockSurface(surface);
    for (int y = 0; y < surface->h; ++y) {
        std::memcpy(&pixels.values[static_cast<std::size_t>(y) * surface->w],
                    static_cast<const Uint8*>(surface->pixels) + y * surface->pitch,
                    static_cast<std::size_t>(surface->w) * sizeof(Uint32));
    }
    SDL_UnlockSurface(surface);
    return pixels;
}

// The surface must still have the size it had when copied: its own width and height, not the
// copy's, set how much is read from values.
void put_back(SDL_Surface* surface, const Pixels& pixels) {
    SDL_LockSurface(surface);
    for (int y = 0; y < surface->h; ++y) {
        std::memcpy(static_cast<Uint8*>(surface->pixels) + y * surface->pitch,
                    &pixels.values[static_cast<std::size_t>(y) * surface->w],
                    static_cast<std::size_t>(surface->w) * sizeof(Uint32));
    }
    SDL_UnlockSurface(surface);
}

// "" when equal, else how many pixels differ and the box around them.
std::string difference(const Pixels& shown, const Pixels& whole) {
    // Has to come first, as one index made from the width of shown serves both copies below.
    if (shown.width != whole.width || shown.height != whole.height) return "sizes differ";
    // The box starts inside out, so the first differing pixel sets all four sides. Pixels
    // differing at (3, 5) and (7, 2) give "2 stale pixels in x 3..7, y 2..5".
    int count = 0, left = shown.width, top = shown.height, right = -1, bottom = -1;
    for (int y = 0; y < shown.height; ++y) {
        for (int x = 0; x < shown.width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * shown.width + x;
            if (shown.values[i] == whole.values[i]) continue;
            ++count;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (count == 0) return "";
    std::ostringstream out;
    out << count << " stale pixels in x " << left << ".." << right << ", y " << top << ".."
        << bottom;
    return out.str();
}

// Drives the application with keys and a clock moved by hand. Tests go through frame(), which
// checks what it shows, or run a frame themselves where a full drawing would wipe out pixels they
// have planted.
class DrawingWalkTest : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        // A name far wider than its row, so that the selected row scrolls it.
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open((dir.path() / "catalog.db").c_str(), &raw), SQLITE_OK);
        SqlitePtr db(raw);
        ASSERT_EQ(sqlite3_exec(raw,
                               "UPDATE games SET name = 'Game 02 Whose Name Goes On Far Longer "
                               "Than Any Row Of The List Could Ever Show' WHERE name = 'Game 02'",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        // Names wider than their cards, whose selected colour reaches past them.
        ASSERT_EQ(sqlite3_exec(raw,
                               "UPDATE platforms SET name = 'Platform NDS Named Far Wider Than "
                               "Its Card' WHERE id = 'NDS';"
                               "UPDATE sources SET source_name = 'A Source Named Far Wider Than "
                               "Its Card' WHERE id = 2",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
    }

    // One frame 33 ms after the last; then the window against a full drawing of the same state.
    void frame(const std::string& step) {
        // Both readings of the fake clock move by the same 33 ms that _run_frame() is given;
        // moving only one would let timers that read different ones drift apart.
        clock.ticks += 33;
        clock.seconds += 0.033;
        bool running = true;
        app->_run_frame(33, running);
        // Asked for again in each frame, since a resize makes SDL's earlier window surface
        // invalid.
        SDL_Surface* screen = SDL_GetWindowSurface(app->window());
        ASSERT_NE(screen, nullptr);
        // Taken before draw_whole(), which draws over the same surface.
        const Pixels shown = copy_of(screen);
        app->composer().draw_whole();
        // SDL may hold back batched drawing commands; without the flush the surface could be read
        // before the full drawing has reached it.
        SDL_RenderFlush(app->renderer());
        const std::string stale = difference(shown, copy_of(screen));
        EXPECT_EQ(stale, "") << "after " << step << " (frame " << frames << ")";
        // When the variable names a directory, a mismatch leaves two pictures there: the full
        // drawing and, once the copy is put back, what the frame had shown.
        if (!stale.empty() && std::getenv("TILVANE_WALK_DUMP")) {
            const std::string base =
                std::string(std::getenv("TILVANE_WALK_DUMP")) + "/frame" + std::to_string(frames);
            SDL_SaveBMP(screen, (base + "-whole.bmp").c_str());
            put_back(screen, shown);
            SDL_SaveBMP(screen, (base + "-shown.bmp").c_str());
        }
        // The walk goes on from what the frame showed, so that a stale area stays visible.
        put_back(screen, shown);
        ++frames;
    }
    void frames_for(int count, const std::string& step) {
        for (int i = 0; i < count; ++i) frame(step + " (frame " + std::to_string(i) + ")");
    }
    // One frame per key, so a change this key left unmarked shows before another key can have its
    // area redrawn.
    void press(SDL_Keycode k, const std::string& step) {
        key(k);
        frame(step);
    }
    // Frames until the condition holds, at most a thousand of them.
    void frames_until(const std::function<bool()>& done, const std::string& step) {
        // Worker threads run in real time while the clock is moved by hand, so the loop yields to
        // them between frames. The bound turns an answer that never comes into a failure, not a
        // hang.
        for (int i = 0; i < 1000 && !done(); ++i) {
            frame(step);
            if (!done()) std::this_thread::yield();
        }
        ASSERT_TRUE(done()) << step;
    }

    // The steps are one chain: a key acts on the screen and selection that the keys before it
    // left, so a step put in or taken out changes what later ones do. It starts and ends on the
    // platforms grid.
    void walk() {
        frame("the first frame");
        // frame() also calls draw_whole(), so the equality below holds only while full drawings
        // asked for that way stay out of the count.
        const long drawn = app->composer().frames_drawn();
        frames_for(3, "rest on the platforms");
        EXPECT_EQ(app->composer().frames_drawn(), drawn) << "nothing changed, nothing drawn";

        for (SDL_Keycode k : {SDLK_RIGHT, SDLK_DOWN, SDLK_LEFT, SDLK_UP, SDLK_DOWN, SDLK_DOWN,
                              SDLK_RIGHT, SDLK_LEFT})
            press(k, "a move on the platforms grid");
        press(SDLK_PAGEUP, "the next platforms page");
        press(SDLK_PAGEDOWN, "the first platforms page");
        for (SDL_Keycode k : {SDLK_UP, SDLK_UP, SDLK_RIGHT}) press(k, "back to the first platform");
        press(SDLK_RETURN, "the games list opening");
        press(SDLK_DOWN, "the long name selected");
        frames_for(60, "the long name scrolling and the picture coming after the hold");
        press(SDLK_DOWN, "the next game");
        press(SDLK_UP, "the long name again");
        press(SDLK_PAGEUP, "the next games page");
        press(SDLK_PAGEDOWN, "the first games page");

        press(SDLK_SPACE, "the keyboard");
        for (SDL_Keycode k : {SDLK_RIGHT, SDLK_DOWN, SDLK_LEFT}) press(k, "a move on the keyboard");
        frames_for(10, "the hint in the field");
        press(SDLK_RETURN, "a letter typed");
        frames_for(40, "the cursor blinking");
        // With the keyboard open SPACE deletes a letter; on the games list the same key opened the
        // keyboard.
        press(SDLK_SPACE, "the letter taken back");
        press(SDLK_BACKSPACE, "the keyboard closed");

        press(SDLK_RETURN, "the download question");
        // The size comes from a worker, so the number of frames is not fixed. Zero stands for no
        // answer yet; -1, an unknown size, ends the wait as well.
        frames_until([&] { return app->downloads().game_size() != 0; }, "the size coming in");
        press(SDLK_LEFT, "Yes selected");
        press(SDLK_RETURN, "the download confirmed");
        press(SDLK_d, "the downloads screen");
        ASSERT_FALSE(backend->jobs.empty());
        // Refers to the status itself, behind the job's pointer, so it stays usable when more jobs
        // are added; the last step sets it to completed.
        DownloadStatus& status = *backend->jobs.back()->status;
        // Progress and sizes agree: step 1 gives 20 % and 200 of 1000, step 4 gives 80 % and 800.
        // They are written straight into the status with no call that marks a change, so the
        // application has to notice them by itself.
        for (int step = 1; step <= 4; ++step) {
            status.progress = step * 20.0;
            status.current_size = step * 200;
            status.total_size = 1000;
            status.download_speed = step * 1000.0;
            frames_for(20, "figures changing");
        }
        press(SDLK_p, "paused");
        press(SDLK_p, "resumed");
        status.state = DownloadState::processing;
        status.current_operation.set("Extracting");
        frames_for(30, "processing with its dots");
        press(SDLK_RETURN, "the cancel question");
        press(SDLK_RIGHT, "its answer moved");
        press(SDLK_BACKSPACE, "the cancel question closed");

        // Two more downloads, the third one's card under the cancel question: its figures change
        // under the dialog, then only the dialog's answer moves.
        press(SDLK_BACKSPACE, "back to the games list for more");
        for (int i = 0; i < 2; ++i) {
            for (SDL_Keycode k : {SDLK_DOWN, SDLK_RETURN, SDLK_LEFT, SDLK_RETURN})
                press(k, "another download confirmed");
        }
        press(SDLK_d, "the downloads screen with three");
        ASSERT_EQ(backend->jobs.size(), 3u);
        press(SDLK_DOWN, "the second card");
        press(SDLK_UP, "the first card again");
        press(SDLK_RETURN, "the cancel question over three cards");
        DownloadStatus& third = *backend->jobs.back()->status;
        for (int step = 1; step <= 3; ++step) {
            third.progress = step * 30.0;
            third.current_size = step * 300;
            frames_for(20, "the third card's figures changing under the question");
            press(step % 2 ? SDLK_RIGHT : SDLK_LEFT, "the answer moved over changed figures");
        }
        press(SDLK_BACKSPACE, "that cancel question closed");

        std::thread raiser([] { AlertManager::get_instance().show_alert("From another thread"); });
        // Joined before the frame, so the alert is already raised when the frame runs, whatever
        // the thread timing.
        raiser.join();
        frame("an alert raised by another thread");
        AlertManager::get_instance().show_alert(
            "Another Alert", std::vector<ColoredLine>{{"With a line", Theme::WARNING}});
        frame("the alert replaced by another");
        press(SDLK_RETURN, "the alert hidden");

        press(SDLK_BACKSPACE, "back to the games list");
        press(SDLK_BACKSPACE, "back to the platforms");
        press(SDLK_BACKSPACE, "the exit question");
        press(SDLK_RIGHT, "its answer moved");
        press(SDLK_BACKSPACE, "the exit question closed");

        for (SDL_Keycode k : {SDLK_RIGHT, SDLK_RETURN, SDLK_s}) press(k, "to the sources grid");
        for (SDL_Keycode k : {SDLK_RIGHT, SDLK_RIGHT, SDLK_LEFT, SDLK_DOWN, SDLK_UP})
            press(k, "a move on the sources grid");
        press(SDLK_RETURN, "the games list of a source");
        press(SDLK_s, "the sources grid again");
        press(SDLK_LEFT, "back to all sources");
        press(SDLK_RETURN, "the games list of all sources");
        press(SDLK_BACKSPACE, "back to the platforms once more");
        // Set while the platforms are on screen: the change has to reach the count there without
        // the downloads screen being open.
        status.state = DownloadState::completed;
        frame("the download completed and gone from the count");
    }

    int frames = 0;
};

}  // namespace

TEST_F(DrawingWalkTest, EveryFrameShowsWhatAFullDrawingOfItsStateShows) {
    walk();
    // A failed ASSERT inside walk() leaves only walk(). Its fixed runs of frames alone add up to
    // 283, so a count of 200 or less means a walk cut short.
    EXPECT_GT(frames, 200);
}

TEST_F(DrawingWalkTest, AfterAResizeTheWalkHoldsAtEverySize) {
    // Both sizes use the same application, so a pass has to end where the next begins: on the
    // platforms with the exit question closed.
    for (const auto& [width, height] : {std::pair{640, 480}, std::pair{1920, 1080}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        test_support::resize_window(app->window(), width, height);
        frame("the resize");
        ASSERT_EQ(SDL_GetWindowSurface(app->window())->w, width);
        for (SDL_Keycode k : {SDLK_RIGHT, SDLK_DOWN, SDLK_RETURN, SDLK_DOWN})
            press(k, "into the games list");
        frames_for(40, "the long name scrolling");
        press(SDLK_SPACE, "the keyboard");
        frames_for(20, "the cursor blinking");
        for (SDL_Keycode k : {SDLK_BACKSPACE, SDLK_BACKSPACE, SDLK_BACKSPACE, SDLK_RIGHT})
            press(k, "back out to the exit question");
        press(SDLK_BACKSPACE, "the exit question closed");
    }
}

// Opening or closing an overlay over a screen that did not change draws nothing under it: a pixel
// set by hand in the window, which no drawing would give, is dimmed with the rest when the exit
// question opens and is back as it was when the question closes.
TEST_F(DrawingWalkTest, AnOverlayOverAnUnchangedScreenLeavesWhatIsUnderItUndrawn) {
    frames_for(2, "the platforms");
    SDL_Surface* screen = SDL_GetWindowSurface(app->window());
    ASSERT_NE(screen, nullptr);
    auto pixel = [screen]() -> Uint32& { return static_cast<Uint32*>(screen->pixels)[2]; };
    const Uint32 marker = SDL_MapRGB(screen->format, 250, 10, 250);
    pixel() = marker;

    // The same steps as frame() but without the full drawing, which would draw over the marker.
    auto raw_frame = [&] {
        clock.ticks += 33;
        clock.seconds += 0.033;
        bool running = true;
        app->_run_frame(33, running);
    };
    key(SDLK_BACKSPACE);
    raw_frame();
    ASSERT_TRUE(app->navigator().view_state().showing_confirmation);
    const Uint32 opened = pixel();
    EXPECT_NE(opened, marker) << "not dimmed";
    // A control: a full drawing gives this pixel another colour than the dimmed marker, so the
    // value seen before did not come from a redraw. The window is then put back for the closing
    // frame to work on.
    const Pixels shown = copy_of(screen);
    app->composer().draw_whole();
    SDL_RenderFlush(app->renderer());
    EXPECT_NE(pixel(), opened) << "the screen under the question was drawn again";
    put_back(screen, shown);

    key(SDLK_BACKSPACE);
    raw_frame();
    ASSERT_FALSE(app->navigator().view_state().showing_confirmation);
    EXPECT_EQ(pixel(), marker) << "closing did not put back what was under the question";
}

TEST_F(DrawingWalkTest, ATurnedPageLeavesTheTitleAndTheButtonGuidesUndrawn) {
    frames_for(2, "the platforms");
    SDL_Surface* screen = SDL_GetWindowSurface(app->window());
    ASSERT_NE(screen, nullptr);
    // Pixels no drawing gives: in the title's band, and inside the first guide's box.
    auto pixel = [screen](int x, int y) -> Uint32& {
        // The pitch is in bytes and the index in 32-bit pixels, hence the division: with a pitch
        // of 5120, (2, 2) is element 2 * 1280 + 2 = 2562.
        return static_cast<Uint32*>(screen->pixels)[y * screen->pitch / 4 + x];
    };
    const int guide_y = Config::SCREEN_HEIGHT - Config::CONTROL_BOTTOM_MARGIN + 1;
    const SDL_Point markers[] = {{2, 2}, {Config::CONTROL_MARGIN + 1, guide_y}};
    const Uint32 marker = SDL_MapRGB(screen->format, 250, 10, 250);
    for (const SDL_Point& at : markers) pixel(at.x, at.y) = marker;
    // Taken with the markers in place, so the difference found later comes only from what the
    // frame drew.
    const Pixels before = copy_of(screen);

    key(SDLK_PAGEUP);
    clock.ticks += 33;
    clock.seconds += 0.033;
    bool running = true;
    app->_run_frame(33, running);
    // Makes sure the page did turn; an ignored key would leave the markers untouched too.
    ASSERT_EQ(app->navigator().nav_state().platform_page, 1);
    EXPECT_NE(difference(before, copy_of(screen)), "") << "the new page was not drawn";
    for (const SDL_Point& at : markers) {
        EXPECT_EQ(pixel(at.x, at.y), marker) << at.x << "," << at.y << " was drawn again";
    }
}
