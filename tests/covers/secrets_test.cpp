// The cover service's passwords stay secret through every failure: downloads that fail, a service
// that errs, echoes the request back in broken answers and hands out media addresses carrying the
// credentials that then fail in every way, and last a service that closes itself. Afterwards no
// log line, job error or file the program wrote holds the developer or the user password, plain
// or form-encoded.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "base/config.h"
#include "base/logger.h"
#include "covers/cover_service.h"
#include "jobs/game_download_job.h"
#include "net/http_client.h"
#include "net/local_http_server.h"
#include "program_folder.h"
#include "test_support.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace test_support;
using namespace std::chrono_literals;

namespace {

// Decoded: "XXdev&pw+42"; the service is sent "dev&pw+42".
constexpr const char* ENCODED_DEV_PASSWORD = "K5DGQ222LBMW2Y2IMNZE4RCJHU======";
// The values contain characters such as & and + that form-encoding changes, so the plain and the
// encoded form differ and each has to be searched for.
const std::string DEV_PASSWORD = "XXdev&pw+42";
const std::string SENT_DEV_PASSWORD = "dev&pw+42";
const std::string USER_PASSWORD = "my p@ss!word";

// Points the program at a local server that plays game host, cover service and media host, with
// all waits cut to a millisecond.
class Secrets : public ::testing::Test {
  protected:
    void SetUp() override {
        Config::SYSTEMS_MAPPING = {{"NES", "nes"}};
        Config::SYSTEMS_OS = "knulli";  // the game list is a file the program writes, too
        Config::SCRAPER_API_BASE_URL = server.base();
        use_cover_account({.password = USER_PASSWORD});
        // Assigned after use_cover_account so that this value stands, whatever that helper sets.
        Config::SCRAPER_ENCODED_API_PASSWORD = ENCODED_DEV_PASSWORD;
        // A refusal closes the service for the whole program, so that state is reset here and
        // again in TearDown.
        CoverService::_reopen_service();
        CoverService::busy_retry_wait = 1ms;
        GameDownloadJob::timeouts.retry_waits = {1ms, 1ms, 1ms};

        // The name picks the outcome: a 404, a transfer that breaks off, or a complete small file
        // for every other name.
        server.server.Get(R"(/files/(.+))",
                          [](const httplib::Request& request, httplib::Response& response) {
                              const std::string name = request.matches[1];
                              if (name == "missing.nes") {
                                  response.status = 404;
                                  return;
                              }
                              if (name == "broken.nes") {
                                  // Announces 100000 bytes, sends 4 and returns false, which drops
                                  // the connection, so the client sees a body cut short.
                                  response.set_content_provider(
                                      100000, "application/octet-stream",
                                      [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                          sink.write("half", 4);
                                          return false;
                                      });
                                  return;
                              }
                              response.set_content("game " + name, "application/octet-stream");
                          });
        server.server.Get("/api2/jeuInfos.php",
                          [this](const httplib::Request& request, httplib::Response& response) {
                              lookup(request, response);
                          });
        // The path after /media/ picks the failure. Several answers repeat request.target, whose
        // query holds the credentials, so an error text that quotes the body would expose them. A
        // name without a branch, such as missing_again, gets an answer with no body.
        server.server.Get(
            R"(/media/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
                const std::string how = request.matches[1];
                if (how == "missing") {
                    response.status = 404;
                    response.set_content(request.target, "text/plain");
                } else if (how == "page") {
                    response.set_content("<html>" + request.target + "</html>", "text/html");
                } else if (how == "loop") {
                    // Redirects to the very same address, so the client goes round until it
                    // reaches its own limit.
                    response.set_redirect(request.target);
                } else if (how == "broken") {
                    response.set_content_provider(
                        100000, "image/png", [](std::size_t, std::size_t, httplib::DataSink& sink) {
                            sink.write("\x89PNG", 4);
                            return false;
                        });
                } else if (how == "not_a_picture") {
                    // Labelled as PNG but holding text, so it gets past a type check and fails in
                    // decoding.
                    response.set_content(request.target, "image/png");
                }
            });
    }

