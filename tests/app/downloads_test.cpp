// Download orchestration over scripted jobs: the size check and its alerts, the queue of four,
// renumbering and promotion, cancel and the selection afterwards, pause and resume, failures.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "jobs/size_check.h"
#include "jobs/state_store.h"
#include "net/local_http_server.h"
#include "ui/theme.h"

using app_fixture::AppTest;
using app_fixture::FakeJob;

namespace {

// Drives the controller with keys while the jobs are scripted: a test writes a job's status, as a
// worker would, and then calls update() to let the controller react. Nothing progresses between
// those calls, so the outcome of each update can be checked on its own.
class DownloadsTest : public AppTest {
  protected:
    // Chooses the game on row `row` of the current "PS" page and answers the dialog.
    void choose(int row, bool yes = true) {
        app->navigator().nav_state().selected_game = row;
        key(SDLK_RETURN);
        // The size result is collected and applied before the answer, so a game that is too large
        // has already had its question closed and the helper returns without pressing anything
        // more.
        app->downloads().join_size_workers();
        app->downloads().update();
        if (!app->navigator().view_state().showing_confirmation) return;
        if (yes) key(SDLK_LEFT);
        key(SDLK_RETURN);
    }
    // Counts jobs in the order they were created, not by row. Opening a download question creates
    // a job even if the answer is "No", so the index can run ahead of the list. An index with no
    // job throws.
    FakeJob& job(std::size_t i) { return *backend->jobs.at(i); }
    // The keys come in list order, so comparing them checks positions as well as membership.
    std::vector<std::string> registry() { return app->downloads().entries().keys(); }
};

}  // namespace

TEST_F(DownloadsTest, FiveConfirmationsStartFourAndQueueTheFifth) {
    open_ps_games();
    // Four downloads may run at once, so the fifth is listed but not started.
    for (int row = 0; row < 5; ++row) choose(row);
    EXPECT_EQ(registry(),
              (std::vector<std::string>{"Game 01", "Game 02", "Game 03", "Game 04", "Game 05"}));
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(job(i).starts, 1) << i;
    EXPECT_EQ(job(4).starts, 0);
    app->downloads().update();
    EXPECT_EQ(job(4).status->queue_position, 1);
    EXPECT_NE(log().find("Added game to download queue: Game 05"), std::string::npos);

    // A completed job leaves the list and frees a slot, and the same update must hand that slot to
    // the waiting job.
    job(1).status->state = DownloadState::completed;
    app->downloads().update();
    EXPECT_EQ(job(4).starts, 1) << "promoted in the first update after a completion";
    EXPECT_EQ(registry(), (std::vector<std::string>{"Game 01", "Game 03", "Game 04", "Game 05"}));
    EXPECT_NE(log().find("Starting queued download: Game 05"), std::string::npos);
}

TEST_F(DownloadsTest, QueuedJobsAreRenumberedAndServedInTheirOrder) {
    open_ps_games();
    for (int row = 0; row < 7; ++row) choose(row);  // four running, 05 06 07 queued
    // Each joins the queue behind the ones already waiting.
    for (std::size_t i = 4; i < 7; ++i) EXPECT_EQ(job(i).status->queue_position, int(i) - 3) << i;
    // Jobs 4, 5 and 6 now hold the numbers 1, 7 and 3. Sorted by number they become 1, 3 and 2, so
    // job 6 overtakes job 5 and the gaps close.
    job(5).status->queue_position = 7;  // numbers out of order, as the screen must never show them
    job(6).status->queue_position = 3;
    app->downloads().update();
    EXPECT_EQ(job(4).status->queue_position, 1);
    EXPECT_EQ(job(6).status->queue_position, 2);
    EXPECT_EQ(job(5).status->queue_position, 3);
    job(0).status->state = DownloadState::error;  // a failed job frees its slot, stays listed
    app->downloads().update();
    EXPECT_EQ(job(4).starts, 1);
    // All seven are still listed: the failed one stays and the promoted one was there already.
    EXPECT_EQ(registry().size(), 7u);
    job(1).status->state = DownloadState::completed;
    app->downloads().update();
    // Job 6 now holds the lowest number, so it goes first although job 5 was added earlier.
    EXPECT_EQ(job(6).starts, 1);
    EXPECT_EQ(job(5).starts, 0);
    // One more update renumbers what is left, and job 5 moves up to 1.
    app->downloads().update();
    EXPECT_EQ(job(5).status->queue_position, 1);
}

