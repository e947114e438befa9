// Download jobs against a local server: transfers, pause, resume, cancel at every stage, failures,
// the size check, the queue registry, and installation by real 7z and chdman.
#include "jobs/game_download_job.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <future>
#include <random>
#include <set>
#include <thread>

#include "base/config.h"
#include "base/handles.h"
#include "base/logger.h"
#include "covers/cover_service_stand_in.h"
#include "install/process_runner.h"
#include "install/tool_stand_ins.h"
#include "jobs/flaky_file_server.h"
#include "jobs/job_folders.h"
#include "net/gate.h"
#include "net/local_http_server.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace test_support;
using namespace std::chrono_literals;

namespace {

// Ignores a signal for the lifetime of the object.
class IgnoredSignal {
  public:
    // Takes the earlier disposition into saved_ in the same call that sets the new one, and the
    // destructor puts it back. Copies are deleted because a second destructor would restore the
    // signal while the first object still counts on it being ignored.
    explicit IgnoredSignal(int signal) : signal_(signal) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(signal_, &ignore, &saved_);
    }
    ~IgnoredSignal() { ::sigaction(signal_, &saved_, nullptr); }
    IgnoredSignal(const IgnoredSignal&) = delete;
    IgnoredSignal& operator=(const IgnoredSignal&) = delete;

  private:
    int signal_;
    struct sigaction saved_ {};
};

// What serve() sends at one path, and the offsets at which it waits or breaks off. Offsets left at
// npos are never reached by a body, so a Body made from data alone goes out without a stop.
struct Body {
    Body(std::string data_, bool with_length_ = true, std::size_t hold_at_ = std::string::npos,
         std::size_t drop_at_ = std::string::npos, std::shared_ptr<Gate> gate_ = nullptr)
        : data(std::move(data_)),
          with_length(with_length_),
          hold_at(hold_at_),
          drop_at(drop_at_),
          gate(std::move(gate_)) {}
    std::string data;
    bool with_length = true;
    std::size_t hold_at = std::string::npos;  // wait for the gate before sending from here
    std::size_t drop_at = std::string::npos;  // break the connection here
    std::shared_ptr<Gate> gate;
    // Not a constructor argument: a test that needs a second stop sets these two members itself
    // before it hands the body to serve().
    std::size_t second_hold_at = std::string::npos;
    std::shared_ptr<Gate> second_gate;
};

// Sets the four options that the tables vary. The rest keep their defaults, so the file does not
// change, there is no idle limit, ranges run to the end of the file and the server stays in
// service.
FlakyFileServer::Options flaky(FlakyFileServer::Ranges ranges, std::string etag,
                               std::string last_modified, std::vector<std::size_t> drops) {
    FlakyFileServer::Options options;
    options.ranges = ranges;
    options.etag = std::move(etag);
    options.last_modified = std::move(last_modified);
    options.drops = std::move(drops);
    return options;
}

// Gives each test a program folder of its own, a local server and jobs that download from it.
// Tests steer the timing through gates: a handler waits at a chosen byte, the test looks at the
// job while nothing moves, then opens the gate. Settings shared by the jobs may be changed freely
// within a test, since TearDown puts them back.
class GameDownloadJobTest : public ::testing::Test {
  protected:
    void SetUp() override {
        use_job_settings(server.base());
        // Reconnections come at once; their waits are tested on their own.
        GameDownloadJob::timeouts.retry_waits = {1ms, 1ms, 1ms};

        // The callback reads scrape_gate at the time of the request, so a test can set it after
        // SetUp. With no gate set the cover is served at once. The local copy keeps the gate alive
        // while the handler waits on it.
        serve_every_cover(server, cover_png, "/media?kind=box", [this] {
            if (auto gate = scrape_gate) gate->wait();
        });
        server.server.Get("/missing", [](const httplib::Request&, httplib::Response& response) {
            response.status = 404;
            response.set_content("not here", "text/plain");
        });
    }

    void TearDown() override {
        // Gates open before the jobs are stopped, so that a test which left early at a failed
        // ASSERT does not leave a handler waiting for good. Opening a gate that the test has
        // already opened is part of the normal course here.
        for (auto& gate : gates) gate->open();
        if (scrape_gate) scrape_gate->open();
        GameDownloadJob::shutdown_all();
        // The time-outs belong to the class and not to a job, so a value such as a one-hour retry
        // wait would otherwise reach the tests that follow.
        GameDownloadJob::timeouts = {};
        load_build_config();
    }

    // Keeps a second owner of each gate in the fixture. TearDown can then open it even when the
    // test's own pointer has gone out of scope.
    std::shared_ptr<Gate> new_gate() {
        gates.push_back(std::make_shared<Gate>());
        return gates.back();
    }

    // Serves body at path, in pieces of 64 KiB.
    void serve(const std::string& path, Body body) {
        // The handler runs on the server's threads long after serve() has returned, so the handler
        // and the provider it makes share ownership of the body.
        auto shared = std::make_shared<Body>(std::move(body));
        server.server.Get(path, [shared](const httplib::Request&, httplib::Response& response) {
            auto provide = [shared](std::size_t offset, httplib::DataSink& sink) {
                const Body& b = *shared;
                // Returning false makes httplib abandon the answer. Where a length was announced,
                // the client sees a body that ends too early.
                if (offset >= b.drop_at) return false;
                // The comparison is for equality, so a hold works just when some piece begins
                // exactly at its offset. The cuts further down see to that.
                if (offset == b.hold_at && b.gate) {
                    b.gate->wait();
                }
                if (offset == b.second_hold_at && b.second_gate) {
                    b.second_gate->wait();
                }
                // Stands after the holds, so a hold at data.size() delays the end of a chunked
                // body when every byte has already gone out. Chunked answers need done() to
                // finish; there is no length that would tell the client.
                if (offset >= b.data.size()) {
                    sink.done();
                    return true;
                }
                std::size_t end = std::min({b.data.size(), offset + 65536, b.drop_at});
                // Ends a piece at the hold that lies ahead. With a hold at 100000 the pieces are 0
                // to 65536 and 65536 to 100000, and the next call comes with offset 100000 and
                // waits. Without the cut the second piece would run to 131072 and skip the hold.
                if (offset < b.hold_at) end = std::min(end, b.hold_at);
                if (offset < b.second_hold_at) end = std::min(end, b.second_hold_at);
                return sink.write(b.data.data() + offset, end - offset);
            };
            if (shared->with_length) {
                response.set_content_provider(
                    shared->data.size(), "application/octet-stream",
                    [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                        return provide(offset, sink);
                    });
            } else {
                // A chunked answer carries no Content-Length, which is what with_length = false
                // stands for in the tests.
                response.set_chunked_content_provider("application/octet-stream", provide);
            }
        });
        server.publish();
    }

    static GameRecord game(const std::string& name, const std::string& platform,
                           const std::string& url, bool extractable = false) {
        return {.id = 12,
                .name = name,
                .platform_id = platform,
                .game_url = url,
                .source_name = "Test Source",
                .isExtractable = extractable,
                .canBeRenamed = true};
    }
    std::shared_ptr<GameDownloadJob> job_for(const std::string& name, const std::string& platform,
                                             const std::string& path, bool extractable = false) {
        return std::make_shared<GameDownloadJob>(
            game(name, platform, server.url(path), extractable));
    }

    static bool reaches(const std::shared_ptr<GameDownloadJob>& job, DownloadState state) {
        return eventually([&] { return job->status->state.load() == state; });
    }
    std::string log() const { return root.log(); }
    // Searches everything logged so far in the test. Expected texts that end in a newline also fix
    // where the message ends, and a negative check covers the whole run up to that point.
    bool logged(const std::string& line) const { return log().find(line) != std::string::npos; }

    ProgramFolder root{job_folder_options()};
    // Initialised from root, which therefore has to stay declared above it.
    const fs::path tools = root.tools();
    // What the server's handlers use is declared first, so it outlives the server's threads.
    const std::string cover_png = make_png(9, 8, 7);
    // Null unless a test sets it; the cover handler then answers without waiting.
    std::shared_ptr<Gate> scrape_gate;
    std::vector<std::shared_ptr<Gate>> gates;
    LocalHttpServer server;
};

// ---------------------------------------------------------------------------------------------
// Pure helpers

