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
    EXPECT_FALSE(status.set_state_text("paused"));
    EXPECT_EQ(status.state_text(), "cancelled");
}