TEST_F(DownloadsTest, CancelRemovesTheEntryAndMovesTheSelection) {
    open_ps_games();
    for (int row = 0; row < 3; ++row) choose(row);
    key(SDLK_d);
    // The downloads screen starts on its first entry, so one step down reaches "Game 02".
    key(SDLK_DOWN);
    EXPECT_EQ(app->downloads().selected(), "Game 02");
    key(SDLK_RETURN);
    ASSERT_EQ(app->navigator().view_state().confirmation_type, Question::cancel);
    EXPECT_EQ(app->_get_confirmation_content().lines.at(0).text, "Game 02");
    key(SDLK_p);  // START works with the cancel question open
    EXPECT_TRUE(job(1).status->is_paused);
    EXPECT_TRUE(app->navigator().view_state().showing_confirmation);
    // Right reaches "Yes" just as Left does in the other tests, since there are only two answers.
    keys({SDLK_RIGHT, SDLK_RETURN});
    EXPECT_EQ(job(1).cancels, 1);
    EXPECT_EQ(registry(), (std::vector<std::string>{"Game 01", "Game 03"}));
    // After a middle entry is removed, the selection falls back to the entry before it.
    EXPECT_EQ(app->downloads().selected(), "Game 01");

    for (const char* name : {"Game 01", "Game 03"}) {
        app->downloads().select(name, 1);
        app->downloads().ask(Question::cancel);
        keys({SDLK_LEFT, SDLK_RETURN});
    }
    EXPECT_TRUE(registry().empty());
    // An empty list has no selection at all, and the scroll offset must return to 0 so that it
    // does not point past the end.
    EXPECT_EQ(app->downloads().selected(), std::nullopt);
    EXPECT_EQ(app->downloads().scroll_offset(), 0);
    key(SDLK_RETURN);  // nothing left to cancel
    EXPECT_FALSE(app->navigator().view_state().showing_confirmation);
}

TEST_F(DownloadsTest, CancelQuestionHoldsTheEntryItWasOpenedFor) {
    open_ps_games();
    for (int row = 0; row < 3; ++row) choose(row);
    key(SDLK_d);
    ASSERT_EQ(app->downloads().selected(), "Game 01");
    key(SDLK_RETURN);
    ASSERT_EQ(app->navigator().view_state().confirmation_type, Question::cancel);

    // The last entry leaves, so neither the selection nor the open question may change.
    job(2).status->state = DownloadState::completed;  // another entry leaves the list
    app->downloads().update();
    EXPECT_TRUE(app->navigator().view_state().showing_confirmation);
    EXPECT_EQ(app->_get_confirmation_content().lines.at(0).text, "Game 01");

    // The entry asked about completes before the answer, and the selection moves on.
    job(0).status->state = DownloadState::completed;
    app->downloads().update();
    // With no entry before it, the selection moves to the one that takes its place. "Game 03" has
    // already gone, so that is "Game 02".
    EXPECT_EQ(app->downloads().selected(), "Game 02");
    EXPECT_FALSE(app->navigator().view_state().showing_confirmation);
    keys({SDLK_LEFT, SDLK_RETURN});  // what "Yes" would have been
    // If the question followed the selection instead of its own entry, this answer would have
    // cancelled "Game 02".
    EXPECT_EQ(job(1).cancels, 0);
    EXPECT_EQ(registry(), std::vector<std::string>{"Game 02"});
}

TEST_F(DownloadsTest, FailedDownloadChosenAgainIsReplacedInItsPlace) {
    open_ps_games();
    choose(0);
    choose(1);
    job(0).status->state = DownloadState::error;

    // Asking creates job 2 even though the answer is "No", so the replacement confirmed next is
    // job 3.
    choose(0, false);  // "No" keeps the failed entry
    EXPECT_FALSE(AlertManager::get_instance().snapshot().showing);
    EXPECT_EQ(job(0).cancels, 0);
    EXPECT_EQ(app->downloads().entries().find("Game 01")->job, backend->jobs.at(0));

    choose(0);
    EXPECT_FALSE(AlertManager::get_instance().snapshot().showing);
    // "Game 01" is still first: the new job takes over the old entry instead of joining at the
    // end.
    EXPECT_EQ(registry(), (std::vector<std::string>{"Game 01", "Game 02"}));
    EXPECT_EQ(app->downloads().entries().find("Game 01")->job, backend->jobs.at(3));
    EXPECT_EQ(job(0).cancels, 1) << "the failed job leaves the job registry";
    EXPECT_EQ(job(3).starts, 1);

    app->navigator().nav_state().selected_game = 0;  // running again: no second job
    key(SDLK_RETURN);
    EXPECT_EQ(AlertManager::get_instance().snapshot().message, "Download in Progress");
    // The count stays at four, so the alert came before any further job was created.
    EXPECT_EQ(backend->jobs.size(), 4u);
}

