// The downloads the state file remembers: a row per listed job, written when it is confirmed and
// as its figures change (paced), gone when the entry leaves; at start the unfinished ones come
// back paused; at exit they are dropped, or kept for the next start with KEEP_ON_EXIT.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "jobs/state_store.h"

using app_fixture::AppTest;
using app_fixture::FakeJob;

namespace {

// Gives the app a real StateStore in the test's folder, so tests act through keys or coordinator
// calls and then read back what was written.
class RememberedJobsTest : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        store = std::make_unique<StateStore>(dir.path() / "state/state.db");
        // The coordinator is handed a plain pointer; the fixture keeps ownership of the store.
        app->downloads().use_state_store(store.get());
    }
    void TearDown() override {
        // The setting is static and outlives a test, so it goes back to false before the base
        // class clears up and the next test starts.
        Config::KEEP_ON_EXIT = false;
        AppTest::TearDown();
    }
    // Takes a list row through to a confirmed download, with the list already opened by
    // open_ps_games(). Rows count from 0, so choose(0) gives "Game 01". A failed ASSERT here
    // leaves just this helper, and the calling test goes on.
    void choose(int row) {
        app->navigator().nav_state().selected_game = row;
        key(SDLK_RETURN);
        // Joining the size workers before update() takes timing out of it: the confirmation has to
        // be showing by the next line.
        app->downloads().join_size_workers();
        app->downloads().update();
        ASSERT_TRUE(app->navigator().view_state().showing_confirmation);
        keys({SDLK_LEFT, SDLK_RETURN});
    }
    // Jobs stand in the order they were confirmed, so job(0) belongs to the first choose(). An
    // index without a job throws instead of reading past the end.
    FakeJob& job(std::size_t i) { return *backend->jobs.at(i); }
    // name -> "state bytes/total validator" of every row.
    std::vector<std::string> rows() const {
        // A row without a validator still ends in the separating space, which is why expected
        // texts such as "Game 01 downloading 0/1000 " have one.
        std::vector<std::string> shown;
        for (const RememberedJob& row : store->remembered_jobs()) {
            shown.push_back(row.name + " " + row.state + " " + std::to_string(row.bytes) + "/" +
                            std::to_string(row.total) + " " + row.validator);
        }
        return shown;
    }
    using Rows = std::vector<std::string>;
    // One downloading with bytes, one paused, one past its transfer; then the exit.
    void exit_with_three_jobs(bool keep) {
        Config::KEEP_ON_EXIT = keep;
        open_ps_games();
        choose(0);
        choose(1);
        choose(2);
        // The fields are set with no update() after them, so the rows still say 0/1000 when the
        // exit begins. The 300 bytes a test finds later can therefore have been written only by
        // shut_down() itself, whatever the pace.
        job(0).status->current_size = 300;
        job(0).status->resume_validator.set("\"e1\"");
        job(1).pause();
        job(2).status->state = DownloadState::processing;
        app->downloads().shut_down();
    }

    std::unique_ptr<StateStore> store;
};

}  // namespace

// Follows three rows through their life: written at once on confirmation, refreshed at most once
// per pace, and removed by the update() that takes out the entry.
TEST_F(RememberedJobsTest, ARowFollowsEachListedJobAndGoesWithItsEntry) {
    open_ps_games();
    choose(0);
    choose(1);
    choose(2);
    EXPECT_EQ(rows(), (Rows{"Game 01 downloading 0/1000 ", "Game 02 downloading 0/1000 ",
                            "Game 03 downloading 0/1000 "}))
        << "written when confirmed";
    // The row carries the game record as well as the figures, since a later start has to rebuild
    // the download from the row alone.
    const RememberedJob first = store->remembered_jobs().at(0);
    EXPECT_EQ(first.game.game_url, "http://127.0.0.1:1/1.zip");
    EXPECT_EQ(first.game.platform_id, "PS");
    EXPECT_EQ(first.game.id, 1);

    job(0).status->current_size = 400;
    job(0).status->resume_validator.set("\"e1\"");
    app->downloads().update();
    // No ticks have passed since the figures changed, so the write is not due yet: the job holds
    // 400 bytes while its row still says 0.
    EXPECT_EQ(rows().at(0), "Game 01 downloading 0/1000 ") << "not again within a second";
    clock.ticks += DownloadCoordinator::JOB_ROW_PACE_MS;
    app->downloads().update();
    EXPECT_EQ(rows().at(0), "Game 01 downloading 400/1000 \"e1\"");
    job(0).pause();
    // The last write was at the current tick, so moving on by exactly the pace shows that the
    // limit is inclusive.
    clock.ticks += DownloadCoordinator::JOB_ROW_PACE_MS;
    app->downloads().update();
    EXPECT_EQ(rows().at(0), "Game 01 paused 400/1000 \"e1\"");

    // Completed, cancelled by the user: the entries and their rows leave together.
    job(1).status->state = DownloadState::completed;
    app->downloads().update();
    // Cancelling goes through the question as a user would: pick the entry, ask, choose yes,
    // answer. The entry and its row are looked at after the following update().
    app->downloads().select("Game 03", 0);
    app->downloads().ask(Question::cancel);
    app->navigator().view_state().confirmation_selected = true;
    app->downloads().answer();
    app->downloads().update();
    EXPECT_EQ(app->downloads().entries().keys(), (std::vector<std::string>{"Game 01"}));
    EXPECT_EQ(rows(), (Rows{"Game 01 paused 400/1000 \"e1\""}));
}

