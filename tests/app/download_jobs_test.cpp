// The controller over real download jobs and a local server: a "Yes" that came before the size
// proved too large, a failed download chosen again, and exit with jobs whose tools will not stop.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>

#include "app_fixture.h"
#include "install/tool_stand_ins.h"
#include "jobs/game_download_job.h"
#include "net/local_http_server.h"

namespace fs = std::filesystem;
using namespace test_support;

namespace {

// Holds a server handler until the test lets it go.
class Gate {
  public:
    // The flag is checked again after each wake-up or 10 ms, so a spurious wake-up cannot let a
    // handler through. An open gate never closes again, and later callers pass straight on.
    void wait() {
        std::unique_lock lock(mutex_);
        while (!open_) wake_.wait_for(lock, std::chrono::milliseconds(10));
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        // Called after the lock is released, so a woken thread can take the mutex at once.
        wake_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool open_ = false;
};

// 2^50 bytes divided by 2^40 is 1024, the "1024.00 TB" that the alert must show.
constexpr std::size_t HUGE_SIZE = std::size_t{1} << 50;  // 1 PiB: never fits

class DownloadJobsTest : public app_fixture::AppTest {
  protected:
    // The base fixture comes first because it provides the app used here. The server must be
    // published before the catalog is built, since every game address comes from server.url(). The
    // real job backend then replaces the scripted one, and backend is cleared so that no test here
    // goes on using the scripted one.
    void SetUp() override {
        AppTest::SetUp();
        Config::BASE_DIR = dir.path() / "app";
        Config::DOWNLOAD_DIR = Config::BASE_DIR / "downloads";
        Config::SYSTEMS_MAPPING = {{"PS", "psx"}};
        fs::create_directories(Config::BASE_DIR);
        fs::create_directories(tools);
        fs::create_directories(marks);
        setenv("EXECUTABLES_DIR", tools.c_str(), 1);
        setenv("ROMS_DIR", (dir.path() / "roms").c_str(), 1);
        serve();
        build_catalog(catalog(), dir.path() / "jobs.db");
        app->navigator().use_database(std::make_unique<Database>(dir.path() / "jobs.db"));
        app->downloads().use_backend(make_game_download_backend());
        backend = nullptr;
    }
    // Both gates open first, because a handler still held by one would keep its request, and
    // whatever waits on that request, from ending. The app goes next, then any remaining jobs, and
    // only then the base fixture's state. The final load undoes the Config paths and mapping
    // changed in SetUp.
    void TearDown() override {
        head_gate->open();
        body_gate->open();
        app.reset();
        GameDownloadJob::shutdown_all();
        AppTest::TearDown();
        load_build_config();
    }

    void serve() {
        server.server.Get(R"(/files/(.+))", [](const httplib::Request&, httplib::Response& reply) {
            reply.set_content("an archive", "application/octet-stream");
        });
        server.server.Get("/missing.zip", [](const httplib::Request&, httplib::Response& reply) {
            reply.status = 404;
        });
        // The size check waits for the test; the transfer sends a first piece, then holds.
        server.server.Get(
            "/huge.bin", [this](const httplib::Request& request, httplib::Response& reply) {
                // httplib answers HEAD through the Get route as well. Only HEAD is held, so a GET
                // can start moving bytes while the size is still unknown.
                if (request.method == "HEAD") head_gate->wait();
                reply.set_content_provider(
                    HUGE_SIZE, "application/octet-stream",
                    [gate = body_gate](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                        static const std::string piece(65536, 'x');
                        if (offset == 0) return sink.write(piece.data(), piece.size());
                        gate->wait();
                        return false;
                    });
            });
        // Comes after all the handlers are registered, so no request can arrive before its route
        // exists.
        server.publish();
    }