TEST_F(DownloadsTest, PauseAndResumeToggleTheSelectedJob) {
    open_ps_games();
    choose(0);
    key(SDLK_d);
    key(SDLK_p);
    EXPECT_TRUE(job(0).status->is_paused);
    key(SDLK_p);
    EXPECT_FALSE(job(0).status->is_paused);
}

TEST_F(DownloadsTest, ChoosingAGameAlreadyListedRaisesTheAlertInstead) {
    open_ps_games();
    choose(0);
    app->navigator().nav_state().selected_game = 0;
    key(SDLK_RETURN);
    // The choice is refused before a question opens, so there is nothing to answer and no second
    // job is made.
    EXPECT_FALSE(app->navigator().view_state().showing_confirmation);
    auto alert = AlertManager::get_instance().snapshot();
    EXPECT_TRUE(alert.showing);
    EXPECT_EQ(alert.message, "Download in Progress");
    ASSERT_TRUE(alert.additional_info);
    EXPECT_EQ(alert.additional_info->at(0).text, "This game is already being downloaded.");
    EXPECT_EQ(backend->jobs.size(), 1u);
}

TEST_F(DownloadsTest, SizeWorkerOutcomes) {
    open_ps_games();
    // Each row gives the size the check reports, the size the controller then holds, and whether
    // the question and the alert are showing afterwards. An unknown size is held as -1, which
    // keeps it apart from a reported 0; both let the download go ahead.
    struct Case {
        std::optional<std::int64_t> size;  // none: the check failed or timed out
        std::int64_t expected_size;
        bool dialog_open;
        bool alert;
    } cases[] = {
        {1000, 1000, true, false},
        {60'000'000, 60'000'000, false, true},  // more than the 50 MB free
        {std::nullopt, -1, true, false},
        {0, 0, true, false},  // no length from the server: still fits
    };
    for (const auto& c : cases) {
        // The alert manager is a singleton, so an alert from the previous case would otherwise
        // still be showing.
        AlertManager::get_instance().hide_alert();
        backend->next_size = c.size;
        app->navigator().nav_state().selected_game = 0;
        key(SDLK_RETURN);
        // Checked before the worker is joined: the question must not wait for the size. Only the
        // update that follows may close it.
        EXPECT_TRUE(app->navigator().view_state().showing_confirmation)
            << "the dialog opens at once";
        app->downloads().join_size_workers();
        app->downloads().update();
        EXPECT_EQ(app->downloads().game_size(), c.expected_size);
        EXPECT_EQ(app->navigator().view_state().showing_confirmation, c.dialog_open);
        EXPECT_EQ(backend->jobs.back()->waited_with, 10.0);
        auto alert = AlertManager::get_instance().snapshot();
        EXPECT_EQ(alert.showing, c.alert);
        if (c.alert) {
            EXPECT_EQ(alert.message, "Insufficient Disk Space");
            ASSERT_EQ(alert.additional_info->size(), 3u);
            // 60,000,000 / 1,048,576 is 57.22, and the 50,000,000 bytes free give 47.68 in the
            // same way.
            EXPECT_EQ(alert.additional_info->at(0).text, "Game Size: 57.22 MB");
            EXPECT_EQ(alert.additional_info->at(1).text, "Free Space: 47.68 MB");
            EXPECT_TRUE(alert.additional_info->at(1).color == Theme::ERROR);
        }
        // Closes a question left open by a case that fits, so the next Return chooses a game again
        // instead of answering.
        app->downloads().close_question();
    }
    EXPECT_NE(log().find("WARNING - Failed to get game size or timed out"), std::string::npos);
}

