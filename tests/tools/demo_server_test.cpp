// The demo content server as the demo uses it: its own process on a free port, asked by the
// program's HTTP client, download jobs (real 7z and chdman) and cover scraper.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/config.h"
#include "base/logger.h"
#include "catalog/catalog_builder.h"
#include "catalog/database.h"
#include "demo_server_process.h"
#include "jobs/game_download_job.h"
#include "net/http_client.h"
#include "program_folder.h"
#include "test_support.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace test_support;
using namespace std::chrono_literals;

namespace {

const fs::path CONTENT = BUILD_DIR / "demo-content";
const fs::path MANIFEST = SOURCE_DIR / "assets-src" / "catalog" / "demo_catalog.json";

json read_json(const fs::path& file) {
    std::ifstream in(file);
    return json::parse(in);
}

// A path as an address carries it: every byte but letters, digits, "-._~" and "/" escaped.
std::string address_path(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

TEST(DemoServerTest, ServesEveryFileWithItsLengthAndStopsOnSignal) {
    // Throttled, so the paced path delivers every byte too; fast enough to take a moment only.
    DemoServer server({"--throttle", "16000000"});
    std::vector<std::string> paths;
    const json manifest = read_json(MANIFEST);
    for (const auto& file : manifest["served_files"]) paths.push_back(file);
    for (const auto& entry : fs::directory_iterator(CONTENT / "site" / "images"))
        paths.push_back("images/" + entry.path().filename().string());
    ASSERT_GE(paths.size(), 40u);
    {
        HttpSession session;
        for (const auto& path : paths) {
            const std::string url = server.base + "/" + address_path(path);
            const std::string expected = read_file(CONTENT / "site" / path);
            HttpResponse head = session.head(url, {});
            EXPECT_EQ(head.status, 200) << path;
            EXPECT_EQ(head.header("content-length"), std::to_string(expected.size())) << path;
            std::string body;
            HttpResponse get = session.get_text(url, {}, body);
            EXPECT_EQ(get.status, 200) << path;
            EXPECT_TRUE(body == expected) << path << ": " << body.size() << " bytes";
            EXPECT_EQ(get.header("content-type").value_or("").rfind("image/", 0) == 0,
                      path.rfind("images/", 0) == 0)
                << path;
        }
        for (const char* outside : {"/games/Nothing.zip", "/games/%2E%2E/cover_service/index.json",
                                    "/cover_service/index.json"}) {
            std::string body;
            EXPECT_EQ(session.get_text(server.base + outside, {}, body).status, 404) << outside;
        }
    }
    EXPECT_EQ(server.stop(), 0);
    const std::string log = server.log();
    EXPECT_NE(log.find("HEAD /games/Tuff (World) (Homebrew).zip\n"), std::string::npos) << log;
    EXPECT_NE(log.find("GET /images/µCity (World) (Homebrew).png\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Stopping on SIGTERM\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Stopped\n"), std::string::npos) << log;
}

// A resume asks for the rest of a game under the validator its first answer gave; under any other
// one, the whole file comes back, as a server whose file changed would send it.
TEST(DemoServerTest, ResumesARangeOnlyUnderTheFilesOwnValidator) {
    DemoServer server;
    const std::string path = "games/Tuff (World) (Homebrew).zip";
    const std::string url = server.base + "/" + address_path(path);
    const std::string whole = read_file(CONTENT / "site" / path);
    HttpSession session;
    const HttpResponse head = session.head(url, {});
    const std::string etag = head.header("etag").value_or("");
    const std::string modified = head.header("last-modified").value_or("");
    ASSERT_TRUE(etag.size() > 2 && etag.front() == '"' && etag.back() == '"') << etag;
    ASSERT_NE(modified.find(" GMT"), std::string::npos) << modified;

    struct Case {
        std::string if_range;
        long status;
        std::size_t from;
    };
    for (const Case& c : {Case{etag, 206, 100000}, Case{modified, 206, 100000},
                          Case{"\"another-file\"", 200, 0}, Case{"", 206, 100000}}) {
        HttpRequest request;
        request.headers = {{"Range", "bytes=100000-"}};
        if (!c.if_range.empty()) request.headers.emplace_back("If-Range", c.if_range);
        std::string body;
        const HttpResponse get = session.get_text(url, request, body);
        EXPECT_EQ(get.status, c.status) << c.if_range;
        EXPECT_TRUE(body == whole.substr(c.from)) << c.if_range << ": " << body.size() << " bytes";
    }
    EXPECT_EQ(server.stop(), 0);
    EXPECT_NE(server.log().find("GET /games/Tuff (World) (Homebrew).zip range=bytes=100000- "
                                "if-range=" +
                                etag + "\n"),
              std::string::npos)
        << server.log();
}

// Every game the demo catalog links at the server, from the catalog built for the server's address
// through the whole download job: size check, transfer, extraction and conversion, cover.
class DemoGamesTest : public ::testing::Test {
  protected:
    void SetUp() override { Config::SCRAPER_API_BASE_URL = server.base; }
    void TearDown() override {
        GameDownloadJob::shutdown_all();
        load_build_config();
    }

    static bool ends(const std::shared_ptr<GameDownloadJob>& job) {
        auto deadline = std::chrono::steady_clock::now() + 120s;
        for (;;) {
            auto state = job->status->state.load();
            if ((state == DownloadState::completed || state == DownloadState::error) &&
                !job->is_worker_running())
                return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
    }

    ProgramFolder root{{.tools = {"7z", "chdman"}}};
    DemoServer server;
};

TEST_F(DemoGamesTest, EveryServedGameInstallsWithTheCoverTheDemoPromises) {
    const json manifest = read_json(MANIFEST);
    build_catalog(manifest, root / "catalog.db", {{{"TILVANE_DEMO_CONTENT_URL", server.base}}});
    std::int64_t demo_source = 0;
    for (const auto& source : manifest["sources"]) {
        if (source["source_name"] == "Demo Server") demo_source = source["id"];
    }
    Database catalog(root / "catalog.db");
    auto [total, games] = catalog.get_games("ALL", demo_source);
    ASSERT_EQ(static_cast<std::size_t>(total), manifest["served_files"].size());

    std::map<std::string, json> service;  // what the cover service knows, by game name
    const json index = read_json(CONTENT / "cover_service" / "index.json");
    for (const auto& entry : index["games"]) service[entry["name"].get<std::string>()] = entry;
    const json& demo = manifest["demo_content"];

    // Four at a time, as the program runs them.
    std::vector<std::shared_ptr<GameDownloadJob>> jobs;
    for (std::size_t first = 0; first < games.size(); first += 4) {
        std::vector<std::shared_ptr<GameDownloadJob>> batch;
        for (std::size_t i = first; i < std::min(games.size(), first + 4); ++i) {
            auto job = std::make_shared<GameDownloadJob>(games[i]);
            job->get_game_size_async();
            ASSERT_TRUE(job->wait_for_size(60)) << job->game_prop.name;
            ASSERT_TRUE(job->start_download());
            batch.push_back(job);
        }
        for (auto& job : batch) ASSERT_TRUE(ends(job)) << job->game_prop.name;
        jobs.insert(jobs.end(), batch.begin(), batch.end());
    }

    for (const auto& job : jobs) {
        const GameProp& game = job->game_prop;
        // The site path of the game's file, e.g. "games/Tuff (World) (Homebrew).zip".
        const std::string served = percent_decoded(game.game_url.substr(server.base.size() + 1));
        SCOPED_TRACE(served);
        // The size check saw the file's length, and so did the transfer.
        const auto size = static_cast<std::int64_t>(fs::file_size(CONTENT / "site" / served));
        EXPECT_EQ(job->status->total_size.load(), size);
        EXPECT_EQ(job->status->current_size.load(), size);

        auto listed = [&](const char* list) {
            for (const auto& file : demo[list]) {
                if (file == served) return true;
            }
            return false;
        };
        if (listed("broken_files")) {
            EXPECT_EQ(job->status->state.load(), DownloadState::error);
            EXPECT_EQ(job->status->error_message.get().rfind("Failed to extract ", 0), 0u)
                << job->status->error_message.get();
            continue;
        }
        ASSERT_EQ(job->status->state.load(), DownloadState::completed)
            << job->status->error_message.get();

        const fs::path system = root / "roms" / Config::SYSTEMS_MAPPING.at(game.platform_id);
        const std::string stem = fs::path(served).stem().string();
        std::vector<std::string> installed;
        for (const auto& entry : fs::directory_iterator(system)) {
            if (entry.path().stem() == stem) installed.push_back(entry.path().extension().string());
        }
        ASSERT_EQ(installed.size(), 1u);
        // Discs become CHD images; archives of a platform that is not extracted stay as they are;
        // everything else arrives unpacked.
        if (game.platform_id == "PS") {
            EXPECT_EQ(installed[0], ".chd");
        } else if (!game.isExtractable || fs::path(served).extension() != ".zip") {
            EXPECT_EQ(installed[0], fs::path(served).extension().string());
        } else {
            EXPECT_NE(installed[0], ".zip");
        }

        const std::string cover = read_file(system / "images" / (stem + ".png"));
        if (listed("covers_unknown")) {
            const std::string picture = game.image_url.substr(server.base.size() + 1);
            EXPECT_TRUE(cover == read_file(CONTENT / "site" / percent_decoded(picture)));
        } else {
            const json& known = service.at(game.name);
            EXPECT_TRUE(cover == read_file(CONTENT / known["media"]["box-2D"].get<std::string>()));
            if (listed("covers_by_hash_only")) {
                EXPECT_NE(server.log().find("md5=" + known["md5"].get<std::string>()),
                          std::string::npos);
            }
        }
    }
    // The credentials reach the stand-in, but never its log.
    EXPECT_EQ(server.log().find("placeholder"), std::string::npos);
}

}  // namespace
