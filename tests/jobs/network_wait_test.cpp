// A transfer whose network goes away for longer than its quick reconnections: the job waits for
// it, trying again at its pace, and resumes where the file broke off once it is back; pause and
// cancel act during the wait, statuses that ask to come back later are waited out like a missing
// network, and a network that stays away ends the job after the wait's limit.
#include <gtest/gtest.h>

#include <random>

#include "base/config.h"
#include "covers/cover_service_stand_in.h"
#include "jobs/flaky_file_server.h"
#include "jobs/game_download_job.h"
#include "jobs/job_folders.h"
#include "net/local_http_server.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace test_support;
using namespace std::chrono_literals;

namespace {

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
    return found;
}

// The server breaks its first answer at this byte and is then out of service.
constexpr std::size_t BREAK = 100000;

class NetworkWait : public ::testing::Test {
  protected:
    void SetUp() override {
        use_job_settings(covers.base());
        serve_every_cover(covers, cover_png, "/media?kind=box");
        // Quick reconnections come at once; the wait's pace is short unless a test wants it long.
        GameDownloadJob::timeouts.retry_waits = {1ms, 1ms, 1ms};
        GameDownloadJob::timeouts.network_wait_interval = 100ms;
        GameDownloadJob::timeouts.network_wait_limit = 1h;
    }

    void TearDown() override {
        GameDownloadJob::shutdown_all();
        GameDownloadJob::timeouts = {};
        load_build_config();
    }

    // Breaks the first answer at BREAK, then refuses connections until serve_again().
    static FlakyFileServer::Options out_after_break(std::vector<std::size_t> drops = {BREAK}) {
        FlakyFileServer::Options options;
        options.drops = std::move(drops);
        options.down_after_break = true;
        return options;
    }

    static std::shared_ptr<GameDownloadJob> start(const std::string& name,
                                                  const FlakyFileServer& files) {
        auto job = std::make_shared<GameDownloadJob>(GameRecord{.name = name,
                                                                .platform_id = "NES",
                                                                .game_url = files.url("/Game.nes"),
                                                                .source_name = "Src",
                                                                .canBeRenamed = true});
        EXPECT_TRUE(job->start_download());
        return job;
    }
    // The job waits for the network and one of its tries has failed since the wait began.
    bool waits_after_a_failed_try(const std::shared_ptr<GameDownloadJob>& job,
                                  const std::string& name) const {
        return eventually([&] {
            const std::string text = log();
            const auto began = text.find("INFO - Waiting for network to download " + name + "\n");
            const auto tried =
                text.find("INFO - Trying " + name + " again after a network failure");
            return job->status->waiting_for_network.load() && began != std::string::npos &&
                   tried != std::string::npos &&
                   text.find("WARNING - Transfer of " + name + " broke after", tried) !=
                       std::string::npos;
        });
    }
    void expect_whole(const FlakyFileServer& files) const {
        EXPECT_TRUE(read_file(root / "roms/nes/Game.nes") == data);
        EXPECT_EQ(files.bytes_sent(), data.size()) << "no byte twice";
    }
    std::string log() const { return root.log(); }

    ProgramFolder root{job_folder_options()};
    const std::string data = random_bytes(300000, 21);
    const std::string cover_png = make_png(9, 8, 7);
    LocalHttpServer covers;
};

TEST_F(NetworkWait, UnreachableServerIsWaitedForAndTheTransferGoesOnWhereItBroke) {
    FlakyFileServer files(data, out_after_break({BREAK, 200000}));
    auto job = start("Game", files);
    ASSERT_TRUE(waits_after_a_failed_try(job, "Game"));
    // The card says so, in figures that differ from those without the wait.
    const DownloadFigures shown = job->status->figures();
    EXPECT_EQ(shown.state, DownloadState::downloading);
    EXPECT_TRUE(shown.waiting_for_network);
    EXPECT_EQ(shown.retry_attempt, 0);
    EXPECT_EQ(shown.current_size, static_cast<std::int64_t>(BREAK));
    // The first break, then the three quick reconnections before the wait, each refused.
    EXPECT_GE(count(log(), "WARNING - Transfer of Game broke after 100000 bytes: "), 4u);

    files.serve_again();
    ASSERT_TRUE(ends(job));
    ASSERT_EQ(job->status->state.load(), DownloadState::completed)
        << job->status->error_message.get();
    expect_whole(files);
    EXPECT_FALSE(job->status->waiting_for_network.load());
    // Refused connections never reach the server: it saw the first request, the one that came
    // back asking for the missing bytes only, and the quick reconnection after the second break.
    const auto seen = files.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].range, "");
    EXPECT_EQ(seen[1].range, "bytes=100000-");
    EXPECT_EQ(seen[1].if_range, "\"v1\"");
    EXPECT_EQ(seen[2].range, "bytes=200000-");

    const std::string text = log();
    EXPECT_EQ(count(text, "INFO - Waiting for network to download Game\n"), 1u);
    const auto back = text.find("INFO - Network is back for Game\n");
    ASSERT_NE(back, std::string::npos);
    EXPECT_LT(text.find("INFO - Trying Game again after a network failure"), back);
    // Bytes flowed again, so the second break starts with quick reconnections, not a wait.
    EXPECT_NE(text.find("INFO - Reconnecting Game in 0.001 s (attempt 1/3)", back),
              std::string::npos);
    EXPECT_EQ(text.find("Giving up on Game"), std::string::npos);
    EXPECT_EQ(text.find("Gave up waiting"), std::string::npos);
}