// "Yes" came before the size check's answer was acted on, and another game was chosen since.
TEST_F(DownloadsTest, ConfirmedDownloadThatProvesTooLargeIsCancelled) {
    open_ps_games();
    choose(0);
    backend->next_size = 60'000'000;  // more than the 50 MB free
    app->navigator().nav_state().selected_game = 1;
    // No update runs between these keys, so "Yes" lands before the size has been acted on and the
    // job starts.
    keys({SDLK_RETURN, SDLK_LEFT, SDLK_RETURN});
    ASSERT_EQ(job(1).starts, 1);
    // "Game 03" gets a size that fits, so its question must survive the refusal of "Game 02".
    backend->next_size = 1000;
    app->navigator().nav_state().selected_game = 2;
    key(SDLK_RETURN);
    app->downloads().join_size_workers();
    // This single update deals with two results: it cancels the confirmed job and gives the open
    // question its size.
    app->downloads().update();

    EXPECT_EQ(job(1).cancels, 1);
    EXPECT_EQ(registry(), std::vector<std::string>{"Game 01"});
    EXPECT_NE(log().find("INFO - Download of Game 02 cancelled: the game is larger than the free "
                         "disk space"),
              std::string::npos);
    auto alert = AlertManager::get_instance().snapshot();
    EXPECT_EQ(alert.message, "Insufficient Disk Space");
    // One line more than the alert raised before a confirmation, because a download already under
    // way was stopped.
    ASSERT_EQ(alert.additional_info->size(), 4u);
    EXPECT_EQ(alert.additional_info->at(0).text, "Game Size: 57.22 MB");
    EXPECT_EQ(alert.additional_info->at(3).text, "The download has been cancelled.");
    EXPECT_TRUE(app->navigator().view_state().showing_confirmation)
        << "the question about Game 03 stays";
    EXPECT_EQ(app->downloads().game_size(), 1000);
}

TEST_F(DownloadsTest, DownloadDialogShowsTheSizeOnceTheWorkerHasIt) {
    open_ps_games();
    app->navigator().nav_state().selected_game = 0;
    key(SDLK_RETURN);
    EXPECT_EQ(app->_get_confirmation_content().lines.at(0).text, "Game 01");
    app->downloads().join_size_workers();
    app->downloads().update();
    // 1000 is below 1024, so the size is still shown in bytes.
    EXPECT_EQ(app->_get_confirmation_content().lines.at(1).text, "Game Size: 1000.00 B");
}

TEST_F(DownloadsTest, GameWithoutAddressLeavesTheDialogOpenWithAnError) {
    app->navigator().nav_state().selected_platform = 3;  // "GB", whose only game has no address
    ASSERT_EQ(app->navigator().current_platform_id(), "GB");
    key(SDLK_RETURN);
    app->navigator().nav_state().selected_game = 0;
    key(SDLK_RETURN);
    app->downloads().join_size_workers();
    key(SDLK_LEFT);
    // Caught by hand because the message matters as well as the throw.
    try {
        key(SDLK_RETURN);
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Invalid game data for download");
    }
    // The error leaves the question as it was, with "Yes" still selected, and nothing may have
    // been registered by then.
    EXPECT_TRUE(app->navigator().view_state().showing_confirmation);
    EXPECT_TRUE(app->navigator().view_state().confirmation_selected);
    EXPECT_TRUE(registry().empty());
}

TEST_F(DownloadsTest, CleanupCancelsEveryRegisteredJob) {
    open_ps_games();
    // Four of these run and the fifth only waits; shutdown has to cancel both kinds.
    for (int row = 0; row < 5; ++row) choose(row);
    // This copy shares ownership of the jobs, so they can still be read once the app is gone.
    auto jobs = backend->jobs;
    app.reset();
    for (const auto& j : jobs) EXPECT_EQ(j->cancels, 1) << j->name;
}

TEST_F(DownloadsTest, FrontEndReloadsOnceTheLastDownloadHasInstalledAndAgainAtExit) {
    test_support::LocalHttpServer server;
    server.server.Get("/reloadgames", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("ok", "text/plain");
    });
    auto owned = std::make_unique<FrontendReload>(clock, "knulli", server.url("/reloadgames"));
    // Ownership passes to the downloads object, and this plain pointer is kept only for wait(). It
    // must not be used after app.reset().
    FrontendReload* reload = owned.get();
    app->downloads().use_frontend_reload(std::move(owned));
    open_ps_games();
    choose(0);
    choose(1);
    job(0).status->state = DownloadState::completed;
    app->downloads().update();
    // Lets any request that was started finish first, so a count of 0 means none was sent and not
    // merely that it was late.
    reload->wait();
    EXPECT_EQ(server.requests_to("/reloadgames").size(), 0u) << "Game 02 is still downloading";
    job(1).status->state = DownloadState::completed;
    app->downloads().update();
    reload->wait();
    EXPECT_EQ(server.requests_to("/reloadgames").size(), 1u);
    // The app is destroyed here, while the local server still exists, because the reload at exit
    // needs someone to answer it. The total rises from 1 to 2.
    app.reset();
    EXPECT_EQ(server.requests_to("/reloadgames").size(), 2u);
}

