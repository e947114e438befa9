// The cover service as it really answers: trimmed answers in the service's own schema (regions
// listed alphabetically, counts as strings, the plain-text "not found", trailing commas), the
// user's limits it reports in every answer, and its refusals, temporary or for the session.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/config.h"
#include "base/logger.h"
#include "covers/cover_service.h"
#include "fake_clock.h"
#include "net/local_http_server.h"
#include "program_folder.h"
#include "test_support.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace test_support;
using namespace std::chrono_literals;

namespace {

const std::string NOT_FOUND_TEXT =
    "Erreur : Jeu non trouv\xc3\xa9"
    "e !  ";

class CoverServiceAnswers : public ::testing::Test {
  protected:
    void SetUp() override {
        Config::SCRAPER_API_BASE_URL = server.base();
        use_cover_account({"", ""});  // no user account, as shipped
        Config::SCRAPER_API_MEDIA_WIDTH = 640;
        Config::SCRAPER_API_MEDIA_HEIGHT = 480;
        Config::SYSTEMS_MAPPING = {{"PS", "psx"}};
        Config::SYSTEMS_OS = "stock";
        CoverService::_reopen_service();
        CoverService::service_clock = &clock;

        server.server.Get("/api2/jeuInfos.php",
                          [this](const httplib::Request& request, httplib::Response& response) {
                              answer(request, response);
                          });
        server.server.Get("/media", [this](const httplib::Request&, httplib::Response& response) {
            InFlight counted(*this);
            response.set_content(make_png(2, 2, 2), "image/png");
        });
    }
    void TearDown() override {
        release_held();
        CoverService::service_clock = nullptr;
        CoverService::_reopen_service();
        load_build_config();
    }

    struct Answer {
        Answer(int status = 200, std::string body = {}, std::string retry_after = {})
            : status(status), body(std::move(body)), retry_after(std::move(retry_after)) {}
        int status;
        std::string body;
        std::string retry_after;  // header, when not empty
    };

    // A trimmed answer of jeuInfos.php: the real members around the media and the user's block.
    static json game_answer(json medias, json ssuser = json::object()) {
        json user = {{"id", "player"},
                     {"niveau", "1"},
                     {"maxthreads", "1"},
                     {"maxdownloadspeed", "128"},
                     {"requeststoday", "12"},
                     {"requestskotoday", "0"},
                     {"maxrequestspermin", "512"},
                     {"maxrequestsperday", "20000"},
                     {"maxrequestskoperday", "2000"},
                     {"favregion", "eu"}};
        user.update(ssuser);
        json game = {{"id", "19897"},
                     {"romid", "208931"},
                     {"notgame", "false"},
                     {"noms", {{{"region", "ss"}, {"text", "Lunar Harbor"}}}},
                     {"systeme", {{"id", "57"}, {"text", "Playstation"}}}};
        if (!medias.is_null()) game["medias"] = std::move(medias);
        return {{"header",
                 {{"APIversion", "2.0"},
                  {"commandRequested", "https://api.screenscraper.fr/api2/jeuInfos.php"},
                  {"success", "true"},
                  {"error", ""}}},
                {"response",
                 {{"serveurs", {{"cpu1", "12"}, {"threadsmin", "3"}, {"nbscrapeurs", "21"}}},
                  {"ssuser", user},
                  {"jeu", game}}}};
    }
    // A media entry as the service lists it; the region goes into the address to tell them apart.
    json media(const std::string& type, const std::string& region) const {
        json entry = {{"type", type},
                      {"parent", "jeu"},
                      {"url", server.url("/media?type=" + type + "&region=" + region)},
                      {"crc", "6a2f7b6c"},
                      {"md5", "8b1c65d3d0a1d0b1c0c1a1e3b5f7e9a1"},
                      {"size", "141259"},
                      {"format", "png"}};
        if (!region.empty()) entry["region"] = region;
        return entry;
    }
    // Box covers in the given regions, listed as the service lists them, among other media.
    json boxes(const std::vector<std::string>& regions) const {
        json medias = json::array({media("ss", ""), media("wheel", "wor")});
        for (const auto& region : regions) medias.push_back(media("box-2D", region));
        medias.push_back(media("box-2D-side", "us"));
        return medias;
    }
    Answer found(json ssuser = json::object()) const {
        return {200, game_answer(boxes({"br", "eu", "jp", "us", "wor"}), std::move(ssuser)).dump()};
    }

