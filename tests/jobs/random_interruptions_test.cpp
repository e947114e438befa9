// Many download jobs, four at a time as the application runs them, each cancelled or paused and
// resumed at a random (seeded) moment of its life: queued, transferring, extracting, scraping or
// already done. Every job must end "cancelled" or "completed", the ROM folder must hold whole
// files of the completed games and nothing half-made, and no thread may be left behind.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "base/config.h"
#include "base/logger.h"
#include "covers/cover_service.h"
#include "install/process_runner.h"
#include "jobs/game_download_job.h"
#include "net/http_client.h"
#include "net/local_http_server.h"
#include "program_folder.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace test_support;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

namespace {

#if defined(__SANITIZE_THREAD__)
constexpr int JOB_COUNT = 40;  // the thread sanitizer's slowdown; the same mix of moments
#else
constexpr int JOB_COUNT = 200;
#endif
constexpr int AT_ONCE = 4;
constexpr unsigned SEED = 20261215;

std::size_t thread_count() {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

enum class Action { cancel_while_queued, cancel, pause_and_resume };

struct Plan {
    Action action;
    std::chrono::microseconds at;     // after the start
    std::chrono::microseconds pause;  // how long a pause lasts
    bool zipped;
};

struct JobRun {
    std::shared_ptr<GameDownloadJob> job;
    Plan plan;
    SteadyClock::time_point started;
    bool acted = false;
    bool resumed = false;
};

bool ended(const GameDownloadJob& job) {
    auto state = job.status->state.load();
    return (state == DownloadState::completed || state == DownloadState::cancelled ||
            state == DownloadState::error) &&
           !job.is_worker_running();
}

TEST(RandomInterruptions, EveryJobEndsCancelledOrCompletedAndOnlyWholeGamesAreInstalled) {
    ProgramFolder root{{.default_picture = "default picture", .tools = {"7z"}}};
    Config::SYSTEMS_MAPPING = {{"NES", "nes"}};
    Config::SYSTEMS_OS = "stock";
    Config::SCRAPER_API_MEDIA_TYPE = "box-2D";
    Config::SCRAPER_ENCODED_API_USERNAME = "";
    Config::SCRAPER_ENCODED_API_PASSWORD = "";
    CoverService::_reopen_service();

    // The plan of every job, and the games they install.
    std::mt19937 random(SEED);
    std::vector<Plan> plans;
    std::map<std::string, std::string> served;  // file name → bytes
    std::vector<std::string> games;             // installed name per job
    for (int i = 0; i < JOB_COUNT; ++i) {
        int roll = std::uniform_int_distribution<int>(0, 99)(random);
        Action action = roll < 5    ? Action::cancel_while_queued
                        : roll < 50 ? Action::cancel
                                    : Action::pause_and_resume;
        plans.push_back(
            {action,
             std::chrono::microseconds(std::uniform_int_distribution<int>(0, 25000)(random)),
             std::chrono::microseconds(std::uniform_int_distribution<int>(0, 20000)(random)),
             i % 8 == 0});
        char name[32];
        std::snprintf(name, sizeof name, "game%03d.nes", i);
        games.push_back(name);
        served[name] = random_bytes(std::uniform_int_distribution<int>(40000, 160000)(random),
                                    static_cast<unsigned>(i));
    }
    // Zipped games are extracted by the real 7z.
    std::map<std::string, std::string> downloads;  // address file name → bytes sent
    {
        TempDir staging;
        for (int i = 0; i < JOB_COUNT; ++i) {
            if (!plans[i].zipped) {
                downloads[games[i]] = served[games[i]];
                continue;
            }
            write_file(staging / games[i], served[games[i]]);
            std::string zip = games[i].substr(0, games[i].size() - 4) + ".zip";
            ProcessResult made = ProcessRunner().run(
                {"/usr/bin/7z", "a", "-tzip", "-mx=0", zip, games[i]}, staging.path());
            ASSERT_EQ(made.status, 0) << made.standard_error;
            downloads[zip] = read_file(staging / zip);
        }
    }

    LocalHttpServer server;
    server.server.Get(
        R"(/files/(.+))", [&](const httplib::Request& request, httplib::Response& response) {
            const std::string& bytes = downloads.at(request.matches[1]);
            // Small pieces with a breath between them, so a transfer lasts long enough to be hit.
            response.set_content_provider(
                bytes.size(), "application/octet-stream",
                [&bytes](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    std::this_thread::sleep_for(500us);
                    return sink.write(bytes.data() + offset,
                                      std::min<std::size_t>(16384, bytes.size() - offset));
                });
        });
    server.server.Get("/api2/jeuInfos.php", [](const httplib::Request&, httplib::Response& r) {
        r.status = 404;  // no cover: each game falls back to the default picture
    });
    Config::SCRAPER_API_BASE_URL = server.base();
    // The server starts its pool of threads with its loop: one answer, and all of them run.
    std::string ignored;
    HttpSession().get_text(server.url("/api2/jeuInfos.php"), {}, ignored);
    const std::size_t threads_before = thread_count();

    std::vector<JobRun> runs;
    runs.reserve(JOB_COUNT);  // the pointers in `running` stay valid
    std::vector<JobRun*> running;
    int next = 0;
    while (next < JOB_COUNT || !running.empty()) {
        while (static_cast<int>(running.size()) < AT_ONCE && next < JOB_COUNT) {
            const Plan& plan = plans[next];
            std::string file = plan.zipped ? games[next].substr(0, 7) + ".zip" : games[next];
            GameRecord record = {.name = "Game " + std::to_string(next),
                                 .platform_id = "NES",
                                 .game_url = server.url("/files/" + file),
                                 .source_name = "Src",
                                 .isExtractable = plan.zipped,
                                 .canBeRenamed = true};
            runs.push_back({std::make_shared<GameDownloadJob>(record), plan, {}});
            ++next;
            JobRun& run = runs.back();
            if (plan.action == Action::cancel_while_queued) {
                run.job->cancel();
                run.acted = true;
                continue;
            }
            ASSERT_TRUE(run.job->start_download()) << run.job->status->error_message.get();
            run.started = SteadyClock::now();
            running.push_back(&run);
        }
        for (JobRun* run : running) {
            GameDownloadJob& job = *run->job;
            const auto elapsed = SteadyClock::now() - run->started;
            if (!run->acted && elapsed >= run->plan.at) {
                run->acted = true;
                if (run->plan.action == Action::cancel) {
                    // A finished job has left the application's list: there is nothing to cancel.
                    if (job.status->state.load() != DownloadState::completed) job.cancel();
                } else {
                    job.pause();
                }
            }
            if (run->plan.action == Action::pause_and_resume && run->acted && !run->resumed &&
                elapsed >= run->plan.at + run->plan.pause) {
                job.resume();
                run->resumed = true;
            }
        }
        std::erase_if(running, [](JobRun* run) {
            return ended(*run->job) &&
                   (run->plan.action != Action::pause_and_resume || run->resumed);
        });
        std::this_thread::sleep_for(200us);
    }
    GameDownloadJob::shutdown_all();

    std::set<std::string> completed, cancelled;
    int cancelled_midway = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const auto state = runs[i].job->status->state.load();
        SCOPED_TRACE(games[i]);
        EXPECT_TRUE(state == DownloadState::completed || state == DownloadState::cancelled)
            << runs[i].job->status->state_text() << ": "
            << runs[i].job->status->error_message.get();
        if (runs[i].plan.action == Action::pause_and_resume) {
            EXPECT_EQ(state, DownloadState::completed);
        }
        if (state == DownloadState::completed) completed.insert(games[i]);
        if (state == DownloadState::cancelled) {
            cancelled.insert(games[i]);
            cancelled_midway += runs[i].plan.action == Action::cancel;
        }
        EXPECT_FALSE(runs[i].job->is_worker_running());
    }
    EXPECT_EQ(completed.size() + cancelled.size(), static_cast<std::size_t>(JOB_COUNT));
    EXPECT_GT(cancelled_midway, 0);

    // Completed games are all there and whole; a game cancelled once it was installed (while its
    // cover was being fetched) keeps its whole file; nothing else is in the folder.
    std::set<std::string> installed;
    for (const auto& entry : fs::directory_iterator(root / "roms/nes")) {
        if (entry.is_directory()) continue;
        const std::string name = entry.path().filename().string();
        installed.insert(name);
        EXPECT_TRUE(completed.contains(name) || cancelled.contains(name)) << name;
        EXPECT_TRUE(read_file(entry.path()) == served[name]) << name << " is not whole";
    }
    for (const auto& name : completed) {
        EXPECT_TRUE(installed.contains(name)) << name << " completed but is not installed";
        fs::path cover = root / "roms/nes/images" / (name.substr(0, 7) + ".png");
        EXPECT_TRUE(fs::exists(cover)) << name << " completed without its cover";
    }
    EXPECT_TRUE(!fs::exists(Config::DOWNLOAD_DIR) || fs::is_empty(Config::DOWNLOAD_DIR));
    EXPECT_LE(thread_count(), threads_before) << "a thread of the jobs is still running";

    CoverService::_reopen_service();
    load_build_config();
}

}  // namespace
