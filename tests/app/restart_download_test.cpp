// A download carried over two runs with real jobs, a real state file and a file server on
// 127.0.0.1: kept at exit with KEEP_ON_EXIT, listed paused at the next start, and once resumed
// fetched from where its partial file ends, into a whole installed file.
#include <gtest/gtest.h>

#include "app/download_coordinator.h"
#include "base/config.h"
#include "covers/cover_service_stand_in.h"
#include "jobs/flaky_file_server.h"
#include "jobs/game_download_job.h"
#include "jobs/job_folders.h"
#include "jobs/state_store.h"
#include "net/local_http_server.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace test_support;

TEST(RestartedDownload, IsKeptAtExitRestoredPausedAndResumedWithARange) {
    ProgramFolder root{job_folder_options()};
    const std::string cover_png = make_png(9, 8, 7);
    LocalHttpServer server;
    use_job_settings(server.base());
    serve_every_cover(server, cover_png, "/media?kind=box");
    const std::string data = random_bytes(300000, 9);
    FlakyFileServer files(data, {});
    const GameRecord game{.id = 12,
                          .name = "Game",
                          .platform_id = "NES",
                          .game_url = files.url("/Game.nes"),
                          .source_name = "Test Source",
                          .canBeRenamed = true};
    StateStore store(root / "app/state/state.db");
    // The run that was killed: its row says less than its file holds, as the row is written only
    // now and then.
    store.remember_job({"Game", game, "downloading", 90000, 300000, "\"v1\""});
    const fs::path partial = Config::DOWNLOAD_DIR / "Game/Game.nes";
    write_file(partial, data.substr(0, 100000));
    ViewState view;

    Config::KEEP_ON_EXIT = true;
    {
        DownloadCoordinator run(view, nullptr);
        run.use_backend(make_game_download_backend());
        run.use_state_store(&store);
        run.restore_jobs();
        ASSERT_EQ(run.entries().keys(), std::vector<std::string>{"Game"});
        run.shut_down();
    }
    Config::KEEP_ON_EXIT = false;
    auto rows = store.remembered_jobs();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].state, "paused");
    EXPECT_EQ(rows[0].bytes, 100000);
    EXPECT_EQ(rows[0].validator, "\"v1\"");
    EXPECT_TRUE(read_file(partial) == data.substr(0, 100000)) << "kept at exit";
    EXPECT_TRUE(files.requests().empty());

    DownloadCoordinator run(view, nullptr);
    run.use_backend(make_game_download_backend());
    run.use_state_store(&store);
    run.restore_jobs();
    EXPECT_NE(root.log().find("INFO - Restored download of Game, paused at byte 100000"),
              std::string::npos)
        << root.log();
    run.select_first();
    run.toggle_pause();  // START
    ASSERT_TRUE(eventually([&] {
        run.update();
        return run.entries().empty();
    })) << root.log();
    const auto seen = files.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].range, "bytes=100000-");
    EXPECT_EQ(seen[0].if_range, "\"v1\"");
    EXPECT_EQ(files.bytes_sent(), data.size() - 100000);
    EXPECT_TRUE(read_file(root / "roms/nes/Game.nes") == data);
    EXPECT_TRUE(store.remembered_jobs().empty()) << "the row leaves with the completed entry";
    EXPECT_TRUE(store.is_installed(12));
    run.shut_down();
    load_build_config();
}