    // Serves the scripted answers in order, then `otherwise`; holds lookups while asked to.
    void answer(const httplib::Request& request, httplib::Response& response) {
        InFlight counted(*this);
        Answer next;
        {
            std::unique_lock lock(mutex);
            if (request.has_param("romnom"))
                names_received.push_back(request.get_param_value("romnom"));
            held_wake.wait_for(lock, 60s, [this] { return !hold; });
            next = otherwise;
            if (!script.empty()) {
                next = script.front();
                script.erase(script.begin());
            }
        }
        response.status = next.status;
        if (!next.retry_after.empty()) response.set_header("Retry-After", next.retry_after);
        response.set_content(next.body, "application/json");
    }
    void set_script(std::vector<Answer> answers, Answer then) {
        std::lock_guard lock(mutex);
        script = std::move(answers);
        otherwise = std::move(then);
    }
    void release_held() {
        {
            std::lock_guard lock(mutex);
            hold = false;
        }
        held_wake.notify_all();
    }

    // Counts the requests the server is answering at once.
    struct InFlight {
        explicit InFlight(CoverServiceAnswers& test) : test(test) {
            std::lock_guard lock(test.mutex);
            test.max_in_flight = std::max(test.max_in_flight, ++test.in_flight);
        }
        ~InFlight() {
            std::lock_guard lock(test.mutex);
            --test.in_flight;
        }
        CoverServiceAnswers& test;
    };
    int in_flight_now() {
        std::lock_guard lock(mutex);
        return in_flight;
    }

    std::string scrape(const std::string& file_name, bool with_rom = true) {
        if (with_rom) write_file(dir / "roms/psx" / file_name, "bytes of " + file_name);
        return CoverService().scrape_rom("", file_name, "PS");  // falls back to the default
    }
    std::vector<SeenRequest> lookups() const { return server.requests_to("/api2/jeuInfos.php"); }
    std::vector<SeenRequest> media_requests() const { return server.requests_to("/media"); }
    std::size_t log_count(const std::string& part) const {
        const std::string log = dir.log();
        std::size_t n = 0;
        for (auto at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) ++n;
        return n;
    }