// A completed job's files mark its game on the list and in its download question; once the user
// deletes one of them, the next reading of the page and the next question no longer do.
TEST_F(DownloadsTest, AnInstalledGameIsMarkedWhileItsFilesAreThere) {
    const std::filesystem::path rom = dir.path() / "roms/psx/Game 02.chd";
    // The file really has to exist, because the mark depends on the disk and not only on the
    // record of the installation.
    test_support::write_file(rom, "disc");
    open_ps_games();
    const std::int64_t id = app->navigator().current_games().games.at(1).id;
    EXPECT_TRUE(app->navigator().current_games().installed.empty());
    choose(1);
    // Job 0 belongs to row 1, since it is the first job created in this test.
    job(0).status->set_installed_files({rom});
    job(0).status->state = DownloadState::completed;
    app->downloads().update();
    EXPECT_EQ(app->navigator().current_games().installed, std::set<std::int64_t>{id})
        << "the page on screen is read again once the game is installed";

    // Opens the question for the same game, collects its lines and leaves with Backspace, so it
    // can be called again without starting a download.
    auto question_lines = [&] {
        app->navigator().nav_state().selected_game = 1;
        key(SDLK_RETURN);
        app->downloads().join_size_workers();
        app->downloads().update();
        std::vector<std::string> texts;
        for (const auto& line : app->_get_confirmation_content().lines) {
            texts.push_back(line.text);
            if (line.text == "Already installed") {
                EXPECT_TRUE(line.color == Theme::WARNING);
            }
        }
        key(SDLK_BACKSPACE);
        return texts;
    };
    std::vector<std::string> lines = question_lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines.back(), "Already installed");

    std::filesystem::remove(rom);
    // The fourth line was the installed note, so three remain.
    EXPECT_EQ(question_lines().size(), 3u);
    keys({SDLK_PAGEUP, SDLK_PAGEDOWN});  // the next page and back: read again
    EXPECT_TRUE(app->navigator().current_games().installed.empty());
}

