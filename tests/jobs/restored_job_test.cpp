// A job brought back from an earlier run: it waits paused with the partial file that run left,
// then asks only for the bytes after it, or for the whole file when the server's version or the
// missing validator leaves no safe way to join the parts.
#include <gtest/gtest.h>

#include "base/config.h"
#include "covers/cover_service_stand_in.h"
#include "jobs/flaky_file_server.h"
#include "jobs/game_download_job.h"
#include "jobs/job_folders.h"
#include "net/local_http_server.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace test_support;

namespace {

class RestoredJobTest : public ::testing::Test {
  protected:
    void SetUp() override {
        use_job_settings(server.base());
        serve_every_cover(server, cover_png, "/media?kind=box");
    }
    void TearDown() override {
        GameDownloadJob::shutdown_all();
        load_build_config();
    }

    static GameRecord game(const std::string& url) {
        return {.id = 12,
                .name = "Game",
                .platform_id = "NES",
                .game_url = url,
                .source_name = "Test Source",
                .canBeRenamed = true};
    }

    ProgramFolder root{job_folder_options()};
    const std::string cover_png = make_png(9, 8, 7);
    LocalHttpServer server;
};

TEST_F(RestoredJobTest, WaitsPausedThenFetchesWhatItsKeptFileLacks) {
    const std::string data = random_bytes(300000, 5);
    const std::string date = "Tue, 01 Dec 2026 10:00:00 GMT";
    const std::size_t part = 120000, whole = data.size();
    struct Case {
        const char* what;
        std::string server_etag, server_date;  // what the server answers with now
        std::string validator;                 // what the earlier run kept
        std::size_t kept;                      // bytes of the file it left
        std::size_t paused_at;                 // where the card shows the job
        std::string range;                     // of the one request
        std::size_t sent;
    };
    const Case cases[] = {
        {"same ETag: the rest", "\"v1\"", "", "\"v1\"", part, part, "bytes=120000-", whole - part},
        {"same Last-Modified: the rest", "", date, date, part, part, "bytes=120000-", whole - part},
        {"another version: the whole file anew", "\"v2\"", "", "\"v1\"", part, part,
         "bytes=120000-", whole},
        {"no validator: from the start", "\"v1\"", "", "", part, 0, "", whole},
        {"a file already whole: from the start", "\"v1\"", "", "\"v1\"", whole, 0, "", whole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FlakyFileServer::Options options;
        options.etag = c.server_etag;
        options.last_modified = c.server_date;
        FlakyFileServer files(data, options);
        write_file(Config::DOWNLOAD_DIR / "Game/Game.nes", data.substr(0, c.kept));

        auto job = std::make_shared<GameDownloadJob>(game(files.url("/Game.nes")));
        job->restore(static_cast<std::int64_t>(c.kept), static_cast<std::int64_t>(whole),
                     c.validator);
        ASSERT_TRUE(job->start_download());
        EXPECT_EQ(job->status->state.load(), DownloadState::downloading);
        EXPECT_TRUE(job->status->is_paused.load());
        EXPECT_EQ(job->status->current_size.load(), static_cast<std::int64_t>(c.paused_at));
        EXPECT_EQ(job->status->total_size.load(), static_cast<std::int64_t>(data.size()));
        EXPECT_TRUE(files.requests().empty()) << "nothing is asked before the user resumes";

        job->resume();
        ASSERT_TRUE(eventually([&] {
            return job->status->state.load() == DownloadState::completed &&
                   !job->is_worker_running();
        })) << download_state_text(job->status->state.load())
            << job->status->error_message.get();
        const auto seen = files.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].range, c.range);
        EXPECT_EQ(seen[0].if_range, c.range.empty() ? "" : c.validator);
        EXPECT_EQ(files.bytes_sent(), c.sent);
        EXPECT_TRUE(read_file(root / "roms/nes/Game.nes") == data) << "the installed file is whole";
        EXPECT_FALSE(fs::exists(Config::DOWNLOAD_DIR / "Game"));
        fs::remove_all(root / "roms");
    }
}

// Stopped for a later run, a job leaves its folder and partial file where a restored job finds
// them; a plain cancel still clears them.
TEST_F(RestoredJobTest, AJobStoppedForALaterRunKeepsItsPartialFile) {
    const std::string data = random_bytes(200000, 6);
    FlakyFileServer files(data, {});
    const fs::path partial = Config::DOWNLOAD_DIR / "Game/Game.nes";
    write_file(partial, data.substr(0, 50000));
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "kept" : "cancelled");
        auto job = std::make_shared<GameDownloadJob>(game(files.url("/Game.nes")));
        job->restore(50000, static_cast<std::int64_t>(data.size()), "\"v1\"");
        ASSERT_TRUE(job->start_download());
        if (keep) job->keep_files_on_stop();
        job->cancel();
        EXPECT_EQ(job->status->state.load(), DownloadState::cancelled);
        EXPECT_EQ(fs::exists(partial), keep);
        if (keep) {
            EXPECT_TRUE(read_file(partial) == data.substr(0, 50000));
        }
    }
    EXPECT_TRUE(files.requests().empty());
}

}  // namespace