    nlohmann::json catalog() const {
        nlohmann::json games = nlohmann::json::array();
        auto add = [&](const std::string& name, const std::string& path) {
            games.push_back({{"name", name},
                             {"platform_id", "PS"},
                             {"source_id", 1},
                             {"game_url", server.url(path)}});
        };
        // The first four are ordinary downloads: i = 1 gives "Game 01" at /files/game1.zip.
        for (int i = 1; i <= 4; ++i) {
            const std::string name = "Game 0" + std::to_string(i);
            add(name, "/files/game" + std::to_string(i) + ".zip");
        }
        add("Game 05 Broken", "/missing.zip");
        add("Game 06 Huge", "/huge.bin");
        return {{"platforms", {{{"id", "PS"}, {"name", "A PlayStation"}, {"isExtractable", 1}}}},
                {"sources", {{{"id", 1}, {"source_name", "Alpha"}}}},
                {"games", games}};
    }

    // Chooses the game of that name on the games list and answers the question.
    void choose(const std::string& name, bool yes = true) {
        const auto& rows = app->navigator().current_games().games;
        for (std::size_t row = 0; row < rows.size(); ++row) {
            if (rows[row].name == name)
                app->navigator().nav_state().selected_game = static_cast<int>(row);
        }
        // A name that is not on the page leaves the old selection in place, and this stops the
        // helper before it answers for the wrong game. A failed ASSERT leaves only this helper,
        // not the test that called it.
        ASSERT_EQ(selected_game_name(), name);
        key(SDLK_RETURN);
        ASSERT_TRUE(app->navigator().view_state().showing_confirmation);
        // The question opens on "No", so "Yes" takes one step sideways before Return.
        if (yes) key(SDLK_LEFT);
        key(SDLK_RETURN);
    }
    // Returns null both when nothing is listed under the name and when the entry holds another
    // kind of job.
    std::shared_ptr<GameDownloadJob> listed(const std::string& name) {
        const DownloadEntry* entry = app->downloads().entries().find(name);
        return entry ? std::dynamic_pointer_cast<GameDownloadJob>(entry->job) : nullptr;
    }
    std::vector<std::string> marked(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const auto& file : fs::directory_iterator(marks)) {
            const std::string name = file.path().filename().string();
            if (name.starts_with(prefix)) found.push_back(name.substr(prefix.size()));
        }
        return found;
    }