    ProgramFolder dir{{.default_picture = make_png(1, 1, 1)}};
    FakeClock clock;
    std::mutex mutex;
    std::condition_variable held_wake;
    bool hold = false;
    std::vector<Answer> script;
    Answer otherwise{404,
                     "Erreur : Rom/Iso/Dossier non trouv\xc3\xa9"
                     "e !"};
    std::vector<std::string> names_received;
    int in_flight = 0;
    int max_in_flight = 0;
    LocalHttpServer server;  // last: its handlers use the members above
};

TEST_F(CoverServiceAnswers, TheCoverOfTheNamesRegionWinsThenWorldUsEuropeSsJapanThenAny) {
    struct Case {
        std::string file_name;
        std::vector<std::string> listed;  // regions with a box, in the service's order
        std::string chosen;
    };
    const Case cases[] = {
        {"Lunar Harbor (USA).zip", {"br", "eu", "jp", "us", "wor"}, "us"},
        {"Lunar Harbor (Europe) (Rev 1).zip", {"br", "eu", "jp", "us", "wor"}, "eu"},
        {"Lunar Harbor (Japan).zip", {"br", "eu", "jp", "us", "wor"}, "jp"},
        {"Lunar Harbor (France).zip", {"br", "eu", "fr", "jp", "us"}, "fr"},
        {"Lunar Harbor (Germany).zip", {"br", "eu", "jp", "us", "wor"}, "wor"},
        {"Lunar Harbor (World).zip", {"br", "eu", "jp", "us", "wor"}, "wor"},
        {"Lunar Harbor (USA, Europe).zip", {"br", "eu", "jp"}, "eu"},
        {"Lunar Harbor (Japan, USA).zip", {"br", "eu", "jp", "us"}, "jp"},
        {"Lunar Harbor (Brazil) (Disc 1).chd", {"br", "eu", "jp", "us"}, "br"},
        {"Lunar Harbor (Europe) (En,Fr,De).zip", {"br", "de", "fr", "us"}, "us"},
        {"Lunar Harbor (Korea).zip", {"br", "jp", "ss"}, "ss"},
        {"Lunar Harbor.zip", {"br", "eu", "jp", "us"}, "us"},
        {"Lunar Harbor [b].zip", {"br", "eu", "jp"}, "eu"},
        {"Lunar Harbor (Spain).zip", {"br", "jp"}, "jp"},
        {"Lunar Harbor (Italy).zip", {"br", "kr"}, "br"},  // none preferred: the first listed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file_name);
        fs::remove_all(dir / "roms/psx/images");
        set_script({}, {200, game_answer(boxes(c.listed)).dump()});
        const std::size_t before = media_requests().size();
        EXPECT_EQ(scrape(c.file_name, false), "Successfully scraped from scrapper");
        auto media = media_requests();
        ASSERT_EQ(media.size(), before + 1);
        EXPECT_EQ(media.back().target,
                  "/media?type=box-2D&region=" + c.chosen + "&maxwidth=640&maxheight=480");
    }
}

TEST_F(CoverServiceAnswers, AnswerShapesTheServiceSends) {
    const std::string with_trailing_commas =
        R"({"header": {"APIversion": "2.0", "success": "true",},
            "response": {"ssuser": {"id": "player", "maxthreads": "1",},
                         "jeu": {"id": "3", "noms": [{"region": "ss", "text": "Lunar \"Harbor,]\" ,}"},],
                                 "medias": [{"type": "box-2D", "region": "us",
                                             "url": ")" +
        server.url("/media?type=box-2D&region=us") + R"("},
                                           ]}}})";
    struct Case {
        std::string label;
        Answer name_answer;
        std::size_t lookups;  // 2 when the hash lookup followed
        std::string result;
    };
    const Case cases[] = {
        {"found", found(), 1, "Successfully scraped from scrapper"},
        {"trailing commas", {200, with_trailing_commas}, 1, "Successfully scraped from scrapper"},
        {"not-found text with 200", {200, NOT_FOUND_TEXT}, 2, "Successfully scraped from scrapper"},
        {"not-found text with 404",
         {404,
          "Erreur : Rom/Iso/Dossier non trouv\xc3\xa9"
          "e !"},
         2,
         "Successfully scraped from scrapper"},
        {"a game without medias",
         {200, game_answer(nullptr).dump()},
         2,
         "Successfully scraped from scrapper"},
        {"only other media types",
         {200, game_answer(json::array({media("ss", ""), media("wheel", "wor")})).dump()},
         2,
         "Successfully scraped from scrapper"},
        {"a page that is no answer",
         {200, "<html>Maintenance</html>"},
         1,
         "Successfully scraped from cache"},
    };
    const std::string file_name = "Lunar Harbor - Night Run (USA) (Rev 2).zip";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(dir / "roms/psx/images");
        const std::size_t before = lookups().size();
        set_script({c.name_answer}, found());
        EXPECT_EQ(scrape(file_name), c.result);
        auto seen = lookups();
        ASSERT_EQ(seen.size() - before, c.lookups);
        // The name goes out encoded once, as the service documents it, and arrives with blanks.
        EXPECT_TRUE(seen[before].target.starts_with(
            "/api2/jeuInfos.php?romnom=Lunar%20Harbor%20Night%20Run.zip&devid="))
            << seen[before].target;
        if (c.lookups == 2) {
            EXPECT_NE(seen.back().target.find("?md5="), std::string::npos);
        }
    }
    std::lock_guard lock(mutex);
    for (const auto& name : names_received) EXPECT_EQ(name, "Lunar Harbor Night Run.zip");
}