TEST_F(NetworkWait, CancelDuringTheWaitEndsItAtOnceAndRemovesTheFolder) {
    // The job sits in its wait until the test acts.
    GameDownloadJob::timeouts.network_wait_interval = 1h;
    FlakyFileServer files(data, out_after_break());
    auto job = start("Game", files);
    ASSERT_TRUE(eventually([&] { return job->status->waiting_for_network.load(); }));
    ASSERT_TRUE(fs::exists(job->job_folder()));
    job->cancel();  // waits for the worker no longer than its stop limit
    EXPECT_EQ(job->status->state.load(), DownloadState::cancelled);
    EXPECT_FALSE(job->is_worker_running()) << "the worker slept on through the cancel";
    EXPECT_FALSE(fs::exists(job->job_folder()));
    EXPECT_FALSE(job->status->waiting_for_network.load());
    EXPECT_NE(log().find("INFO - Download cancelled\n"), std::string::npos);
    EXPECT_EQ(log().find("Trying Game again"), std::string::npos);
}

TEST_F(NetworkWait, PauseDuringTheWaitThenResumeGoesOnTryingAndCompletes) {
    FlakyFileServer files(data, out_after_break());
    auto job = start("Game", files);
    ASSERT_TRUE(waits_after_a_failed_try(job, "Game"));
    job->pause();
    EXPECT_TRUE(job->status->is_paused.load());
    EXPECT_TRUE(job->status->waiting_for_network.load());
    EXPECT_EQ(job->status->state.load(), DownloadState::downloading);
    const std::string trying = "INFO - Trying Game again after a network failure";
    const std::size_t tries = count(log(), trying);
    job->resume();
    // Still waiting: the tries go on after the resume, and the server comes back only then.
    ASSERT_TRUE(eventually([&] { return count(log(), trying) > tries; }));
    files.serve_again();
    ASSERT_TRUE(ends(job));
    ASSERT_EQ(job->status->state.load(), DownloadState::completed)
        << job->status->error_message.get();
    expect_whole(files);
    const auto seen = files.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].range, "bytes=100000-");
    EXPECT_NE(log().find("INFO - Network is back for Game\n"), std::string::npos);
}

TEST_F(NetworkWait, StatusesThatAskToComeBackLaterAreWaitedOutOthersFailAtOnce) {
    struct Case {
        int status;
        bool waits;
    };
    const Case cases[] = {{503, true}, {429, true}, {408, true}, {404, false}, {403, false}};
    for (const Case& c : cases) {
        const std::string name = "Game " + std::to_string(c.status);
        SCOPED_TRACE(name);
        FlakyFileServer::Options options;
        options.drops = {BREAK};
        options.status_after_break = c.status;
        FlakyFileServer files(data, options);
        auto job = start(name, files);
        if (c.waits) {
            ASSERT_TRUE(waits_after_a_failed_try(job, name));
            // The first request, three quick reconnections and at least one try of the wait.
            EXPECT_GE(files.requests().size(), 5u);
            files.serve_again();
        }
        ASSERT_TRUE(ends(job));
        const auto seen = files.requests();
        const std::string text = log();
        EXPECT_FALSE(job->status->waiting_for_network.load());
        if (c.waits) {
            ASSERT_EQ(job->status->state.load(), DownloadState::completed)
                << job->status->error_message.get();
            expect_whole(files);
            for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i].range, "bytes=100000-");
            EXPECT_NE(text.find("INFO - Network is back for " + name + "\n"), std::string::npos);
        } else {
            ASSERT_EQ(job->status->state.load(), DownloadState::error);
            const std::string message = job->status->error_message.get();
            EXPECT_NE(message.find(std::to_string(c.status)), std::string::npos) << message;
            EXPECT_NE(text.find("ERROR - Download failed: " + message), std::string::npos);
            EXPECT_EQ(seen.size(), 2u) << "an answer that refuses is not asked again";
            EXPECT_EQ(text.find("Waiting for network to download " + name), std::string::npos);
            EXPECT_FALSE(fs::exists(job->job_folder()));
        }
        job->cancel();
        fs::remove_all(root / "roms");
    }
}

TEST_F(NetworkWait, NetworkThatStaysAwayEndsTheJobOnceTheLimitHasPassed) {
    GameDownloadJob::timeouts.network_wait_limit = 400ms;
    FlakyFileServer files(data, out_after_break());
    auto job = start("Game", files);
    ASSERT_TRUE(ends(job));
    ASSERT_EQ(job->status->state.load(), DownloadState::error);
    EXPECT_FALSE(job->status->waiting_for_network.load());
    EXPECT_FALSE(fs::exists(job->job_folder()));
    EXPECT_FALSE(fs::exists(root / "roms/nes/Game.nes"));

    const std::string text = log();
    const std::string message = job->status->error_message.get();
    ASSERT_FALSE(message.empty());
    const auto began = text.find("INFO - Waiting for network to download Game\n");
    const auto tried = text.find("INFO - Trying Game again after a network failure\n");
    const auto gave_up = text.find("WARNING - Gave up waiting for network for Game\n");
    const auto failed = text.find("ERROR - Download failed: " + message + "\n");
    ASSERT_NE(began, std::string::npos);
    ASSERT_NE(gave_up, std::string::npos);
    ASSERT_NE(failed, std::string::npos);
    EXPECT_LT(began, tried);
    EXPECT_LT(tried, gave_up);
    EXPECT_LT(gave_up, failed);
    EXPECT_EQ(count(text, "INFO - Waiting for network to download Game\n"), 1u);
}

}  // namespace