TEST(GameDownloadJobHelpers, FileNameFromUrl) {
    // The rows fix the order in which escapes are decoded. In "%252A" the "%25" turns into "%"
    // first, which leaves "%2A", and that becomes "*". In "%2520" the blanks have had their turn
    // before "%25" is decoded, so the "%20" that appears then stays as it is.
    const std::pair<std::string, std::string> cases[] = {
        {"http://h/files/Game%20%28USA%29.zip", "Game (USA).zip"},
        {"http://h/a%2ab.zip", "a%2ab.zip"},  // lower-case escapes stay
        {"http://h/dir/", ""},
        {"http://h/%252A.zip", "*.zip"},    // "%" is decoded before "*"
        {"http://h/%2520.zip", "%20.zip"},  // ...but after the blank
        {"http://h/dir%2FGame.zip", "Game.zip"},
        // The query and fragment are the server's business, not part of the name.
        {"http://h/Game.zip?token=1#part", "Game.zip"},
        {"http://h/Game.nes#top", "Game.nes"},
        {"http://h/Game.nes?next=/a/b.zip", "Game.nes"},
        {"http://h/What%3F.nes?x=1", "What?.nes"},  // an escaped mark belongs to the name
        {"Game.zip", "Game.zip"},
        {"http://h/%41%31.zip", "%41%31.zip"},      // letters and digits stay escaped
        {"http://h/%C3%A9.zip", "%C3%A9.zip"},      // so do bytes outside printable ASCII
        {"http://h/%7B%7E%5B%60%3A%40", "{~[`:@"},  // the edges of each range
        {"http://h/%2E%2E", ".."},
        {"", ""},
    };
    // The rows also fix when the address is cut. The query goes before the last slash is looked
    // for, or "?next=/a/b.zip" would give "b.zip"; it also goes before decoding, or the "%3F" of
    // "What%3F.nes" would begin a query. The folder part goes after decoding, so "dir%2FGame.zip"
    // gives "Game.zip".
    for (const auto& [url, name] : cases)
        EXPECT_EQ(GameDownloadJob::get_file_name_from_url(url), name) << url;
}