    // The jobs are shut down first, before the settings that their workers use are put back.
    void TearDown() override {
        GameDownloadJob::shutdown_all();
        CoverService::_reopen_service();
        CoverService::busy_retry_wait = 2000ms;
        GameDownloadJob::timeouts = {};
        load_build_config();
    }

    // The request's own credentials in a media address, as the real service hands them out.
    std::string media_url(const std::string& base, const httplib::Request& request) const {
        std::string url = base + "?";
        for (const char* name : {"devid", "devpassword", "softname", "ssid", "sspassword"}) {
            // get_param_value returns the decoded value, so it must be encoded again. Otherwise
            // the & in dev&pw+42 would end the parameter early; encoded it is dev%26pw%2B42.
            url += std::string(name) + "=" + form_encode(request.get_param_value(name)) + "&";
        }
        return url + "media=box-2D";
    }

    // The service's answer for each game, chosen by its name.
    void lookup(const httplib::Request& request, httplib::Response& response) {
        // The names compared here end in .zip, while the jobs' own files end in .nes.
        const std::string name = request.get_param_value("romnom");
        auto with_media = [&](const std::string& url) {
            json answer = {
                {"response", {{"jeu", {{"medias", {{{"type", "box-2D"}, {"url", url}}}}}}}}};
            response.set_content(answer.dump(), "application/json");
        };
        // Holds the passwords in both forms: encoded inside the raw target, and plain in the
        // decoded parameters added after it.
        const std::string echoed = request.target +
                                   " devpassword=" + request.get_param_value("devpassword") +
                                   " sspassword=" + request.get_param_value("sspassword");
        if (name == "error_page.zip") {
            response.status = 500;
            response.set_content(echoed, "text/plain");
        } else if (name == "html.zip") {
            response.set_content("<html>" + echoed + "</html>", "text/html");
        } else if (name == "cut_json.zip") {
            // A string that never ends: a JSON reader quotes what it read of it.
            response.set_content("{\"error\": \"" + echoed, "application/json");
        } else if (name == "busy.zip") {
            response.status = 429;
            response.set_content(echoed, "text/plain");
        } else if (name == "refusal.zip") {
            // This status makes the program give up further lookups, so the game that triggers it
            // has to run after all the others.
            response.status = 430;
            response.set_content(echoed, "text/plain");
        } else if (name == "odd_scheme.zip") {
            // The scheme is unknown, so this address fails in the client and never reaches the
            // server.
            with_media(media_url("notascheme://127.0.0.1/media", request));
        } else if (name == "refused_media.zip") {
            with_media(media_url(refused_url("/media"), request));
        } else if (name.starts_with("media_")) {
            // Cuts off the 6 characters of "media_" and the 4 of ".zip". For media_loop.zip, 14
            // long, that leaves 4 characters from position 6: "loop".
            std::string how = name.substr(6, name.size() - 10);
            with_media(media_url(server.url("/media/" + how), request));
        } else {
            response.status = 404;
        }
    }

    std::shared_ptr<GameDownloadJob> start(const std::string& file, const std::string& game_url,
                                           const std::string& image_url = "") {
        GameRecord record = {.name = file,
                             .platform_id = "NES",
                             .game_url = game_url,
                             .image_url = image_url,
                             .source_name = "Src",
                             .canBeRenamed = true};
        auto job = std::make_shared<GameDownloadJob>(record);
        // An EXPECT, because the ASSERT macros return without a value and cannot be used in a
        // function that returns the job.
        EXPECT_TRUE(job->start_download());
        return job;
    }
    // A final state alone is not enough: a worker that is still running could yet write to the log
    // or to files, so the wait also covers its end.
    static void finish(const std::shared_ptr<GameDownloadJob>& job) {
        EXPECT_TRUE(eventually([&] {
            auto state = job->status->state.load();
            return (state == DownloadState::completed || state == DownloadState::error) &&
                   !job->is_worker_running();
        })) << job->game_prop.name;
    }

    ProgramFolder root;
    LocalHttpServer server;
};

