// A controller on the dummy video driver over a small catalog, with download jobs that tests
// script by hand instead of real transfers.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/game_downloader_app.h"
#include "base/config.h"
#include "base/handles.h"
#include "base/logger.h"
#include "catalog/catalog_builder.h"
#include "fake_clock.h"
#include "jobs/download_backend.h"
#include "test_support.h"
#include "ui/alert_manager.h"

namespace app_fixture {

// A job whose state the test sets; it records what the controller asked of it.
class FakeJob : public DownloadJob {
  public:
    explicit FakeJob(std::string name) : name(std::move(name)) {}
    bool start_download() override {
        ++starts;
        status->state = DownloadState::downloading;
        return true;
    }
    void pause() override {
        if (status->state == DownloadState::downloading) status->is_paused = true;
    }
    void resume() override { status->is_paused = false; }
    void cancel() override {
        ++cancels;
        status->state = DownloadState::cancelled;
    }
    void get_game_size_async() override { ++size_checks; }
    bool wait_for_size(std::optional<double> timeout) override {
        waited_with = timeout;
        if (!size_answer) return false;  // failed, or not finished within the wait
        status->total_size = *size_answer;
        return true;
    }

    std::string name;
    int starts = 0, cancels = 0, size_checks = 0;
    std::optional<std::int64_t> size_answer = 1000;
    std::optional<double> waited_with;
};

// Makes scripted jobs and keeps them for the test to drive.
class FakeBackend : public DownloadBackend {
  public:
    std::shared_ptr<DownloadJob> create_job(const GameRecord& game) override {
        auto job = std::make_shared<FakeJob>(game.name);
        job->size_answer = next_size;
        jobs.push_back(job);
        return job;
    }
    std::pair<std::int64_t, std::int64_t> disk_space() override {
        if (on_disk_space) on_disk_space();
        return {total, free};
    }

    std::vector<std::shared_ptr<FakeJob>> jobs;
    // Called on every disk space query (the download question asks when it opens and when its
    // size comes in); may throw.
    std::function<void()> on_disk_space;
    std::optional<std::int64_t> next_size = 1000;
    std::int64_t total = 100'000'000, free = 50'000'000;
};

inline nlohmann::json game_row(int id, const std::string& name, const std::string& platform,
                               int source, bool with_url = true) {
    nlohmann::json row = {
        {"id", id}, {"name", name}, {"platform_id", platform}, {"source_id", source}};
    if (with_url) row["game_url"] = "http://127.0.0.1:1/" + std::to_string(id) + ".zip";
    return row;
}

// Nine platforms with games (ten entries with "All Platforms"); "PS" holds 23 games named
// "Game 01" .. "Game 23" from two sources; the others one game each. "GB"'s game loses its
// address after the build, as a catalog from another tool might have it.
inline nlohmann::json fixture_catalog() {
    nlohmann::json platforms = nlohmann::json::array();
    nlohmann::json games = nlohmann::json::array();
    const char* ids[] = {"PS", "GB", "MD", "SFC", "FC", "GBA", "N64", "NDS", "PCE"};
    int id = 1;
    for (const char* platform : ids) {
        // "PS" sorts first after "All Platforms", so it is card 1.
        const std::string name =
            std::string(platform) == "PS" ? "A PlayStation" : std::string("Platform ") + platform;
        platforms.push_back({{"id", platform}, {"name", name}});
        if (std::string(platform) == "PS") {
            for (int i = 1; i <= 23; ++i) {
                char name[16];
                std::snprintf(name, sizeof name, "Game %02d", i);
                games.push_back(game_row(id++, name, platform, i % 2 + 1));
            }
        } else {
            games.push_back(game_row(id++, std::string("Only ") + platform, platform, 1));
        }
    }
    return {
        {"platforms", platforms},
        {"sources", {{{"id", 1}, {"source_name", "Alpha"}}, {{"id", 2}, {"source_name", "Beta"}}}},
        {"games", games}};
}

class AppTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test_support::load_build_config();
        Config::IMAGES_CACHE_DIR = dir.path() / "cache";
        Config::STATE_DIR = dir.path() / "state";
        setup_logger(dir.path() / "Tilvane.log");
        GameDownloaderApp::reset_stop_request();
        AlertManager::get_instance().hide_alert();
        build_catalog(fixture_catalog(), dir.path() / "catalog.db");
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open((dir.path() / "catalog.db").c_str(), &raw), SQLITE_OK);
        SqlitePtr db(raw);
        ASSERT_EQ(sqlite3_exec(raw, "UPDATE games SET game_url = '' WHERE name = 'Only GB'",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        before_app();
        app = std::make_unique<GameDownloaderApp>(clock);
        app->navigator().use_database(std::make_unique<Database>(dir.path() / "catalog.db"));
        auto owned = std::make_unique<FakeBackend>();
        backend = owned.get();
        app->downloads().use_backend(std::move(owned));
    }
    // Runs after the shipped settings are loaded and before the controller is built.
    virtual void before_app() {}
    void TearDown() override {
        app.reset();
        AlertManager::get_instance().hide_alert();
        Config::update_screen_size(1280, 720);
    }

    bool key(SDL_Keycode k) { return app->_handle_input_event(k); }
    void keys(std::initializer_list<SDL_Keycode> list) {
        for (SDL_Keycode k : list) key(k);
    }
    std::string log() const { return test_support::read_file(dir.path() / "Tilvane.log"); }
    // Platforms grid -> games list of the first real platform ("PS", card 1).
    void open_ps_games() {
        keys({SDLK_RIGHT, SDLK_RETURN});
        ASSERT_EQ(app->navigator().view_state().mode, Screen::games);
    }
    std::string selected_game_name() {
        const auto& rows = app->navigator().current_games().games;
        return rows.at(static_cast<std::size_t>(app->navigator().nav_state().selected_game)).name;
    }

    test_support::TempDir dir;
    FakeClock clock;
    std::unique_ptr<GameDownloaderApp> app;
    FakeBackend* backend = nullptr;
};

}  // namespace app_fixture