TEST(GameDownloadJobHelpers, FormatSize) {
    // Units grow by a factor of 1024, so 1536 bytes are 1.50 KB. TB is the last one:
    // 1125899906842624 bytes stay 1024.00 TB, and five times as many read 5120.00 TB. The unit is
    // chosen from the exact value, before the two decimals are rounded.
    const std::pair<std::int64_t, std::string> cases[] = {
        {0, "0.00 B"},
        {1023, "1023.00 B"},
        {1536, "1.50 KB"},
        {1073741824, "1.00 GB"},
        {1024, "1.00 KB"},
        {1125899906842624, "1024.00 TB"},
        {1048575, "1024.00 KB"},  // below 1024 KB, rounded for display
        {5LL * 1024 * 1024 * 1024 * 1024 * 1024, "5120.00 TB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(GameDownloadJob::format_size(bytes), text) << bytes;
}

TEST(GameDownloadJobHelpers, ConstructionKeepsTheGamesPropertiesAndCleansTheName) {
    // This test runs without the fixture whose TearDown reloads the configuration, so it puts the
    // shared folder setting back itself.
    const fs::path saved = Config::DOWNLOAD_DIR;
    Config::DOWNLOAD_DIR = "/tmp/dl";
    GameRecord record = {.name = "Star: The Voyage?",
                         .platform_id = "NES",
                         .game_url = "http://h/g",
                         .image_url = "http://h/i.png",
                         .attributes = "a",
                         .source_name = "Src",
                         .isExtractable = true};
    GameDownloadJob job(record);
    // The colon and the question mark are dropped without a replacement, and the download folder
    // takes its name from the result.
    EXPECT_EQ(job.game_prop.name, "Star The Voyage");
    EXPECT_EQ(job.download_path, fs::path("/tmp/dl/Star The Voyage"));
    EXPECT_TRUE(job.game_prop.isExtractable);
    // The record leaves canBeRenamed out, so this checks its default, while isExtractable has to
    // arrive as it was given.
    EXPECT_FALSE(job.game_prop.canBeRenamed);
    EXPECT_EQ(job.game_prop.image_url, "http://h/i.png");
    EXPECT_EQ(job.status->state.load(), DownloadState::queued);
    EXPECT_EQ(job.status->queue_position.load(), 0);
    // Nine characters disappear: the angle brackets, colon, quote, both slashes, bar, question
    // mark and star. Blanks and dots stay, even at the end, so a cleaned name can still be "." or
    // blank; start_download() has to turn those away.
    EXPECT_EQ(GameDownloadJob::clean_name("<a>b:c\"d/e\\f|g?h*i . "), "abcdefghi . ");

    Config::DOWNLOAD_DIR = saved;
}

// ---------------------------------------------------------------------------------------------
// Whole jobs

TEST_F(GameDownloadJobTest, ZippedDiscIsConvertedByRealToolsAndGetsItsCover) {
    TempDir staging;
    // The image is 40 sectors of 2352 bytes, the sector size that the cue sheet's MODE2/2352 track
    // declares, so it ends on a sector boundary.
    write_file(staging / "Game/Game.bin", std::string(2352 * 40, '\0'));
    write_file(staging / "Game/Game.cue",
               "FILE \"Game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    // Runs in the staging folder, so the archive stores the relative path Game/ and the job has a
    // subfolder to look through.
    ProcessResult zipped =
        ProcessRunner().run({"/usr/bin/7z", "a", "-tzip", "Game.zip", "Game"}, staging.path());
    ASSERT_EQ(zipped.status, 0) << zipped.standard_error;
    const std::string zip = read_file(staging / "Game.zip");
    // The route is a regular expression matched against the decoded path, hence the escaped
    // brackets and dot here and the percent escapes in the job's address below.
    serve(R"(/files/Game \(USA\)\.zip)", {zip});

    auto job = job_for("Game: Deluxe", "PS", "/files/Game%20%28USA%29.zip", true);
    ASSERT_TRUE(job->start_download());
    // The name is known as soon as start_download() has returned, without waiting for the
    // transfer.
    EXPECT_EQ(job->filename.get(), "Game (USA).zip");
    ASSERT_TRUE(ends(job)) << job->status->state_text();

    EXPECT_EQ(job->status->state.load(), DownloadState::completed)
        << job->status->error_message.get();
    EXPECT_EQ(job->status->progress.load(), 100.0);
    EXPECT_EQ(job->status->total_size.load(), static_cast<std::int64_t>(zip.size()));
    EXPECT_EQ(job->status->current_size.load(), static_cast<std::int64_t>(zip.size()));
    EXPECT_EQ(job->status->current_operation.get(), "");
    // The disc is installed as Game, like the cue sheet inside the archive, and not under the
    // job's "Game Deluxe" or the archive's "Game (USA)". Its cover has to follow that same name.
    EXPECT_TRUE(fs::exists(root / "roms/psx/Game.chd"));
    EXPECT_EQ(read_file(root / "roms/psx/images/Game.png"), cover_png);
    EXPECT_FALSE(fs::exists(job->download_path));
    EXPECT_EQ(job->download_path, Config::DOWNLOAD_DIR / "Game Deluxe");
    EXPECT_TRUE(logged("INFO - Game Deluxe has been moved successfully\n"));
    EXPECT_TRUE(logged("INFO - Successfully scraped from scrapper\n"));
}

TEST_F(GameDownloadJobTest, WithoutContentLengthProgressIsZeroUntilTheEnd) {
    const std::string data = random_bytes(300000);
    auto gate = new_gate();
    // Without a length, and held at byte 100000, so the transfer stands still at a point where the
    // figures can be read.
    serve("/files/Game.nes", {data, false, 100000, std::string::npos, gate});
    auto job = job_for("Game", "NES", "/files/Game.nes");
    ASSERT_TRUE(job->start_download());
    // Waiting for an exact count works because the server sends nothing past the hold until the
    // gate opens.
    ASSERT_TRUE(eventually([&] { return job->status->current_size.load() == 100000; }));
    // With no total there is nothing to divide by, so progress stays at zero though 100000 bytes
    // are in.
    EXPECT_EQ(job->status->progress.load(), 0.0);
    EXPECT_EQ(job->status->total_size.load(), 0);
    gate->open();
    ASSERT_TRUE(ends(job));
    EXPECT_EQ(job->status->state.load(), DownloadState::completed)
        << job->status->error_message.get();
    EXPECT_EQ(job->status->progress.load(), 100.0);
    // Completion sets progress to 100 but does not fill in the total from the bytes received.
    EXPECT_EQ(job->status->total_size.load(), 0);
    EXPECT_GT(job->status->download_speed.load(), 0.0);
    // Compared inside EXPECT_TRUE, here and in later tests, so that a mismatch does not print
    // hundreds of thousands of random bytes.
    EXPECT_TRUE(read_file(root / "roms/nes/Game.nes") == data);
}

TEST_F(GameDownloadJobTest, PauseHoldsTheNextPieceLongerThanTheReadTimeOutAndResumeFinishes) {
    // The pause outlasts the read time-out: a paused job is not a silent server.
    GameDownloadJob::timeouts.download_read = 1000ms;
    // 2 MiB, so the first hold at 1 MiB lies at exactly half of the file.
    const std::string data = random_bytes(2 << 20);
    auto first = new_gate();
    auto second = new_gate();
    // 1 MiB, then (once paused) a single small piece that is held, then nothing for a moment.
    Body body(data, true, 1 << 20, std::string::npos, first);
    // The hold comes 1000 bytes after the first one, so opening the first gate releases a piece of
    // 1000 bytes and nothing more.
    body.second_hold_at = (1 << 20) + 1000;
    body.second_gate = second;
    serve(R"(/files/Game \(USA\)\.nes)", body);
    auto job = job_for("Game", "NES", "/files/Game%20(USA).nes");
    ASSERT_TRUE(job->start_download());
    // The first half has been counted and the worker is waiting for more, so the pause set next
    // meets the 1000-byte piece and no earlier one.
    ASSERT_TRUE(eventually([&] { return job->status->current_size.load() == (1 << 20); }));

    job->pause();
    EXPECT_TRUE(job->status->is_paused.load());
    EXPECT_TRUE(job->pause_download.load());
    first->open();
    // The server arrives at the second gate after it has written the small piece, so from here on
    // the piece is on its way to the paused job.
    ASSERT_TRUE(eventually([&] { return second->was_reached(); }));
    std::this_thread::sleep_for(1500ms);  // unavoidable: a pause is a stretch of real time
    EXPECT_EQ(job->status->state.load(), DownloadState::downloading)
        << job->status->error_message.get();
    // The 1000 bytes sent during the pause are not counted until the resume, so the size stays at
    // 1 MiB and progress at 50 percent.
    EXPECT_EQ(job->status->current_size.load(), 1 << 20);
    EXPECT_NEAR(job->status->progress.load(), 50.0, 1e-9);

    job->resume();
    EXPECT_FALSE(job->status->is_paused.load());
    // The server stays silent briefly after the resume; only that silence may count.
    std::this_thread::sleep_for(50ms);
    second->open();
    ASSERT_TRUE(ends(job));
    EXPECT_EQ(job->status->state.load(), DownloadState::completed)
        << job->status->error_message.get();
    EXPECT_TRUE(read_file(root / "roms/nes/Game (USA).nes") == data);
    EXPECT_TRUE(logged("INFO - Download paused: Game\n"));
    EXPECT_TRUE(logged("INFO - Download resumed: Game\n"));
}

TEST_F(GameDownloadJobTest, PauseAfterTheLastPieceStillCompletesAndResumeThenDoesNothing) {
    const std::string data = random_bytes(200000);
    auto gate = new_gate();
    // Every byte is sent; the end of the chunked body waits for the gate.
    serve("/files/Game.nes", {data, false, data.size(), std::string::npos, gate});
    auto job = job_for("Game", "NES", "/files/Game.nes");
    ASSERT_TRUE(job->start_download());
    // All 200000 bytes have been counted, yet the job is still downloading, because the end of the
    // chunked body has not arrived.
    ASSERT_TRUE(eventually([&] {
        return job->status->current_size.load() == static_cast<std::int64_t>(data.size());
    }));
    job->pause();
    gate->open();
    ASSERT_TRUE(ends(job));
    EXPECT_EQ(job->status->state.load(), DownloadState::completed);
    // The flag outlives the transfer: no further piece came that the pause could have held, and
    // completion does not clear it.
    EXPECT_TRUE(job->status->is_paused.load());
    // Resuming works on a downloading job. This one is completed, so the flag has to stay as it
    // was.
    job->resume();
    EXPECT_TRUE(job->status->is_paused.load());
    EXPECT_TRUE(read_file(root / "roms/nes/Game.nes") == data);
}

TEST_F(GameDownloadJobTest, DroppedJobFinishesOnItsOwnWorker) {
    const std::string data = random_bytes(500000);
    serve("/files/Game.nes", {data});
    // Watches the job without keeping it alive, so that expiry shows when the last owner has let
    // go.
    std::weak_ptr<GameDownloadJob> watch;
    {
        auto job = job_for("Game", "NES", "/files/Game.nes");
        watch = job;
        ASSERT_TRUE(job->start_download());
    }
    // The job can no longer be asked for its state, so the test waits for the cover, which is
    // fetched after the game has been installed.
    ASSERT_TRUE(eventually([&] { return fs::exists(root / "roms/nes/images/Game.png"); }));
    // The cover may be on disk while the worker still holds the job. After the shutdown no owner
    // may be left, neither a worker nor a registry.
    GameDownloadJob::shutdown_all();
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(read_file(root / "roms/nes/Game.nes") == data);
}

TEST_F(GameDownloadJobTest, TwoLiveJobsWhoseNamesCleanAlikeEachInstallTheirOwnFile) {
    // The two seeds give different contents, so a mix-up of the jobs' files cannot go unnoticed.
    const std::string first_data = random_bytes(300000, 1);
    const std::string second_data = random_bytes(300000, 2);
    auto first_gate = new_gate();
    auto second_gate = new_gate();
    serve("/a/First.nes", {first_data, true, 98304, std::string::npos, first_gate});
    serve("/b/Second.nes", {second_data, true, 98304, std::string::npos, second_gate});
    auto first = job_for("Game: X", "NES", "/a/First.nes");
    auto second = job_for("Game X", "NES", "/b/Second.nes");
    // "Game: X" loses its colon and becomes "Game X", so both jobs ask for the same folder.
    ASSERT_EQ(first->download_path, second->download_path);

    ASSERT_TRUE(first->start_download());
    ASSERT_TRUE(eventually([&] { return first->status->current_size.load() == 98304; }));
    ASSERT_TRUE(second->start_download());
    ASSERT_TRUE(eventually([&] { return second->status->current_size.load() == 98304; }));
    // download_path is the folder a job wishes for and job_folder() the one it got. While the
    // first job lives, the second has to be given another.
    EXPECT_NE(first->job_folder(), second->job_folder());
    // The first ends (and clears its folder) while the second is still transferring.
    first_gate->open();
    ASSERT_TRUE(ends(first));
    second_gate->open();
    ASSERT_TRUE(ends(second));

    EXPECT_EQ(first->status->state.load(), DownloadState::completed)
        << first->status->error_message.get();
    EXPECT_EQ(second->status->state.load(), DownloadState::completed)
        << second->status->error_message.get();
    EXPECT_TRUE(read_file(root / "roms/nes/First.nes") == first_data);
    EXPECT_TRUE(read_file(root / "roms/nes/Second.nes") == second_data);
    // Each job removes its own folder at the end; neither may be left behind, and the first
    // removal must not have touched the second job's file.
    EXPECT_FALSE(fs::exists(first->job_folder()));
    EXPECT_FALSE(fs::exists(second->job_folder()));
}

TEST_F(GameDownloadJobTest, AddressesWithQueriesAndOddExtensionsInstallAndCoverUnderPlainNames) {
    struct Case {
        std::string address;
        std::string route;  // as the server matches it
        std::string installed;
        std::string cover;
    };
    // "Hash.v2.nes" loses its middle part and is installed as "Hash.nes", whereas the unusual
    // extension of "Odd.n-64" is kept whole. "Pack One.zip" stays an archive because its job is
    // not marked as extractable.
    const Case cases[] = {
        {"/q/Query.nes?dl=1", R"(/q/Query\.nes)", "Query.nes", "Query.png"},
        {"/h/Hash.v2.nes#top", R"(/h/Hash\.v2\.nes)", "Hash.nes", "Hash.png"},
        {"/o/Odd.n-64", R"(/o/Odd\.n-64)", "Odd.n-64", "Odd.png"},
        {"/z/Pack%20One.zip?token=a.b&x=.nes", R"(/z/Pack One\.zip)", "Pack One.zip",
         "Pack One.png"},
    };
    // Each body names its own file, so content installed under another row's name would show.
    for (const Case& c : cases) serve(c.route, {"rom of " + c.installed});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        auto job = job_for("Game", "NES", c.address);
        ASSERT_TRUE(job->start_download());
        ASSERT_TRUE(ends(job));
        EXPECT_EQ(job->status->state.load(), DownloadState::completed)
            << job->status->error_message.get();
        EXPECT_EQ(read_file(root / "roms/nes" / c.installed), "rom of " + c.installed);
        EXPECT_EQ(read_file(root / "roms/nes/images" / c.cover), cover_png);
    }
    // The full listing catches what the checks by name would miss, such as a second copy whose
    // name still carries the query.
    std::set<std::string> installed;
    for (const auto& entry : fs::directory_iterator(root / "roms/nes"))
        installed.insert(entry.path().filename().string());
    EXPECT_EQ(installed, (std::set<std::string>{"Query.nes", "Hash.nes", "Odd.n-64", "Pack One.zip",
                                                "images"}));
}

// ---------------------------------------------------------------------------------------------
// Cancel

TEST_F(GameDownloadJobTest, CancelWhileQueuedLeavesNothingBehind) {
    // The address has no handler, which does not matter: the job is never started, so no request
    // goes out.
    auto job = job_for("Game", "NES", "/files/none");
    job->cancel();
    EXPECT_EQ(job->status->state.load(), DownloadState::cancelled);
    // Even the folder that holds the downloads must be absent, so neither construction nor
    // cancelling may create it.
    EXPECT_FALSE(fs::exists(Config::DOWNLOAD_DIR));
    EXPECT_FALSE(job->is_worker_running());
}

TEST_F(GameDownloadJobTest, CancelDuringTheTransferStopsTheWorkerAndDeletesTheFolder) {
    // A server stalled mid-body (the worker blocked in a read) and a paused job.
    for (bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "stalled");
        const std::string path = paused ? "/files/p.nes" : "/files/s.nes";
        auto gate = new_gate();
        // The gate stays shut in the stalled round, which leaves the worker blocked in its read
        // after 200000 bytes.
        serve(path, {random_bytes(1 << 20), true, 200000, std::string::npos, gate});
        auto job = job_for(paused ? "Paused" : "Stalled", "NES", path);
        ASSERT_TRUE(job->start_download());
        ASSERT_TRUE(eventually([&] { return job->status->current_size.load() == 200000; }));
        if (paused) {
            job->pause();
            // Opened after the pause, so data is there to be read and it is the pause, not a
            // silent server, that holds the worker when the cancel comes.
            gate->open();
        }
        ASSERT_TRUE(fs::exists(job->download_path / job->filename.get()));
        // The checks below follow without any waiting, so cancel() has to return after the worker
        // has ended and the folder is gone.
        job->cancel();
        EXPECT_EQ(job->status->state.load(), DownloadState::cancelled);
        EXPECT_FALSE(job->is_worker_running());
        EXPECT_FALSE(fs::exists(job->download_path));
        EXPECT_FALSE(fs::exists(root / "roms/nes"));
    }
    EXPECT_TRUE(logged("INFO - Download cancelled\n"));
    // Cutting the connection makes the transfer fail inside the worker; that failure must be taken
    // as part of the cancel and not be logged as an error.
    EXPECT_FALSE(logged("Download failed"));
}

TEST_F(GameDownloadJobTest, CancelWhileAToolRunsTerminatesIt) {
    fs::remove(tools / "7z");
    // The script leaves a file behind to show that it is running, then sleeps far longer than the
    // test should take. Ending early therefore proves that it was terminated.
    write_script(tools / "7z", "touch '" + (root / "7z-started").string() + "'\nsleep 60\n");
    // Random bytes will do for the archive, since the script in place of 7z never reads them.
    serve("/files/Game.zip", {random_bytes(1000)});
    auto job = job_for("Game", "NES", "/files/Game.zip", true);
    ASSERT_TRUE(job->start_download());
    ASSERT_TRUE(wait_for_file(root / "7z-started"));
    EXPECT_EQ(job->status->state.load(), DownloadState::processing);
    EXPECT_EQ(job->status->current_operation.get(), "Extracting");
    job->cancel();
    EXPECT_EQ(job->status->state.load(), DownloadState::cancelled);
    EXPECT_EQ(job->status->current_operation.get(), "");
    EXPECT_FALSE(job->is_worker_running());
    EXPECT_FALSE(fs::exists(job->download_path));
    // The worker's end is not enough: the tool is a process of its own and has to be gone as well.
    EXPECT_TRUE(no_children_left());
    EXPECT_FALSE(logged("Download failed"));
}

TEST_F(GameDownloadJobTest, CancelWhileScrapingKeepsTheInstalledFiles) {
    // Set before the start, since the cover handler looks for it when the request arrives.
    scrape_gate = std::make_shared<Gate>();
    const std::string data = random_bytes(5000);
    serve("/files/Game.nes", {data});
    auto job = job_for("Game", "NES", "/files/Game.nes");
    ASSERT_TRUE(job->start_download());
    ASSERT_TRUE(eventually([&] { return scrape_gate->was_reached(); }));
    EXPECT_EQ(job->status->state.load(), DownloadState::scraping);
    EXPECT_EQ(job->status->current_operation.get(), "Scraping Cover Images");
    job->cancel();  // the lookup is still held by the server: the cancel cuts it short
    EXPECT_EQ(job->status->state.load(), DownloadState::cancelled);
    EXPECT_FALSE(job->is_worker_running());
    EXPECT_FALSE(fs::exists(job->download_path));
    // The game has been moved to its final folder before the scraping begins, so the cancel
    // removes the job's folder and leaves the installed file. The cover, still on its way, is not
    // written.
    EXPECT_TRUE(read_file(root / "roms/nes/Game.nes") == data);
    EXPECT_FALSE(fs::exists(root / "roms/nes/images/Game.png"));
    EXPECT_TRUE(logged("INFO - Operation cancelled during processing\n"));
}

TEST_F(GameDownloadJobTest, CancelLeavesTheFolderToAWorkerStuckInTheFileSystem) {
    // cancel() waits this long for the worker to stop. A short limit makes it give up while the
    // worker is still stuck, which is the case to be tested.
    GameDownloadJob::timeouts.worker_stop = 50ms;
    IgnoredSignal no_sigpipe(SIGPIPE);  // nothing should be written to the pipe; just in case
    auto gate = new_gate();
    const std::string data = random_bytes(5000);
    // The answer is held back until the pipe is in place. By the time the request arrives the
    // job's folder exists, but the download file has not been opened yet.
    server.server.Get("/files/Stuck.nes",
                      [gate, data](const httplib::Request&, httplib::Response& response) {
                          gate->wait();
                          response.set_content(data, "application/octet-stream");
                      });
    auto job = job_for("Stuck", "NES", "/files/Stuck.nes");
    ASSERT_TRUE(job->start_download());
    ASSERT_TRUE(eventually([&] { return gate->was_reached(); }));
    // The download file is a pipe without a reader: opening it blocks where no cancel reaches,
    // as storage that stops answering would. The worker notes the length just before it opens
    // the file and looks at no flag in between, so from then on it is stuck.
    const fs::path target = job->job_folder() / "Stuck.nes";
    ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
    // Opening the pipe for reading lets the worker through; done on every way out of the test,
    // through a second name that outlives the job folder.
    fs::create_hard_link(target, root / "unstick");
    // Opening for writing blocks on a pipe until somebody opens it for reading. With O_NONBLOCK
    // the reading side opens at once, whether or not a writer is there. The descriptor is kept, so
    // the worker's next writes still find a reader.
    struct Unstick {
        fs::path pipe;
        UniqueFd reader;
        void now() {
            // Opens the pipe once: the destructor calls this again after the test has already done
            // so, and then nothing happens.
            if (!reader) reader = UniqueFd(::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        }
        ~Unstick() { now(); }
    } unstick{root / "unstick", {}};
    gate->open();
    ASSERT_TRUE(eventually(
        [&] { return job->status->total_size.load() == static_cast<std::int64_t>(data.size()); }));

    job->cancel();
    // The state stays at cancelling because the worker is still alive; it becomes cancelled when
    // the worker itself has finished the clean-up.
    EXPECT_EQ(job->status->state.load(), DownloadState::cancelling);
    EXPECT_TRUE(job->is_worker_running());
    // symlink_status() looks at the pipe's directory entry without opening it, so the check cannot
    // block or free the worker.
    EXPECT_TRUE(fs::exists(fs::symlink_status(target))) << "deleted under the running worker";

    // Unstuck, the worker stops at its next look at the flag and finishes the cancel.
    unstick.now();
    ASSERT_TRUE(unstick.reader);
    // No second cancel() is made. The worker has to find the flag, delete the folder and settle
    // the state by itself.
    ASSERT_TRUE(eventually([&] { return !job->is_worker_running(); }));
    EXPECT_EQ(job->status->state.load(), DownloadState::cancelled);
    EXPECT_EQ(job->status->current_operation.get(), "");
    EXPECT_FALSE(fs::exists(job->job_folder()));
    EXPECT_FALSE(fs::exists(root / "roms/nes"));
    EXPECT_FALSE(logged("Download failed"));
}

TEST_F(GameDownloadJobTest, ExitStopsAPausedJobInsteadOfWaitingForIt) {
    auto gate = new_gate();
    serve("/files/Game.nes", {random_bytes(1 << 20), true, 200000, std::string::npos, gate});
    auto job = job_for("Game", "NES", "/files/Game.nes");
    ASSERT_TRUE(job->start_download());
    ASSERT_TRUE(eventually([&] { return job->status->current_size.load() == 200000; }));
    job->pause();
    // Opened once the job is paused, so the rest of the body can flow and the pause is what keeps
    // the worker from ending.
    gate->open();

    // Exit without cancelling the job first.
    auto exit = std::async(std::launch::async, [] { GameDownloadJob::shutdown_all(); });
    // Not a timing assertion: the bound only keeps a hanging exit from hanging the suite.
    bool ended = exit.wait_for(60s) == std::future_status::ready;
    // After a time-out the future would still block in get(), so the job is cancelled first to let
    // the hanging shutdown end. The test then fails through the saved flag instead of never
    // returning.
    if (!ended) job->cancel();
    exit.get();
    EXPECT_TRUE(ended) << "exit waited for the paused job";
    // Exit counts as a cancel: the job ends as cancelled, not as failed, and its folder goes the
    // same way.
    EXPECT_EQ(job->status->state.load(), DownloadState::cancelled);
    EXPECT_FALSE(job->is_worker_running());
    EXPECT_FALSE(fs::exists(job->job_folder()));
    EXPECT_FALSE(fs::exists(root / "roms/nes"));
}

// ---------------------------------------------------------------------------------------------
// Failures

TEST_F(GameDownloadJobTest, TransferFailuresEndInErrorWithoutAFolder) {
    // Long enough for a loaded sanitizer build's first answer; the stall still outlasts it.
    GameDownloadJob::timeouts.download_read = 1000ms;
    const std::string data = random_bytes(400000);
    // The break comes at byte 150000 whenever this path is served, so no reconnection gets past it
    // and the attempts run out.
    serve("/files/drop.nes", {data, true, std::string::npos, 150000});
    auto stall_gate = new_gate();
    // Here the connection stays open without a further byte, so it is the read time-out that ends
    // each attempt.
    serve("/files/stall.nes", {data, true, 150000, std::string::npos, stall_gate});
    struct Case {
        std::string url;
        std::string in_message;
    };
    const Case cases[] = {
        {server.url("/missing"), "404"},
        {server.url("/files/drop.nes"), "drop.nes"},
        {server.url("/files/stall.nes"), "stalled"},
        {refused_url("/files/x.nes"), "x.nes"},
    };
    // The rows share one name and platform, so the folder checks at the end of a round also show
    // that the next job starts without remains.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        auto job = std::make_shared<GameDownloadJob>(game("Game", "NES", c.url));
        ASSERT_TRUE(job->start_download());
        ASSERT_TRUE(ends(job));
        EXPECT_EQ(job->status->state.load(), DownloadState::error);
        // A distinctive part of the message is looked for, either the cause or the file concerned,
        // since the rest of the wording may come from the HTTP library.
        EXPECT_NE(job->status->error_message.get().find(c.in_message), std::string::npos)
            << job->status->error_message.get();
        EXPECT_TRUE(logged("ERROR - Download failed: " + job->status->error_message.get()));
        EXPECT_FALSE(fs::exists(job->download_path));
        EXPECT_FALSE(fs::exists(root / "roms/nes"));
    }
}

TEST_F(GameDownloadJobTest, BrokenTransfersResumeWhereRangesAllowAndInstallTheSameBytes) {
    using Ranges = FlakyFileServer::Ranges;
    const std::string data = random_bytes(400000, 11);
    const std::size_t size = data.size();
    // The break at 100000 starts the ranges. With at most 120000 bytes each, the answers run to
    // 220000, 340000 and 400000, which makes the three further requests that this row expects.
    FlakyFileServer::Options short_ranges = flaky(Ranges::honoured, "\"v1\"", "", {100000});
    short_ranges.range_limit = 120000;
    struct Case {
        const char* what;
        FlakyFileServer::Options options;
        DownloadState end;
        std::optional<std::size_t> sent;    // body bytes the server sent in all
        std::vector<std::string> if_range;  // If-Range of each request after the first
        // True where the later requests carry no Range, because the first answer gave nothing that
        // a resumption could rely on.
        bool resumed_without_range = false;
    };
    // The sent column shows whether bytes were fetched twice. Two breaks with a usable ETag cost
    // 400000 bytes in all, each byte once. The weak ETag throws away 150000 and fetches 400000
    // again, 550000 in all. Where Range is ignored, both broken answers are lost: 100000 + 250000
    // + 400000 = 750000.
    const Case cases[] = {
        {"ETag, two breaks",
         flaky(Ranges::honoured, "\"v1\"", "", {100000, 300000}),
         DownloadState::completed,
         size,
         {"\"v1\"", "\"v1\""}},
        {"Last-Modified only",
         flaky(Ranges::honoured, "", "Tue, 01 Dec 2026 10:00:00 GMT", {150000}),
         DownloadState::completed,
         size,
         {"Tue, 01 Dec 2026 10:00:00 GMT"}},
        {"weak ETag and no date: starts over",
         flaky(Ranges::honoured, "W/\"v1\"", "", {150000}),
         DownloadState::completed,
         150000 + size,
         {""},
         true},
        {"Range ignored: 200 starts over",
         flaky(Ranges::ignored, "\"v1\"", "", {100000, 250000}),
         DownloadState::completed,
         100000 + 250000 + size,
         {"\"v1\"", "\"v1\""}},
        // Reconnections that bring nothing count; one that brings bytes starts the count again.
        {"two empty reconnections, then more bytes and a third",
         flaky(Ranges::honoured, "\"v1\"", "", {100000, 100000, 100000, 200000, 200000}),
         DownloadState::completed,
         size,
         {"\"v1\"", "\"v1\"", "\"v1\"", "\"v1\"", "\"v1\""}},
        {"a fourth reconnection is not made",
         flaky(Ranges::honoured, "\"v1\"", "", {100000, 100000, 100000, 100000}),
         DownloadState::error,
         100000,
         {"\"v1\"", "\"v1\"", "\"v1\""}},
        // Each 206 ends before the file does: the rest is asked for until it is all there.
        {"ranges shorter than asked",
         short_ranges,
         DownloadState::completed,
         size,
         {"\"v1\"", "\"v1\"", "\"v1\""}},
        {"416",
         flaky(Ranges::refused, "\"v1\"", "", {100000}),
         DownloadState::error,
         100000,
         {"\"v1\""}},
        // What the server had sent of the refused answer before the job hung up varies.
        {"206 at the wrong place",
         flaky(Ranges::misplaced, "\"v1\"", "", {100000}),
         DownloadState::error,
         std::nullopt,
         {"\"v1\""}},
    };
    // In the row with five breaks, requests two and three resume at 100000 and break at once,
    // bringing nothing. The fourth brings bytes up to 200000 and resets the count, so the empty
    // fifth is a first failure again and the sixth finishes. In the next row three empty
    // reconnections follow one another, and the job gives up.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new server for every row, because it uses up its list of breaks and its request log
        // has to start empty.
        FlakyFileServer files(data, c.options);
        auto job = std::make_shared<GameDownloadJob>(game("Game", "NES", files.url("/Game.nes")));
        ASSERT_TRUE(job->start_download());
        ASSERT_TRUE(ends(job));
        // An ASSERT, since the checks after it read the server's counts and files in the light of
        // this end state.
        ASSERT_EQ(job->status->state.load(), c.end) << job->status->error_message.get();
        if (c.sent) {
            EXPECT_EQ(files.bytes_sent(), *c.sent);
        }
        auto seen = files.requests();
        // The first request plus one for each expected If-Range, so a reconnection too many fails
        // here and the index i - 1 below stays within the list.
        ASSERT_EQ(seen.size(), c.if_range.size() + 1);
        EXPECT_EQ(seen[0].range, "");
        for (std::size_t i = 1; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].if_range, c.if_range[i - 1]) << i;
            EXPECT_EQ(seen[i].range.empty(), c.resumed_without_range) << i;
        }
        // The attempt shown to the user goes back to zero at the end, after a failure as well as
        // after a success.
        EXPECT_EQ(job->status->retry_attempt.load(), 0);
        EXPECT_FALSE(fs::exists(job->job_folder()));
        if (c.end == DownloadState::completed) {
            EXPECT_TRUE(read_file(root / "roms/nes/Game.nes") == data);
        } else {
            EXPECT_TRUE(logged("ERROR - Download failed: " + job->status->error_message.get()));
            EXPECT_FALSE(fs::exists(root / "roms/nes/Game.nes"));
        }
        job->cancel();
        // Clears the installed game, so the next row cannot pass on the file of this one.
        fs::remove_all(root / "roms");
    }
    // The log has gathered the lines of all rows, and each search below picks out one that a
    // certain row must have caused.
    const std::string log_text = log();
    EXPECT_NE(log_text.find("WARNING - Transfer of Game broke after 100000 bytes: "),
              std::string::npos);
    // The 0.001 s is the 1 ms wait from SetUp, and 3/3 is the last attempt allowed by its three
    // entries.
    EXPECT_NE(log_text.find("INFO - Reconnecting Game in 0.001 s (attempt 3/3)"),
              std::string::npos);
    // Byte 300000 is the second break of the first row, which is the one that resumes there.
    EXPECT_NE(log_text.find("INFO - Download of Game resumed at byte 300000"), std::string::npos);
    EXPECT_NE(log_text.find("WARNING - Server sent Game from its start: downloading it anew"),
              std::string::npos);
    EXPECT_NE(log_text.find("WARNING - Giving up on Game after 3 reconnection attempts"),
              std::string::npos);
    // 220000 is where the first shortened range ends: resumed at 100000, plus the limit of 120000.
    EXPECT_NE(log_text.find("WARNING - Answer for Game ended at byte 220000 of 400000"),
              std::string::npos);
}

