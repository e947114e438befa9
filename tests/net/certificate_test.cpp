// Certificate checks on every road into the network: a TLS server whose certificate no known
// authority signed is refused by the download job, its size check, the picture cache, the texture
// fetch and the cover service before any request reaches it; trusting its authority lets the same
// roads through, and a trusted certificate for another name is refused again.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "base/config.h"
#include "base/logger.h"
#include "covers/cover_service.h"
#include "covers/image_cache.h"
#include "jobs/game_download_job.h"
#include "net/http_client.h"
#include "net/local_http_server.h"
#include "program_folder.h"
#include "test_support.h"
#include "ui/texture_manager.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace test_support;
using namespace std::chrono_literals;

namespace {

// What each road made of one server.
struct Outcomes {
    // Only a starting value; run_all overwrites it once the worker has ended.
    DownloadState job_state = DownloadState::queued;
    std::string job_error;
    std::string installed;
    std::int64_t size = 0;
    // Empty when the size check reported no error.
    std::optional<std::string> size_error;
    std::optional<fs::path> picture;
    std::optional<fs::path> fetched_texture;
    std::string cover_service;  // scrape_rom's answer with the service on the server
    std::string media_only;     // ... with only the media on the server
    std::string cover_bytes;    // of the media-only run
};

// Each test sets which authority is trusted, sends run_all against one server and judges the
// Outcomes it returns. The trust setting and the Config values are static, so they outlive the
// fixture and TearDown has to undo them.
class Certificates : public ::testing::Test {
  protected:
    void SetUp() override {
        Config::SYSTEMS_MAPPING = {{"NES", "nes"}};
        Config::SYSTEMS_OS = "stock";
        use_cover_account();
        CoverService::_reopen_service();
        for (auto* server : {&self_signed, &wrong_name}) add_routes(server->server, server->base());
        // The plain server answers the service's query over HTTP but names the self-signed server
        // as the home of the cover. A run against it therefore meets TLS only when the picture
        // itself is fetched.
        add_routes(plain.server, self_signed.base());
    }

    void TearDown() override {
        // Left set, this would let later tests in the same process trust the authority of this
        // one.
        HttpSession::trusted_ca_file.clear();
        GameDownloadJob::shutdown_all();
        CoverService::_reopen_service();
        load_build_config();
    }