TEST_F(Secrets, NoPasswordIsLoggedOrWrittenAfterFailuresOfEveryKind) {
    std::vector<std::shared_ptr<GameDownloadJob>> jobs;
    std::vector<std::string> texts;  // every error text the program produced

    // Transfers that fail, and a size check that fails.
    jobs.push_back(start("missing.nes", server.url("/files/missing.nes")));
    jobs.push_back(start("broken.nes", server.url("/files/broken.nes")));
    jobs.push_back(start("refused.nes", refused_url("/files/refused.nes")));
    // Built directly and not through start, since only the size check is to run; it is not added
    // to jobs and so not counted below.
    auto sized =
        std::make_shared<GameDownloadJob>(GameRecord{.name = "sized",
                                                     .platform_id = "NES",
                                                     .game_url = server.url("/files/missing.nes"),
                                                     .source_name = "Src",
                                                     .canBeRenamed = true});
    sized->get_game_size_async();
    sized->wait_for_size(30);
    // If there was no error, the empty text added here cannot match a password.
    texts.push_back(sized->get_size_check_error().value_or(""));

    // Installed games whose covers fail in every way the service and its media can.
    const std::vector<std::string> covers = {
        "error_page",          "html",          "cut_json",   "busy",       "odd_scheme",
        "refused_media",       "media_missing", "media_page", "media_loop", "media_broken",
        "media_not_a_picture",
    };
    // These game files are served whole, so each job gets as far as its cover and fails only
    // there.
    for (const auto& name : covers)
        jobs.push_back(start(name + ".nes", server.url("/files/" + name + ".nes")));
    // A catalog picture that fails too, for one of them.
    jobs.push_back(
        start("media_missing_again.nes", server.url("/files/x.nes"), refused_url("/picture.png")));
    // All of these must be done before the refusal, or the closed service would skip their lookups
    // and leave failures untested.
    for (auto& job : jobs) finish(job);
    // Last, the service closes itself to the program.
    jobs.push_back(start("refusal.nes", server.url("/files/refusal.nes")));
    finish(jobs.back());

    int completed = 0;
    for (auto& job : jobs) {
        texts.push_back(job->status->error_message.get());
        completed += job->status->state.load() == DownloadState::completed;
    }
    // The 11 covers, the one with the failing catalog picture and the refusal make 13. The first
    // three jobs end in error, while a failed cover leaves its game completed.
    EXPECT_EQ(completed, static_cast<int>(covers.size()) + 2);
    const std::string log = read_file(root / "log.txt");
    texts.push_back(log);
    // Every road was taken: each cover failure was logged, and the service did see passwords.
    const auto lookups = server.requests_to("/api2/jeuInfos.php");
    // Guards lookups[0] below. The two checks after it matter because a search for leaked
    // passwords would prove nothing if they had never been sent.
    ASSERT_GE(lookups.size(), covers.size());
    EXPECT_NE(lookups[0].target.find(form_encode(USER_PASSWORD)), std::string::npos);
    EXPECT_NE(lookups[0].target.find(form_encode(SENT_DEV_PASSWORD)), std::string::npos);
    // The first request plus 30 followed redirects.
    EXPECT_EQ(server.requests_to("/media/loop").size(), 31u);
    std::size_t warnings = 0;
    for (auto at = log.find("Somthing went wrong while scraping from scrapper: ");
         at != std::string::npos;
         at = log.find("Somthing went wrong while scraping from scrapper: ", at + 1))
        ++warnings;
    EXPECT_GE(warnings, covers.size());
    EXPECT_NE(log.find("Cover service refused further lookups (HTTP 430)"), std::string::npos);
    // The mask shows that credentials did reach the logging code and were replaced there, not that
    // they were simply absent.
    EXPECT_NE(log.find("***"), std::string::npos) << "the echoed answer was masked";

    // Walks the whole program folder, so the game list and whatever else was written there is
    // searched along with the log.
    for (const auto& entry : fs::recursive_directory_iterator(root.path())) {
        if (entry.is_regular_file()) texts.push_back(read_file(entry.path()));
    }
    // Three secrets in two forms give six searches through each text. The sent password is looked
    // for separately because it lacks the leading XX, so a search for the longer one would miss
    // it.
    for (const std::string& secret : {DEV_PASSWORD, SENT_DEV_PASSWORD, USER_PASSWORD}) {
        for (const std::string& form : {secret, form_encode(secret)}) {
            for (const std::string& text : texts)
                EXPECT_EQ(text.find(form), std::string::npos) << form << " in:\n" << text;
        }
    }
}

}  // namespace