TEST_F(GameDownloadJobTest, AFileChangedBetweenAttemptsIsInstalledAsItsNewVersionOnly) {
    // The file changes after the break: If-Range names the old version, the server answers with
    // the whole new one, and only the new one is installed. Cut past the job's write buffer, the
    // old bytes have reached the disk, and the new version is shorter than the cut.
    struct Case {
        std::size_t old_size;
        std::size_t cut;
        std::size_t new_size;
    };
    // In the first row the new file reaches beyond the cut. In the second it is 300000 bytes long
    // while 600000 old ones have arrived, so merely writing over the start would leave 300000 old
    // bytes at the end.
    const Case cases[] = {{400000, 100000, 350000}, {1000000, 600000, 300000}};
    for (const Case& c : cases) {
        SCOPED_TRACE("cut at " + std::to_string(c.cut));
        const std::string old_version = random_bytes(c.old_size, 21);
        const std::string new_version = random_bytes(c.new_size, 22);
        FlakyFileServer::Options changing =
            flaky(FlakyFileServer::Ranges::honoured, "\"v1\"", "", {c.cut});
        changing.changed = new_version;
        FlakyFileServer files(old_version, changing);
        auto job = std::make_shared<GameDownloadJob>(game("Game", "NES", files.url("/Game.nes")));
        ASSERT_TRUE(job->start_download());
        ASSERT_TRUE(ends(job));
        ASSERT_EQ(job->status->state.load(), DownloadState::completed)
            << job->status->error_message.get();
        // Prints the installed size on failure: a size equal to the cut points to old bytes left
        // behind, a size equal to new_size to wrong contents.
        EXPECT_TRUE(read_file(root / "roms/nes/Game.nes") == new_version)
            << fs::file_size(root / "roms/nes/Game.nes") << " bytes installed";
        // The bytes up to the cut and the whole new file: 100000 + 350000 = 450000 in the first
        // row, 600000 + 300000 = 900000 in the second.
        EXPECT_EQ(files.bytes_sent(), c.cut + c.new_size);
        auto seen = files.requests();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[1].if_range, "\"v1\"");
        // Both figures have to follow the new version; the old size was taken from the first
        // answer.
        EXPECT_EQ(job->status->total_size.load(), static_cast<std::int64_t>(c.new_size));
        EXPECT_EQ(job->status->current_size.load(), static_cast<std::int64_t>(c.new_size));
        job->cancel();
        fs::remove_all(root / "roms");
    }
}