TEST_F(CoverServiceAnswers, NoMoreLookupsAtOnceThanTheUsersThreads) {
    struct Case {
        json maxthreads;
        int at_once;
    };
    const Case cases[] = {{"1", 1}, {2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxthreads.dump());
        CoverService::_reopen_service();
        fs::remove_all(dir / "roms/psx/images");
        set_script({}, found({{"maxthreads", c.maxthreads}}));
        EXPECT_EQ(scrape("First.zip"), "Successfully scraped from scrapper");  // learns the limit
        {
            std::lock_guard lock(mutex);
            hold = true;
            max_in_flight = 0;
        }
        std::vector<std::future<std::string>> jobs;
        for (const char* game : {"One.zip", "Two.zip", "Three.zip"}) {
            write_file(dir / "roms/psx" / game, game);
            jobs.push_back(std::async(std::launch::async, [this, game] {
                return CoverService().scrape_rom("", game, "PS");
            }));
        }
        EXPECT_TRUE(eventually([&] {
            return in_flight_now() == c.at_once &&
                   CoverService::_lookups_waiting() == 3 - c.at_once;
        })) << in_flight_now()
            << " asked, " << CoverService::_lookups_waiting() << " waiting";
        release_held();
        for (auto& job : jobs) EXPECT_EQ(job.get(), "Successfully scraped from scrapper");
        std::lock_guard lock(mutex);
        EXPECT_EQ(max_in_flight, c.at_once);  // lookups and media downloads alike
    }
}

TEST_F(CoverServiceAnswers, AJobCancelledWhileWaitingItsTurnStopsWithoutAsking) {
    set_script({}, found());
    {
        std::lock_guard lock(mutex);
        hold = true;
    }
    write_file(dir / "roms/psx/Held.zip", "held");
    auto held = std::async(std::launch::async,
                           [this] { return CoverService().scrape_rom("", "Held.zip", "PS"); });
    ASSERT_TRUE(eventually([&] { return in_flight_now() == 1; }));

    auto token = std::make_shared<CancelToken>();
    auto waiting = std::async(std::launch::async, [token] {
        return CoverService(token).scrape_rom("", "Waiting.zip", "PS");
    });
    ASSERT_TRUE(eventually([] { return CoverService::_lookups_waiting() == 1; }));
    token->cancel();
    ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);  // while the other is held
    EXPECT_THROW(waiting.get(), CancelledError);
    EXPECT_EQ(CoverService::_lookups_waiting(), 0);
    EXPECT_EQ(lookups().size(), 1u);

    release_held();
    EXPECT_EQ(held.get(), "Successfully scraped from scrapper");
    EXPECT_FALSE(fs::exists(dir / "roms/psx/images/Waiting.png"));
}

