/*
 * Checks how a download's status turns its state into text and back, and how two snapshots of its
 * figures are compared. The first test takes one status through the accepted texts in turn, then
 * offers it an unknown one; the second changes a single field of a copy and compares it with the
 * untouched original.
 */
#include "jobs/download_status.h"

#include <gtest/gtest.h>

TEST(DownloadStatusText, StatesRoundTripThroughTheirTexts) {
    DownloadStatus status;
    EXPECT_EQ(status.state_text(), "queued");
    for (const char* text : {"queued", "downloading", "processing", "scraping", "completed",
                             "error", "cancelling", "cancelled"}) {
        EXPECT_TRUE(status.set_state_text(text));
        EXPECT_EQ(status.state_text(), text);
    }
    // An unknown text is refused and changes nothing: the status keeps "cancelled", the last text
    // of the loop.
    EXPECT_FALSE(status.set_state_text("paused"));
    EXPECT_EQ(status.state_text(), "cancelled");
}

TEST(DownloadFigures, OnlyTheRunningNumbersMayBeShownLate) {
    const DownloadFigures before;
    struct Case {
        const char* what;
        // Captureless lambdas convert to this plain function pointer, so each row carries its own
        // one-field change.
        void (*change)(DownloadFigures&);
        bool same_but_numbers;
    };
    const Case cases[] = {
        {"progress", [](DownloadFigures& f) { f.progress = 12.5; }, true},
        {"total size", [](DownloadFigures& f) { f.total_size = 100; }, true},
        {"current size", [](DownloadFigures& f) { f.current_size = 10; }, true},
        {"speed", [](DownloadFigures& f) { f.download_speed = 2048; }, true},
        {"state", [](DownloadFigures& f) { f.state = DownloadState::downloading; }, false},
        {"queue position", [](DownloadFigures& f) { f.queue_position = 2; }, false},
        {"operation", [](DownloadFigures& f) { f.current_operation = "Extracting"; }, false},
        {"error", [](DownloadFigures& f) { f.error_message = "gone"; }, false},
        {"paused", [](DownloadFigures& f) { f.is_paused = true; }, false},
        {"retry attempt", [](DownloadFigures& f) { f.retry_attempt = 1; }, false},
        {"waiting for network", [](DownloadFigures& f) { f.waiting_for_network = true; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DownloadFigures after = before;
        c.change(after);
        // Whatever the field, the snapshots must differ; the flag then tells a mere number, such
        // as progress 12.5, from a change like queue position 2.
        EXPECT_NE(after, before);
        EXPECT_EQ(after.same_but_numbers(before), c.same_but_numbers);
    }
}