TEST_F(GameDownloadJobTest, TheSizeCheckSizeBindsAnAnswerThatGivesNoLength) {
    const std::string data = random_bytes(300000, 23);
    struct Case {
        std::string label;
        std::size_t announced;  // by the size check; the body itself comes without a length
        DownloadState end;
        std::string in_message;
        std::size_t requests;  // GET requests
    };
    // The messages name /sized/1 and /sized/2, the indexes of their rows, so moving a row means
    // changing its address too.
    const Case cases[] = {
        {"as announced", data.size(), DownloadState::completed, "", 1},
        {"longer than announced", 250000, DownloadState::error,
         "Received 300000 bytes of " + server.url("/sized/1/Game.nes") + ", whose size is 250000",
         1},
        // Nothing to resume from (no validator): the file starts over, then three attempts
        // that bring no byte further, then the job fails.
        {"shorter than announced", 350000, DownloadState::error,
         "Received only 300000 of the 350000 bytes of " + server.url("/sized/2/Game.nes"), 5},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.label);
        // A path for each row keeps the request counts apart, as the server's log runs on through
        // the whole test.
        const std::string path = "/sized/" + std::to_string(i) + "/Game.nes";
        auto body = std::make_shared<const std::string>(data);
        // httplib sends HEAD requests to the handlers registered with Get, so one handler answers
        // both and has to tell them apart by the method.
        server.server.Get(path, [body, announced = c.announced](const httplib::Request& request,
                                                                httplib::Response& response) {
            if (request.method == "HEAD") {
                // Announces a length without having such a body. A HEAD answer consists of headers
                // alone, so the provider has nothing to deliver.
                response.set_content_provider(
                    announced, "application/octet-stream",
                    [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
                return;
            }
            response.set_chunked_content_provider(
                "application/octet-stream", [body](std::size_t offset, httplib::DataSink& sink) {
                    if (offset >= body->size()) {
                        sink.done();
                        return true;
                    }
                    return sink.write(body->data() + offset,
                                      std::min<std::size_t>(65536, body->size() - offset));
                });
        });
        server.publish();
        auto job = job_for("Game", "NES", path);
        job->get_game_size_async();
        // The announced size must be in place before the start, because the transfer is to be
        // measured against it.
        ASSERT_TRUE(job->wait_for_size(30.0));
        EXPECT_EQ(job->status->total_size.load(), static_cast<std::int64_t>(c.announced));
        ASSERT_TRUE(job->start_download());
        ASSERT_TRUE(ends(job));
        ASSERT_EQ(job->status->state.load(), c.end) << job->status->error_message.get();
        // The total keeps the announced value to the end, even in the rows where 300000 bytes
        // arrive instead.
        EXPECT_EQ(job->status->total_size.load(), static_cast<std::int64_t>(c.announced));
        std::size_t gets = 0;
        // The list also holds the HEAD of the size check, so just the GETs are counted, one for
        // every true comparison.
        for (const auto& seen : server.requests_to(path)) gets += seen.method == "GET";
        EXPECT_EQ(gets, c.requests);
        if (c.end == DownloadState::completed) {
            EXPECT_EQ(job->status->progress.load(), 100.0);
            EXPECT_TRUE(read_file(root / "roms/nes/Game.nes") == data);
        } else {
            // Compared in full, since the message has to give the received and the announced size
            // the right way round.
            EXPECT_EQ(job->status->error_message.get(), c.in_message);
            EXPECT_TRUE(logged("ERROR - Download failed: " + c.in_message + "\n"));
            EXPECT_FALSE(fs::exists(root / "roms/nes/Game.nes"));
        }
        job->cancel();
        fs::remove_all(root / "roms");
    }
}

TEST_F(GameDownloadJobTest, ASizeCheckAnsweringLateLeavesTheTransfersSizeAlone) {
    auto data = std::make_shared<const std::string>(random_bytes(300000, 24));
    // Separate gates let the size check and the transfer be released one after the other, in the
    // order the test needs.
    auto head_gate = new_gate();
    auto body_gate = new_gate();
    server.server.Get(
        "/files/Game.nes",
        [data, head_gate, body_gate](const httplib::Request& request, httplib::Response& response) {
            if (request.method == "HEAD") {
                head_gate->wait();
                // What the file measured before it changed.
                response.set_content_provider(
                    123, "application/octet-stream",
                    [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
                return;
            }
            response.set_content_provider(
                data->size(), "application/octet-stream",
                [data, body_gate](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    // Holds the body after its first piece, which the cut below ends at exactly
                    // 100000, so the job is in mid-transfer when the late size arrives.
                    if (offset == 100000) {
                        body_gate->wait();
                    }
                    const std::size_t end =
                        offset < 100000 ? 100000 : std::min(data->size(), offset + 65536);
                    return sink.write(data->data() + offset, end - offset);
                });
        });
    server.publish();
    auto job = job_for("Game", "NES", "/files/Game.nes");
    job->get_game_size_async();
    // The check is under way at the server before the transfer starts, so its answer is certain to
    // come second.
    ASSERT_TRUE(eventually([&] { return head_gate->was_reached(); }));
    ASSERT_TRUE(job->start_download());
    ASSERT_TRUE(eventually([&] { return job->status->current_size.load() == 100000; }));
    // Taken from the GET's own Content-Length while the size check is still waiting.
    EXPECT_EQ(job->status->total_size.load(), 300000);

    head_gate->open();
    ASSERT_TRUE(job->wait_for_size(30.0));
    // The check has now ended with 123. Had it written that over the total, 100000 bytes would
    // already exceed the size of the file.
    EXPECT_EQ(job->status->total_size.load(), 300000);
    body_gate->open();
    ASSERT_TRUE(ends(job));
    ASSERT_EQ(job->status->state.load(), DownloadState::completed)
        << job->status->error_message.get();
    EXPECT_EQ(job->status->total_size.load(), 300000);
    EXPECT_TRUE(read_file(root / "roms/nes/Game.nes") == *data);
}

TEST_F(GameDownloadJobTest, ACompressingServerSendsTheGameAsItIsStored) {
    // Text compresses well, and the server compresses text for a client that accepts it.
    std::string data;
    // Stops with the line that reaches 300000 bytes, which may go beyond it. The expected size is
    // therefore taken from the data.
    for (int line = 0; data.size() < 300000; ++line) data += "line " + std::to_string(line) + "\n";
    server.server.Get("/files/Game.nes",
                      [data](const httplib::Request&, httplib::Response& response) {
                          response.set_content(data, "text/plain");
                      });
    server.publish();
    const auto size = static_cast<std::int64_t>(data.size());
    auto job = job_for("Game", "NES", "/files/Game.nes");
    job->get_game_size_async();
    ASSERT_TRUE(job->wait_for_size(30.0));
    // A compressed answer would announce fewer bytes here, and the download would then be held to
    // a wrong size.
    EXPECT_EQ(job->status->total_size.load(), size);
    ASSERT_TRUE(job->start_download());
    ASSERT_TRUE(ends(job));
    ASSERT_EQ(job->status->state.load(), DownloadState::completed)
        << job->status->error_message.get();
    EXPECT_EQ(job->status->total_size.load(), size);
    EXPECT_EQ(job->status->current_size.load(), size);
    EXPECT_TRUE(read_file(root / "roms/nes/Game.nes") == data);
    auto seen = server.requests_to("/files/Game.nes");
    // One HEAD from the size check and one GET from the transfer. Both must refuse compression, or
    // the two sizes could disagree.
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& request : seen) {
        auto asked = request.headers.find("Accept-Encoding");
        ASSERT_NE(asked, request.headers.end()) << request.method;
        EXPECT_EQ(asked->second, "identity") << request.method;
    }
}

TEST_F(GameDownloadJobTest, ReconnectionWaitShowsTheAttemptAndEndsAtOnceOnCancel) {
    // Long waits: the job sits in its first one until the test acts.
    GameDownloadJob::timeouts.retry_waits = {1h, 1h, 1h};
    const std::string data = random_bytes(300000, 13);
    FlakyFileServer files(data, flaky(FlakyFileServer::Ranges::honoured, "\"v1\"", "", {100000}));
    auto job = std::make_shared<GameDownloadJob>(game("Game", "NES", files.url("/Game.nes")));
    ASSERT_TRUE(job->start_download());
    // The attempt is set while the job waits to reconnect, so this is the sign that the connection
    // broke and the wait is on.
    ASSERT_TRUE(eventually([&] { return job->status->retry_attempt.load() == 1; }));
    EXPECT_EQ(job->status->state.load(), DownloadState::downloading);
    // Pausing during the wait adds a second reason to stand still, and the cancel has to get
    // through both.
    job->pause();
    EXPECT_TRUE(job->status->is_paused.load());
    job->cancel();  // returns once the worker has left its wait
    EXPECT_EQ(job->status->state.load(), DownloadState::cancelled);
    EXPECT_FALSE(job->is_worker_running());
    EXPECT_FALSE(fs::exists(job->job_folder()));
    // Just the first request was made: the cancel ended the wait without a last try at the server.
    EXPECT_EQ(files.requests().size(), 1u);
    EXPECT_TRUE(logged("INFO - Reconnecting Game in 3600 s (attempt 1/3)"));
}

TEST_F(GameDownloadJobTest, PauseLongerThanTheServersIdleLimitResumesWithARange) {
    // Far more than the server's 64 KiB send buffer and the client's receive buffer are meant to
    // take in, so with the job paused the server soon cannot send and its idle limit begins to
    // run.
    const std::string data = random_bytes(16 << 20, 14);
    FlakyFileServer::Options options;
    options.idle_limit = 200ms;
    FlakyFileServer files(data, options);
    auto job = std::make_shared<GameDownloadJob>(game("Game", "NES", files.url("/Game.nes")));
    job->pause();  // nothing happens before the start
    ASSERT_TRUE(job->start_download());
    // Follows the start at once, so the pause can take hold before much of the file has been read.
    job->pause();
    ASSERT_TRUE(eventually([&] { return files.idle_closes() == 1; }));
    EXPECT_EQ(job->status->state.load(), DownloadState::downloading);
    job->resume();
    ASSERT_TRUE(ends(job));
    ASSERT_EQ(job->status->state.load(), DownloadState::completed)
        << job->status->error_message.get();
    EXPECT_TRUE(read_file(root / "roms/nes/Game.nes") == data);
    // What the server had handed over before it closed is still read after the resume, and the
    // Range begins behind it. The two answers together make up the file exactly once.
    EXPECT_EQ(files.bytes_sent(), data.size()) << "no byte twice";
    auto seen = files.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].if_range, "\"v1\"");
    EXPECT_TRUE(logged("INFO - Connection of Game closed while paused; reconnecting"));
    // A connection lost to a pause is not a failed transfer, so it is renewed without the wait and
    // the attempt that a break would cost.
    EXPECT_FALSE(logged("Reconnecting Game in"));
}