TEST_F(RememberedJobsTest, AnOrderlyExitCancelsEveryJobAndDropsItsRow) {
    exit_with_three_jobs(false);
    // The message is built only when the check fails, so at(0) is not reached on an empty list.
    EXPECT_TRUE(rows().empty()) << rows().at(0);
    // One cancel each, including the job that was paused and the one already processing.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(job(i).cancels, 1) << i;
}

TEST_F(RememberedJobsTest, KeepOnExitLeavesTheTransfersPausedForTheNextStart) {
    exit_with_three_jobs(true);
    // The running job is stored as paused with its latest 300 bytes and validator. The paused one
    // keeps its 0 bytes and empty validator.
    EXPECT_EQ(rows(), (Rows{"Game 01 paused 300/1000 \"e1\"", "Game 02 paused 0/1000 "}))
        << "the one past its transfer is cancelled as at any exit";
    EXPECT_EQ(job(2).cancels, 1);
}

// Rows in the states queued, downloading and paused come back; error and completed ones lose their
// rows and get no entry.
TEST_F(RememberedJobsTest, UnfinishedJobsComeBackPausedAndTheOthersAreDropped) {
    auto remember = [&](const std::string& name, const std::string& state, std::int64_t bytes) {
        // The five rows share id 5 and differ in name, which is what the entries are keyed by.
        RememberedJob row;
        row.name = name;
        row.game = {.id = 5, .name = name, .platform_id = "PS", .game_url = "http://h/" + name};
        row.state = state;
        row.bytes = bytes;
        row.total = 1000;
        row.validator = "\"v\"";
        store->remember_job(row);
    };
    remember("Queued", "queued", 0);
    remember("Failed", "error", 10);
    remember("Running", "downloading", 250);
    remember("Completed", "completed", 1000);
    remember("Paused", "paused", 600);
    app->downloads().restore_jobs();

    // The order is checked too: entries come back in the order their rows were stored, with the
    // dropped ones simply missing.
    EXPECT_EQ(app->downloads().entries().keys(),
              (std::vector<std::string>{"Queued", "Running", "Paused"}));
    for (const auto& [name, entry] : app->downloads().entries()) {
        // A pause is not a state of its own in the job: the state stays downloading and is_paused
        // is set. The row's word "paused" stands for the two together.
        EXPECT_EQ(entry.job->status->state.load(), DownloadState::downloading) << name;
        EXPECT_TRUE(entry.job->status->is_paused.load()) << name;
    }
    EXPECT_EQ(app->downloads().entries().find("Running")->game.game_url, "http://h/Running");
    // restore_jobs() rewrites the rows without waiting for an update(): the one stored as "queued"
    // now says "paused", with bytes and validator unchanged.
    EXPECT_EQ(rows(), (Rows{"Queued paused 0/1000 \"v\"", "Running paused 250/1000 \"v\"",
                            "Paused paused 600/1000 \"v\""}));
    EXPECT_NE(log().find("INFO - Restored download of Running, paused at byte 250"),
              std::string::npos)
        << log();

    // START goes on with the selected one.
    app->downloads().select("Running", 0);
    app->downloads().toggle_pause();
    EXPECT_FALSE(app->downloads().entries().find("Running")->job->status->is_paused.load());
}