// Confirmed downloads keep the space they still need: their bytes to come and, for their
// installation, the extracted files beside the archive and a disc's converted image. "PS" is a
// disc platform made extractable here; "MD" holds a cartridge.
TEST_F(DownloadsTest, ConfirmedDownloadsKeepTheSpaceTheyStillNeed) {
    sqlite3* raw = nullptr;
    // The platform is changed directly in the catalog file, before the loop below first opens the
    // "PS" list.
    ASSERT_EQ(sqlite3_open((dir.path() / "catalog.db").c_str(), &raw), SQLITE_OK);
    SqlitePtr db(raw);
    ASSERT_EQ(sqlite3_exec(raw, "UPDATE platforms SET isExtractable = 1 WHERE id = 'PS'", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    struct Confirmed {
        int row;  // of the "PS" list
        std::int64_t size, received;
    };
    // With 10000 bytes free, an image of 1000 keeps 3 x 1000 = 3000, so 7000 still fits and 7001
    // does not; 3000 / 1024 gives the 2.93 KB. With 500 bytes received it keeps 2500, which leaves
    // 7500. Four images of 800 keep 9600, or 9.38 KB, and the 400 left are too few for 500.
    const struct {
        const char* what;
        std::vector<Confirmed> confirmed;
        std::int64_t size;       // of the game chosen next, "Game 10"
        // The third line names the other downloads only when they are the reason. A game of 10001
        // bytes would not fit even with nothing else on its way, so the general advice appears
        // instead.
        const char* refused_by;  // nullptr: it fits; else the alert's third line
    } cases[] = {
        {"one disc image keeps three times its size", {{0, 1000, 0}}, 7000, nullptr},
        {"beyond what it keeps", {{0, 1000, 0}}, 7001, "Downloads on their way need: 2.93 KB"},
        {"a half-received image keeps less", {{0, 1000, 500}}, 7500, nullptr},
        {"four queued images",
         {{0, 800, 0}, {1, 800, 0}, {2, 800, 0}, {3, 800, 0}},
         500,
         "Downloads on their way need: 9.38 KB"},
        {"larger than the free space alone",
         {{0, 1000, 0}},
         10001,
         "Please free up some disk space and try again."},
        {"a failed size keeps nothing", {{0, -1, 0}}, 10000, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AlertManager::get_instance().hide_alert();
        // The previous case's downloads finish and leave the list.
        for (const auto& job : backend->jobs) job->status->state = DownloadState::completed;
        app->downloads().update();
        // An entry left over from the previous case would still keep space and shift every sum
        // below.
        ASSERT_TRUE(app->downloads().entries().empty());
        if (app->navigator().view_state().mode != Screen::games) open_ps_games();
        backend->free = 10000;
        for (const Confirmed& confirmed : c.confirmed) {
            // A negative size in the table stands for a check that brought no answer.
            backend->next_size =
                confirmed.size < 0 ? std::nullopt : std::optional<std::int64_t>(confirmed.size);
            choose(confirmed.row);
            // Set after the choice, because choosing is what creates the job. Bytes already
            // received count against what the download still needs.
            backend->jobs.back()->status->current_size = confirmed.received;
        }
        backend->next_size = c.size;
        // Rows count from 0, so 9 is "Game 10", which none of the cases has confirmed.
        app->navigator().nav_state().selected_game = 9;
        key(SDLK_RETURN);
        app->downloads().join_size_workers();
        app->downloads().update();
        auto alert = AlertManager::get_instance().snapshot();
        EXPECT_EQ(alert.showing, c.refused_by != nullptr);
        // A refused game loses its question, and one that fits keeps it.
        EXPECT_EQ(app->navigator().view_state().showing_confirmation, c.refused_by == nullptr);
        if (c.refused_by) {
            EXPECT_EQ(alert.message, "Insufficient Disk Space");
            ASSERT_TRUE(alert.additional_info);
            ASSERT_GE(alert.additional_info->size(), 3u);
            EXPECT_EQ((*alert.additional_info)[2].text, c.refused_by);
        }
        app->downloads().close_question();
    }
}

// The size check failed and the user said "Yes" anyway: the size the transfer then learns from
// the answer is held against the free space as one known before would have been.
TEST_F(DownloadsTest, ASizeLearnedOnlyByTheTransferMustFitToo) {
    open_ps_games();
    backend->next_size = std::nullopt;
    choose(0);
    choose(1);
    ASSERT_EQ(registry(), (std::vector<std::string>{"Game 01", "Game 02"}));
    // With neither size known there is nothing to hold against the free space, so this update must
    // leave both jobs alone.
    app->downloads().update();
    EXPECT_EQ(job(0).cancels + job(1).cancels, 0) << "nothing to compare while no size is known";

    job(0).status->total_size = 1000;        // fits the 50 MB free
    // Stands for the length a running transfer has read from its answer. The next update compares
    // it, although the size check for this job ended long before.
    job(1).status->total_size = 60'000'000;  // does not
    app->downloads().update();
    EXPECT_EQ(job(0).cancels, 0);
    EXPECT_EQ(job(1).cancels, 1);
    EXPECT_EQ(registry(), std::vector<std::string>{"Game 01"});
    auto alert = AlertManager::get_instance().snapshot();
    EXPECT_EQ(alert.message, "Insufficient Disk Space");
    ASSERT_TRUE(alert.additional_info);
    // The download was already confirmed, so the alert has to end with the note that it was
    // stopped.
    EXPECT_EQ(alert.additional_info->back().text, "The download has been cancelled.");
    EXPECT_NE(log().find("INFO - Download of Game 02 cancelled: the game is larger than the free "
                         "disk space"),
              std::string::npos);
}

// A job that completed after the last frame, just before the exit, is remembered as installed.
TEST_F(DownloadsTest, AnInstallFinishedJustBeforeTheExitIsRemembered) {
    const std::filesystem::path rom = dir.path() / "roms/psx/Game 01.chd";
    test_support::write_file(rom, "disc");
    open_ps_games();
    const std::int64_t id = app->navigator().current_games().games.at(0).id;
    choose(0);
    job(0).status->set_installed_files({rom});
    job(0).status->state = DownloadState::completed;
    // No update() runs after the completion, so shut_down() itself has to notice the finished job
    // and record it.
    app->downloads().shut_down();
    // A newly built store knows only what is in the file, so this shows that the record was
    // written out and not just held in memory.
    EXPECT_TRUE(StateStore(StateStore::default_file()).is_installed(id));
}