TEST_F(GameDownloadJobTest, PostProcessingFailureIsTheJobsError) {
    serve("/files/Game.gb", {"rom"});
    auto job = job_for("Game", "GB", "/files/Game.gb");  // no folder for GB in systems.json
    ASSERT_TRUE(job->start_download());
    ASSERT_TRUE(ends(job));
    // The transfer itself succeeds here; the failure comes from the installation and has to end
    // the job in the same way, folder removed.
    EXPECT_EQ(job->status->state.load(), DownloadState::error);
    EXPECT_NE(job->status->error_message.get().find("GB"), std::string::npos);
    EXPECT_FALSE(fs::exists(job->download_path));
}

TEST_F(GameDownloadJobTest, NamesThatCannotMakeAFolderOfTheirOwnFailBeforeAnythingIsWritten) {
    // Files that a wrong folder would put at risk: "." would name the download folder itself and
    // ".." the one above it, and cleaning up after such a job would take them along.
    write_file(Config::DOWNLOAD_DIR / "other/keep.txt", "another job's file");
    write_file(Config::BASE_DIR / "keep.txt", "the program's file");
    serve("/files/Game.nes", {"rom"});
    struct Case {
        std::string name;
        std::string url;
    };
    // Some names become harmful through cleaning: "?:*" turns into nothing and ".:." into "..".
    // The addresses do the same through decoding: "%2E%2E" becomes "..", and "Game.nes%2F" ends in
    // a slash and leaves an empty file name.
    const Case cases[] = {
        {"", server.url("/files/Game.nes")},
        {".", server.url("/files/Game.nes")},
        {"..", server.url("/files/Game.nes")},
        {"...", server.url("/files/Game.nes")},
        {" . ", server.url("/files/Game.nes")},
        {"  ", server.url("/files/Game.nes")},
        {"?:*", server.url("/files/Game.nes")},
        {".:.", server.url("/files/Game.nes")},
        {"Game", server.url("/files/")},
        {"Game", server.url("/files/.")},
        {"Game", server.url("/files/..")},
        {"Game", server.url("/files/%2E%2E")},
        {"Game", server.url("/files/Game.nes%2F")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("name \"" + c.name + "\", " + c.url);
        auto job = std::make_shared<GameDownloadJob>(game(c.name, "NES", c.url));
        // Refused in the call itself, so no worker is started and the error can be read without
        // waiting.
        EXPECT_FALSE(job->start_download());
        EXPECT_EQ(job->status->state.load(), DownloadState::error);
        EXPECT_FALSE(job->status->error_message.get().empty());
        EXPECT_FALSE(job->is_worker_running());
        // Cancelling a refused job must not delete a folder either, since it never got one of its
        // own.
        job->cancel();
        EXPECT_EQ(read_file(Config::DOWNLOAD_DIR / "other/keep.txt"), "another job's file");
        EXPECT_EQ(read_file(Config::BASE_DIR / "keep.txt"), "the program's file");
        EXPECT_FALSE(fs::exists(Config::DOWNLOAD_DIR / "Game"));
    }
    // Several rows have a valid address and just a bad name, so this shows that the names are
    // checked before any request.
    EXPECT_TRUE(server.requests_to("/files/Game.nes").empty());
}

TEST_F(GameDownloadJobTest, StartRefusalsAndEmptyAddress) {
    auto empty = std::make_shared<GameDownloadJob>(game("Game", "NES", ""));
    EXPECT_FALSE(empty->start_download());
    EXPECT_EQ(empty->status->state.load(), DownloadState::error);
    EXPECT_EQ(empty->status->error_message.get(), "Could not retrieve download URL");
    EXPECT_TRUE(logged("ERROR - Could not retrieve download URL\n"));

    auto gate = new_gate();
    serve("/files/Game.nes", {random_bytes(300000), true, 100000, std::string::npos, gate});
    auto job = job_for("Game", "NES", "/files/Game.nes");
    ASSERT_TRUE(job->start_download());
    // The refusal must not disturb the running transfer, which is seen through to its end below.
    EXPECT_FALSE(job->start_download());
    EXPECT_TRUE(logged("WARNING - Download already in progress\n"));
    // Pause and resume only act on a downloading job.
    empty->pause();
    EXPECT_FALSE(empty->status->is_paused.load());
    // The job is downloading but not paused, so there is nothing to resume and no line may be
    // logged.
    job->resume();
    EXPECT_FALSE(job->status->is_paused.load());
    EXPECT_FALSE(logged("Download resumed"));
    gate->open();
    ASSERT_TRUE(ends(job));
}

// ---------------------------------------------------------------------------------------------
// Registry, size check, disk space

TEST_F(GameDownloadJobTest, SizeCheck) {
    const std::string data = random_bytes(123457);
    serve("/files/Game.nes", {data});
    // No check has been started for this job, so there is no result to wait for and the answer is
    // false.
    auto unchecked = job_for("Game", "NES", "/files/Game.nes");
    EXPECT_FALSE(unchecked->wait_for_size(10.0));

    // The job's address holds an escaped blank and a query. The server sees "Game .nes", and the
    // same name without the query has to end up in filename.
    auto sized = job_for("Game", "NES", "/files/Game%20.nes?x=1");
    serve("/files/Game .nes", {data});
    sized->get_game_size_async();
    EXPECT_TRUE(sized->wait_for_size(30.0));
    EXPECT_TRUE(sized->size_check_complete.load());
    EXPECT_EQ(sized->status->total_size.load(), 123457);
    EXPECT_EQ(sized->filename.get(), "Game .nes");
    ASSERT_EQ(server.requests_to("/files/Game .nes").size(), 1u);
    // The size comes from the headers of a single HEAD request; no body is fetched for it.
    EXPECT_EQ(server.requests_to("/files/Game .nes")[0].method, "HEAD");

    auto missing = job_for("Game", "NES", "/missing");
    missing->get_game_size_async();
    // The wait ends with false although the check has finished, so false alone does not tell a
    // failure from a time-out. The error text does.
    EXPECT_FALSE(missing->wait_for_size());
    EXPECT_EQ(missing->get_size_check_error(), "HTTP error: 404");

    auto no_url = std::make_shared<GameDownloadJob>(game("Game", "NES", ""));
    no_url->get_game_size_async();
    EXPECT_FALSE(no_url->wait_for_size());
    EXPECT_EQ(no_url->get_size_check_error(), "Could not get download URL");

    auto refused = std::make_shared<GameDownloadJob>(game("Game", "NES", refused_url("/g")));
    refused->get_game_size_async();
    EXPECT_FALSE(refused->wait_for_size());
    // The wording of a refused connection comes from the HTTP client, so the test asks just that
    // the log and the job give the same text.
    EXPECT_TRUE(logged("ERROR - Error getting game size: " + *refused->get_size_check_error()));
}

TEST_F(GameDownloadJobTest, SlowSizeCheckTimesOutAndShutdownAbortsIt) {
    auto gate = new_gate();
    server.server.Get("/slow", [gate](const httplib::Request&, httplib::Response& response) {
        gate->wait();
        response.set_content("x", "text/plain");
    });
    auto job = job_for("Game", "NES", "/slow");
    job->get_game_size_async();
    ASSERT_TRUE(eventually([&] { return gate->was_reached(); }));
    // Giving up the wait does not end the check, which goes on and can still be waited for later.
    EXPECT_FALSE(job->wait_for_size(0.05));  // the answer is still held back
    EXPECT_FALSE(job->size_check_complete.load());
    // Called while the first check runs, this must not start another; the server's count stays at
    // one.
    job->get_game_size_async();  // one check at a time
    EXPECT_EQ(server.requests_to("/slow").size(), 1u);

    // Exit does not wait for the server's answer (the default 10 s time-out) to end the check.
    GameDownloadJob::shutdown_all();
    // The aborted check counts as complete, so a caller waiting for the size is not left hanging.
    EXPECT_TRUE(job->size_check_complete.load());
    EXPECT_FALSE(job->wait_for_size());
    // An abort at exit is intended and is therefore not logged as an error of the check.
    EXPECT_FALSE(logged("Error getting game size"));
}

TEST_F(GameDownloadJobTest, DiskSpaceOfTheProgramsFolder) {
    auto [total, free] = GameDownloadJob::get_disk_space();
    EXPECT_GT(total, 0);
    // Zero is allowed, because a full disk is a valid answer.
    EXPECT_GE(free, 0);
    EXPECT_LE(free, total);
    // A folder that does not exist makes the query fail. That gives a pair of zeros and a log
    // line, not an exception, and TearDown loads the real setting again.
    Config::BASE_DIR = root / "nowhere";
    EXPECT_EQ(GameDownloadJob::get_disk_space(), (std::pair<std::int64_t, std::int64_t>{0, 0}));
    EXPECT_TRUE(logged("ERROR - Error getting disk space: "));
}

}  // namespace