// Restored downloads keep to four at once: past the fourth they wait in the queue, in their order,
// and one starts as a place comes free.
TEST_F(RememberedJobsTest, PastTheFourthRestoredDownloadsWaitInTheQueue) {
    // Six names against a limit of four leave two in the queue, enough to check their order as
    // well.
    const std::vector<std::string> names{"One", "Two", "Three", "Four", "Five", "Six"};
    for (const std::string& name : names) {
        RememberedJob row;
        row.name = name;
        row.game = {.id = 5, .name = name, .platform_id = "PS", .game_url = "http://h/" + name};
        row.state = "downloading";
        row.bytes = 100;
        row.total = 1000;
        row.validator = "\"v\"";
        store->remember_job(row);
    }
    app->downloads().restore_jobs();

    // This has to stop the test on a mismatch, because the loop below dereferences find() for each
    // name.
    ASSERT_EQ(app->downloads().entries().keys(), names);
    // The four started downloads are paused, yet they count as active and hold their places.
    EXPECT_EQ(app->downloads().active_count(), Config::MAX_CONCURRENT_DOWNLOADS);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const DownloadStatus& status = *app->downloads().entries().find(names[i])->job->status;
        const bool started = i < 4;
        EXPECT_EQ(status.state.load(), started ? DownloadState::downloading : DownloadState::queued)
            << names[i];
        // A waiting download is not paused, so it can start by itself once its turn comes.
        EXPECT_EQ(status.is_paused.load(), started) << names[i];
        // Queue positions count from 1, with 0 for a job that is not waiting: "Five" (i = 4) gets
        // 4 - 3 = 1 and "Six" gets 2.
        EXPECT_EQ(status.queue_position.load(), started ? 0 : static_cast<int>(i) - 3) << names[i];
    }
    EXPECT_NE(log().find("INFO - Restored download of Five, queued at byte 100"), std::string::npos)
        << log();
    EXPECT_EQ(rows().back(), "Six queued 100/1000 \"v\"") << "its row keeps bytes and validator";

    // One completed job frees one place, so a single update() starts "Five" and leaves "Six"
    // queued.
    app->downloads().entries().find("Two")->job->status->state = DownloadState::completed;
    app->downloads().update();
    EXPECT_EQ(app->downloads().entries().find("Five")->job->status->state.load(),
              DownloadState::downloading);
    EXPECT_EQ(app->downloads().entries().find("Six")->job->status->state.load(),
              DownloadState::queued);
}

TEST(KeepOnExitSetting, IsAnOptionalTrueOrFalseUnderDownloads) {
    // Copies the shipped assets and replaces the "downloads" member; a null pointer leaves the
    // settings as shipped.
    const auto write_assets = [](const test_support::TempDir& dir,
                                 const nlohmann::json* downloads) {
        test_support::write_file(
            dir / "assets/systems.json",
            test_support::read_file(test_support::SOURCE_DIR / "assets/systems.json"));
        auto settings = nlohmann::json::parse(
            test_support::read_file(test_support::SOURCE_DIR / "assets/settings.json"));
        if (downloads) settings["downloads"] = *downloads;
        test_support::write_file(dir / "assets/settings.json", settings.dump());
    };
    // The double braces build an object with one member, while json(true) in parentheses is a bare
    // boolean, for the case where "downloads" is not an object.
    const struct {
        std::optional<nlohmann::json> downloads;
        std::optional<bool> keep;  // none: start-up stops with a message naming the member
    } cases[] = {
        {std::nullopt, false},
        {nlohmann::json::object(), false},
        {nlohmann::json{{"KEEP_ON_EXIT", true}}, true},
        {nlohmann::json{{"KEEP_ON_EXIT", false}}, false},
        {nlohmann::json{{"KEEP_ON_EXIT", "yes"}}, std::nullopt},
        {nlohmann::json(true), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.downloads ? c.downloads->dump() : "left out");
        test_support::TempDir dir;
        write_assets(dir, c.downloads ? &*c.downloads : nullptr);
        // Starts from the opposite of the expected value, so a load that leaves the setting alone
        // is caught: with "downloads" left out, true must become false.
        Config::KEEP_ON_EXIT = !c.keep.value_or(false);  // a value left over from before
        if (c.keep) {
            Config::load((dir / "tilvane").string());
            EXPECT_EQ(Config::KEEP_ON_EXIT, *c.keep);
        } else {
            try {
                Config::load((dir / "tilvane").string());
                ADD_FAILURE() << "accepted";
            } catch (const ConfigError& error) {
                // The message has to name "downloads" both for a wrong member value and for a
                // wrong type of the whole.
                EXPECT_NE(std::string(error.what()).find("\"downloads\""), std::string::npos)
                    << error.what();
            }
        }
    }
    // Config is shared by the whole test process and the last case ended in a failed load, so the
    // build's settings are put back.
    Config::KEEP_ON_EXIT = false;
    test_support::load_build_config();
}