    ScopedEnv keep_tools{"EXECUTABLES_DIR"};
    ScopedEnv keep_roms{"ROMS_DIR"};
    const fs::path tools = dir.path() / "tools";
    const fs::path marks = dir.path() / "marks";
    std::shared_ptr<Gate> head_gate = std::make_shared<Gate>();
    std::shared_ptr<Gate> body_gate = std::make_shared<Gate>();
    LocalHttpServer server;
};

TEST_F(DownloadJobsTest, YesBeforeTheSizeIsKnownIsCancelledWhenTheGameProvesTooLarge) {
    open_ps_games();
    choose("Game 06 Huge");
    // This shared pointer keeps the job readable after its entry has left the list.
    const auto job = listed("Game 06 Huge");
    ASSERT_TRUE(job);
    // Bytes arrive while the HEAD request is still held, which proves that the transfer did not
    // wait for the size check.
    ASSERT_TRUE(eventually([&] { return job->status->current_size.load() > 0; }))
        << "the transfer is under way";
    head_gate->open();
    // The worker must have finished before update(), because it is update() that acts on the size
    // and cancels the job.
    app->downloads().join_size_workers();
    app->downloads().update();

    EXPECT_FALSE(app->downloads().entries().contains("Game 06 Huge"));
    EXPECT_EQ(job->status->state.load(), DownloadState::cancelled);
    EXPECT_FALSE(job->is_worker_running());
    EXPECT_FALSE(fs::exists(job->job_folder()));
    EXPECT_NE(log().find("INFO - Download of Game 06 Huge cancelled: the game is larger than the "
                         "free disk space"),
              std::string::npos);
    const auto alert = AlertManager::get_instance().snapshot();
    EXPECT_EQ(alert.message, "Insufficient Disk Space");
    ASSERT_TRUE(alert.additional_info);
    ASSERT_EQ(alert.additional_info->size(), 4u);
    EXPECT_EQ(alert.additional_info->at(0).text, "Game Size: 1024.00 TB");
    EXPECT_EQ(alert.additional_info->at(3).text, "The download has been cancelled.");
}

TEST_F(DownloadJobsTest, FailedDownloadChosenAgainStartsANewJobInItsPlace) {
    open_ps_games();
    choose("Game 05 Broken");
    // A second entry makes the position visible: a replacement that was appended would come after
    // "Game 01".
    choose("Game 01");
    const auto failed = listed("Game 05 Broken");
    ASSERT_TRUE(failed);
    // Waits for the worker to end as well as for the error state, so the second choice meets a job
    // that is completely finished.
    ASSERT_TRUE(eventually([&] {
        return failed->status->state.load() == DownloadState::error && !failed->is_worker_running();
    }));

    choose("Game 05 Broken");
    EXPECT_FALSE(AlertManager::get_instance().snapshot().showing);
    const auto again = listed("Game 05 Broken");
    ASSERT_TRUE(again);
    EXPECT_NE(again, failed);
    EXPECT_EQ(app->downloads().entries().keys(),
              (std::vector<std::string>{"Game 05 Broken", "Game 01"}));
    EXPECT_EQ(failed->status->state.load(), DownloadState::cancelled);
    EXPECT_TRUE(eventually([&] {
        int gets = 0;
        // Counts only GET, because the size check's HEAD requests reach the same path. Two jobs
        // that each try once make two.
        for (const auto& request : server.requests_to("/missing.zip"))
            gets += request.method == "GET";
        return gets == 2;
    }));
}

// Four jobs in their extraction, each with a tool that ignores the request to end: exit must tell
// all four before it waits for any, so no tool is killed before the last has been told.
TEST_F(DownloadJobsTest, ExitTellsEveryJobToStopBeforeWaitingForAny) {
    // $$ is the shell's own process id, so each tool leaves marks under its own name. The trap
    // writes a mark and returns to the loop, so TERM never ends the tool. A shell runs a trap only
    // once its foreground command is over, so the mark may come up to a second late.
    write_script(tools / "7z", "trap 'touch \"" + marks.string() + "/term-$$\"' TERM\ntouch \"" +
                                   marks.string() + "/started-$$\"\nwhile :; do sleep 1; done\n");
    open_ps_games();
    std::vector<std::shared_ptr<GameDownloadJob>> jobs;
    for (int i = 1; i <= 4; ++i) {
        choose("Game 0" + std::to_string(i));
        jobs.push_back(listed("Game 0" + std::to_string(i)));
    }
    // All four tools must be running before the exit begins, or some jobs would be stopped before
    // reaching their extraction.
    ASSERT_TRUE(eventually([&] { return marked("started-").size() == 4; })) << log();
    std::vector<pid_t> tools_running;
    for (const auto& pid : marked("started-")) tools_running.push_back(std::stoi(pid));

    // Beside the exit: once the last tool has been told to end, are the others still running?
    auto watch = std::async(std::launch::async, [&] {
        std::vector<bool> alive;
        // On a timeout the empty list is returned, which cannot equal four times true, so the
        // comparison fails instead of hanging.
        if (!eventually([&] { return marked("term-").size() == 4; })) return alive;
        // Signal 0 delivers nothing; kill() then only reports whether the process still exists.
        for (pid_t pid : tools_running) alive.push_back(::kill(pid, 0) == 0);
        return alive;
    });
    // Blocks this thread for the whole shutdown, which is why the watching has to happen on
    // another one.
    app.reset();
    EXPECT_EQ(watch.get(), std::vector<bool>(4, true));

    EXPECT_TRUE(no_children_left());
    for (const auto& job : jobs) {
        EXPECT_EQ(job->status->state.load(), DownloadState::cancelled) << job->game_prop.name;
        EXPECT_FALSE(fs::exists(job->job_folder())) << job->game_prop.name;
    }
}

}  // namespace
