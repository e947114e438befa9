// The frame loop between frames: the pause after a good frame, the growing pause after failed
// ones, and one log entry per run of identical failures. The clock is a fake: nothing sleeps.
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/frame_failures.h"
#include "app_fixture.h"

using app_fixture::AppTest;

namespace {

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST(FramePause, RestOfTheBudgetAndNeverLessThanAMillisecond) {
    const struct {
        std::uint32_t spent, pause;
    } cases[] = {{0, 33}, {20, 13}, {32, 1}, {33, 1}, {40, 1}, {5000, 1}};
    for (const auto& c : cases) EXPECT_EQ(frame_pause_ms(c.spent), c.pause) << c.spent;
}

// The loop rests only where input ends the wait and nothing can change without telling it, and
// then until the next change a view foresees, within the pace and the longest rest.
TEST(FrameRest, WaitsForEventsOnlyWhenNothingChangesUntold) {
    const struct {
        bool input_wakes, pending;
        std::optional<std::uint32_t> next_change_in;
        std::uint32_t spent;
        std::optional<std::uint32_t> rest;
    } cases[] = {
        {false, false, std::nullopt, 0, std::nullopt},  // a joystick, or a driver that polls
        {true, true, std::nullopt, 0, std::nullopt},    // a job, a mark or the picture hold
        {true, false, std::nullopt, 0, LONGEST_REST_MS},
        {true, false, std::nullopt, 10, LONGEST_REST_MS},
        {true, false, 120u, 0, 120u},
        {true, false, 5u, 0, 33u},   // a change due sooner still waits for the pace
        {true, false, 0u, 20, 13u},  // one due already: the pace's pause
        {true, false, 5000u, 0, LONGEST_REST_MS},
    };
    for (const auto& c : cases) {
        const FrameQuiet quiet{c.input_wakes, c.pending, c.next_change_in};
        EXPECT_EQ(frame_rest_ms(quiet, c.spent), c.rest)
            << c.input_wakes << c.pending << c.next_change_in.value_or(-1) << " " << c.spent;
    }
}

class FrameLoopTest : public AppTest {};

// Drawing fails frame after frame until the script lets it through; a failed frame is drawn again
// whole.
TEST_F(FrameLoopTest, FailingFramesPauseLongerAndAreLoggedOncePerRun) {
    open_ps_games();
    app->navigator().nav_state().selected_game = 0;
    key(SDLK_RETURN);
    app->downloads().join_size_workers();
    app->downloads().update();
    ASSERT_TRUE(app->navigator().view_state().showing_confirmation);

    int frame = 0;
    app->composer().before_drawing = [&] {
        ++frame;
        // Every frame draws, so that every frame counts.
        app->composer().everything();
        if (frame == 11) GameDownloaderApp::request_stop();
        if (frame <= 7) throw std::runtime_error("card unreadable");
        if (frame <= 9) throw std::runtime_error("card gone");
    };
    clock.delays.clear();
    app->run();

    EXPECT_EQ(clock.delays,
              (std::vector<std::uint32_t>{100, 100, 100, 100, 100,            // loading
                                          33, 66, 132, 264, 528, 1000, 1000,  // "card unreadable"
                                          33, 66,                             // "card gone"
                                          33, 33}));                          // good frames
    const std::string text = log();
    EXPECT_EQ(count_of(text, "ERROR - Error in render: card unreadable\n"), 1u) << text;
    EXPECT_EQ(count_of(text, "ERROR - Error in main loop: card unreadable\n"), 1u);
    EXPECT_EQ(count_of(text, "ERROR - Error in main loop: card unreadable (repeated 6 times)\n"),
              1u);
    EXPECT_EQ(count_of(text, "ERROR - Error in render: card gone\n"), 1u);
    EXPECT_EQ(count_of(text, "ERROR - Error in main loop: card gone (repeated 1 time)\n"), 1u);
    const auto first_run_counted = text.find("card unreadable (repeated");
    EXPECT_LT(first_run_counted, text.find("Error in render: card gone"));
}

TEST_F(FrameLoopTest, FailureStillRepeatingAtExitIsCountedToo) {
    open_ps_games();
    app->navigator().nav_state().selected_game = 0;
    key(SDLK_RETURN);
    app->downloads().join_size_workers();
    app->downloads().update();
    int frame = 0;
    app->composer().before_drawing = [&] {
        app->composer().everything();
        if (++frame == 3) GameDownloaderApp::request_stop();
        throw std::runtime_error("card unreadable");
    };
    app->run();
    EXPECT_NE(log().find("ERROR - Error in main loop: card unreadable (repeated 2 times)"),
              std::string::npos);
}

}  // namespace