TEST_F(CoverServiceAnswers, LookupsStopBeforeTheDaysQuotaIsReached) {
    struct Case {
        json ssuser;
        bool stopped;
    };
    const Case cases[] = {
        {{{"requeststoday", "19998"}, {"maxrequestsperday", "20000"}}, false},
        {{{"requeststoday", "19999"}, {"maxrequestsperday", "20000"}}, true},
        {{{"requeststoday", 20000}, {"maxrequestsperday", 20000}}, true},
        {{{"requestskotoday", "1999"}, {"maxrequestskoperday", "2000"}}, true},
        {{{"requeststoday", "many"}, {"maxrequestsperday", "20000"}}, false},
        {{{"requeststoday", "5"}, {"maxrequestsperday", "0"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ssuser.dump());
        CoverService::_reopen_service();
        fs::remove_all(dir / "roms/psx/images");
        const std::size_t before = lookups().size();
        const std::size_t warnings = log_count("Cover service quota for today nearly used up");
        set_script({}, found(c.ssuser));
        EXPECT_EQ(scrape("One.zip"), "Successfully scraped from scrapper");  // had its answer
        EXPECT_EQ(CoverService::service_open(), !c.stopped);
        EXPECT_EQ(scrape("Two.zip"), c.stopped ? "Successfully scraped from cache"
                                               : "Successfully scraped from scrapper");
        EXPECT_EQ(scrape("Three.zip"), c.stopped ? "Successfully scraped from cache"
                                                 : "Successfully scraped from scrapper");
        EXPECT_EQ(lookups().size() - before, c.stopped ? 1u : 3u);
        EXPECT_EQ(log_count("WARNING - Cover service quota for today nearly used up") - warnings,
                  c.stopped ? 1u : 0u);
    }
}

TEST_F(CoverServiceAnswers, AServiceClosedForNowIsAskedAgainTenMinutesLater) {
    for (int status : {401, 423}) {
        SCOPED_TRACE(status);
        CoverService::_reopen_service();
        fs::remove_all(dir / "roms/psx/images");
        const std::size_t before = lookups().size();
        const std::string warning =
            "WARNING - Cover service closed for now (HTTP " + std::to_string(status) + ")";
        set_script({{status, "closed"}}, found());
        EXPECT_EQ(scrape("One.zip"), "Successfully scraped from cache");
        EXPECT_EQ(scrape("Two.zip"), "Successfully scraped from cache");
        clock.ticks += 10 * 60 * 1000 - 1;
        EXPECT_EQ(scrape("Three.zip"), "Successfully scraped from cache");
        EXPECT_EQ(lookups().size() - before, 1u);  // nothing asked while closed
        EXPECT_EQ(log_count(warning), 1u);

        clock.ticks += 1;
        EXPECT_EQ(scrape("Four.zip"), "Successfully scraped from scrapper");
        EXPECT_EQ(read_file(dir / "roms/psx/images/One.png"),
                  read_file(Config::DEFAULT_IMAGE_PATH));

        set_script({{status, "closed again"}}, found());  // closes once more: said once more
        EXPECT_EQ(scrape("Five.zip"), "Successfully scraped from cache");
        EXPECT_EQ(log_count(warning), 2u);
        EXPECT_EQ(CoverService::refused_status(), 0);
        clock.ticks += 10 * 60 * 1000;
    }
}

TEST_F(CoverServiceAnswers, ABusyServiceIsWaitedForAsItsRetryAfterSays) {
    struct Case {
        std::string retry_after;
        std::vector<Answer> then;  // the answers after the 429
        std::uint32_t waited_ms;
        std::size_t lookups;
    };
    const Case cases[] = {
        {"5", {found()}, 5000, 2},
        {"30", {found()}, 30000, 2},
        {"31", {found()}, 2000, 2},
        {"", {found()}, 2000, 2},
        {"soon", {found()}, 2000, 2},
        {"Wed, 21 Oct 2015 07:28:10 GMT", {found()}, 10000, 2},
        // The repeat is busy too: nothing found by name, and the hash lookup follows.
        {"1", {{429, "busy", "1"}, found()}, 1000, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.retry_after);
        CoverService::_reopen_service();
        fs::remove_all(dir / "roms/psx/images");
        clock.delays.clear();
        clock.seconds = 1445412480.0;  // ten seconds before the date above
        const std::size_t before = lookups().size();
        std::vector<Answer> answers = {{429, "Faites une pause !", c.retry_after}};
        answers.insert(answers.end(), c.then.begin(), c.then.end());
        set_script(answers, found());
        EXPECT_EQ(scrape("Busy.zip"), "Successfully scraped from scrapper");
        EXPECT_EQ(clock.delays, std::vector<std::uint32_t>{c.waited_ms});
        EXPECT_EQ(lookups().size() - before, c.lookups);
    }
}

}  // namespace