    // The service's answer points at media_base for the cover.
    void add_routes(httplib::Server& server, const std::string& media_base) {
        // The handlers read game, picture and cover through this, from the server's threads. Those
        // strings are declared before the servers, so they are destroyed after them.
        server.Get("/game.nes", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(game, "application/octet-stream");
        });
        server.Get("/picture.png", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(picture, "image/png");
        });
        server.Get("/media.png", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(cover, "image/png");
        });
        // media_base is captured by value, because the handler runs long after add_routes has
        // returned and must not depend on the caller's string.
        server.Get("/api2/jeuInfos.php", [media_base](const httplib::Request&,
                                                      httplib::Response& response) {
            // The innermost extra pair of braces makes medias a list with one object in it, giving
            // {"response":{"jeu":{"medias":[{"type":"box-2D","url":"..."}]}}}.
            json answer = {
                {"response",
                 {{"jeu",
                   {{"medias",
                     {{{"type", "box-2D"}, {"url", media_base + "/media.png?id=1"}}}}}}}}};
            response.set_content(answer.dump(), "application/json");
        });
    }

    // Every road against base; fs state is cleared first so each run starts alike.
    Outcomes run_all(const std::string& base) {
        for (const char* folder : {"roms", "cache", "covers"}) fs::remove_all(root / folder);
        Outcomes out;

        GameRecord record = {.name = "Game",
                             .platform_id = "NES",
                             .game_url = base + "/game.nes",
                             .source_name = "Src",
                             .canBeRenamed = true};
        auto job = std::make_shared<GameDownloadJob>(record);
        job->get_game_size_async();
        job->wait_for_size(30);
        // Read before the download starts, so the figure can only come from the size check.
        out.size = job->status->total_size.load();
        out.size_error = job->get_size_check_error();
        EXPECT_TRUE(job->start_download());
        // Waits for a final state and for the worker to have ended. The state alone is not enough,
        // as the worker may still be running when it is set, and the error text and the installed
        // file are read next.
        EXPECT_TRUE(eventually([&] {
            auto state = job->status->state.load();
            return (state == DownloadState::completed || state == DownloadState::error) &&
                   !job->is_worker_running();
        }));
        out.job_state = job->status->state.load();
        out.job_error = job->status->error_message.get();
        // SetUp maps NES to the folder nes, and the file is looked for under the name in the
        // address, game.nes. After a refusal the expected content is the empty string.
        out.installed = read_file(root / "roms/nes/game.nes");
        job->cancel();

        ImageFetchOptions no_waits;
        // Returns at once, so pauses between attempts cost the test no time.
        no_waits.sleep = [](std::chrono::seconds) { return true; };
        out.picture = ImageCache::download_image(base + "/picture.png", no_waits);
        // Empties the cache so that the texture fetch below has to go to the server and cannot be
        // served by the picture just stored. The ?texture suffix also makes its address a
        // different one.
        fs::remove_all(root / "cache");

        {
            TextureManager textures(nullptr);  // no texture is made: only the fetch runs
            // The first request for a texture returns null while the fetch goes on in the
            // background; wait_for_fetch must return before the cached path is read.
            EXPECT_EQ(textures.get_texture(base + "/picture.png?texture"), nullptr);
            EXPECT_TRUE(textures.wait_for_fetch(60s));
            out.fetched_texture = textures.cached_image_path();
            textures.cleanup();
        }

        Config::SCRAPER_API_BASE_URL = base;
        out.cover_service = CoverService().scrape_rom(std::nullopt, "Service.nes", "NES");
        // Same call with the service on the plain server. The ROM is named Media instead of
        // Service, so a cover left by the run above cannot be taken for this one's.
        Config::SCRAPER_API_BASE_URL = plain.base();
        out.media_only = CoverService().scrape_rom(std::nullopt, "Media.nes", "NES");
        out.cover_bytes = read_file(root / "covers/nes/Media.png");
        return out;
    }

    // Takes the server as well as the outcomes, because the proof that nothing was sent lies in
    // the server's own list of requests.
    void expect_refused(const Outcomes& out, const BasicLocalServer<httplib::SSLServer>& server) {
        EXPECT_EQ(out.job_state, DownloadState::error);
        EXPECT_NE(out.job_error.find("certificate"), std::string::npos) << out.job_error;
        EXPECT_EQ(out.installed, "");
        EXPECT_EQ(out.size, 0);
        // An ASSERT, because the next line dereferences the value. It leaves only this helper, not
        // the test that called it.
        ASSERT_TRUE(out.size_error.has_value());
        EXPECT_NE(out.size_error->find("certificate"), std::string::npos) << *out.size_error;
        EXPECT_EQ(out.picture, Config::DEFAULT_IMAGE_PATH);
        EXPECT_EQ(out.fetched_texture, Config::DEFAULT_IMAGE_PATH);
        // This answer does not mean that a cover was fetched: after a refusal the cover file holds
        // the default picture, as the byte comparison below shows.
        EXPECT_EQ(out.cover_service, "Successfully scraped from cache");
        EXPECT_EQ(out.media_only, "Successfully scraped from cache");
        EXPECT_EQ(out.cover_bytes, read_file(Config::DEFAULT_IMAGE_PATH));
        // The handshake failed, so no request (and no credential) ever reached the server.
        EXPECT_TRUE(server.requests().empty());
        const std::string log = read_file(root / "log.txt");
        EXPECT_NE(log.find("WARNING - Somthing went wrong while scraping from scrapper: "),
                  std::string::npos);
        EXPECT_NE(log.find("certificate"), std::string::npos);
    }

    ProgramFolder root{{.covers = "covers/{SYSTEM}/{IMAGE_NAME}.png"}};
    TempDir keys;
    const std::string game = std::string(50000, 'g');
    const std::string picture = make_png(40, 50, 60);
    const std::string cover = make_png(200, 10, 10);
    // Issued for the address the tests connect to, so when this certificate is refused the cause
    // is its unknown authority and not its name. The other certificate names a host that never
    // matches.
    const TestCertificate right = make_certificate(keys / "right", "IP:127.0.0.1");
    const TestCertificate other = make_certificate(keys / "other", "DNS:elsewhere.invalid");
    // Members are built in the order they are declared, so the key folder and the certificates
    // have to stand above the servers that load them.
    LocalHttpsServer self_signed{right.certificate.c_str(), right.key.c_str()};
    LocalHttpsServer wrong_name{other.certificate.c_str(), other.key.c_str()};
    LocalHttpServer plain;
};

TEST_F(Certificates, AServerNoKnownAuthorityVouchesForIsRefusedOnEveryRoad) {
    // No authority has been set, so trusted_ca_file is still empty here.
    expect_refused(run_all(self_signed.base()), self_signed);
}

TEST_F(Certificates, TrustingItsAuthorityLetsTheSameServerThroughButNotUnderAnotherName) {
    // The certificate is self-signed and so is its own authority, which is why the same file
    // serves as the list of trusted ones.
    HttpSession::trusted_ca_file = right.certificate.string();
    Outcomes out = run_all(self_signed.base());
    EXPECT_EQ(out.job_state, DownloadState::completed) << out.job_error;
    // Compared inside EXPECT_TRUE so that a failure does not print 50,000 bytes.
    EXPECT_TRUE(out.installed == game);
    EXPECT_EQ(out.size, static_cast<std::int64_t>(game.size()));
    EXPECT_EQ(out.size_error, std::nullopt);
    ASSERT_TRUE(out.picture.has_value());
    EXPECT_NE(*out.picture, Config::DEFAULT_IMAGE_PATH);
    ASSERT_TRUE(out.fetched_texture.has_value());
    EXPECT_NE(*out.fetched_texture, Config::DEFAULT_IMAGE_PATH);
    EXPECT_EQ(out.cover_service, "Successfully scraped from scrapper");
    EXPECT_EQ(out.media_only, "Successfully scraped from scrapper");
    EXPECT_TRUE(out.cover_bytes == cover);

    // Signed by a trusted authority, but for another host: the name check still refuses it.
    HttpSession::trusted_ca_file = other.certificate.string();
    setup_logger(root / "log.txt");
    // The plain server still names self_signed as the home of the cover, so in this run the
    // media-only road is refused because that authority is no longer the trusted one, while the
    // other roads fail on the name.
    expect_refused(run_all(wrong_name.base()), wrong_name);
}

}  // namespace
