// The process-wide alert: replacing, hiding, and a frame's read never mixing two alerts.
#include "ui/alert_manager.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// The singleton outlives each test; leave it hidden for the next one.
struct AlertManagerTest : ::testing::Test {
    // Every test in this fixture works on the same object, so an alert left showing would leak
    // into the next test.
    AlertManager& alerts = AlertManager::get_instance();
    void TearDown() override { alerts.hide_alert(); }
};

}  // namespace

TEST_F(AlertManagerTest, ANewAlertReplacesTheShowingOneAndHideClearsAll) {
    EXPECT_EQ(&alerts, &AlertManager::get_instance());
    alerts.hide_alert();
    EXPECT_FALSE(alerts.is_showing());

    // This alert carries lines and the next has none, so anything left over from it would show in
    // the checks below.
    alerts.show_alert("Download in Progress", std::vector<ColoredLine>{{"Wait", Theme::WARNING}});
    alerts.show_alert("Insufficient Disk Space");
    EXPECT_TRUE(alerts.is_showing());
    EXPECT_EQ(alerts.get_message(), "Insufficient Disk Space");
    EXPECT_FALSE(alerts.get_additional_info()) << "the first alert's lines do not carry over";

    alerts.hide_alert();
    AlertManager::Snapshot after = alerts.snapshot();
    EXPECT_FALSE(after.showing);
    EXPECT_EQ(after.message, "");
    EXPECT_FALSE(after.additional_info);
    EXPECT_EQ(alerts.get_message(), "");
    EXPECT_FALSE(alerts.get_additional_info());
}

// An alert raised on a worker thread shows even while the frame loop sleeps waiting for events.
TEST_F(AlertManagerTest, AnAlertFromAnotherThreadWakesTheFrameLoop) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
    // Events already queued would end the wait below at once, before the alert had been raised.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    std::thread worker([&] { alerts.show_alert("Download failed"); });
    SDL_Event event{};
    // Returns 1 for an event and 0 on timeout; the ten-second limit turns a missing wake-up into a
    // failure instead of a hang.
    const int woken = SDL_WaitEventTimeout(&event, 10000);
    // Joined before any check, so the alert is fully raised when is_showing is asked.
    worker.join();
    EXPECT_EQ(woken, 1) << "nothing woke the wait";
    EXPECT_EQ(event.type, SDL_USEREVENT);
    EXPECT_TRUE(alerts.is_showing());
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

// The writer cycles through alert A with two lines, alert B with one line and no alert, while this
// thread keeps taking snapshots. Each state has its own message and line count, so a snapshot put
// together from two states is recognisable.
TEST_F(AlertManagerTest, AFramesSnapshotNeverMixesTwoAlerts) {
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 3000; ++i) {
            switch (i % 3) {
                case 0:
                    alerts.show_alert(
                        "A", std::vector<ColoredLine>{{"A1", Theme::ERROR}, {"A2", Theme::ERROR}});
                    break;
                case 1:
                    alerts.show_alert("B", std::vector<ColoredLine>{{"B1", Theme::INFO}});
                    break;
                default:
                    alerts.hide_alert();
            }
        }
        done = true;
    });
    // A plain int is enough, since only the reading thread touches it.
    int mixed = 0;
    while (!done) {
        AlertManager::Snapshot frame = alerts.snapshot();
        if (!frame.showing) {
            mixed += frame.message != "" || frame.additional_info.has_value();
        } else if (frame.message == "A") {
            // The order of the conditions matters: presence, then size, then the index. Message
            // "A" with only "B1" stops at the size and counts as one mixture.
            mixed += !frame.additional_info || frame.additional_info->size() != 2 ||
                     (*frame.additional_info)[1].text != "A2";
        } else {
            mixed += frame.message != "B" || !frame.additional_info ||
                     frame.additional_info->size() != 1 || (*frame.additional_info)[0].text != "B1";
        }
    }
    writer.join();
    EXPECT_EQ(mixed, 0);
}
