// CoverService: name trimming, credential decoding, system ids, the answer's media address, and
// scrape_rom against a mock of the service that records what goes over the wire.
#include "covers/cover_service.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/config.h"
#include "base/logger.h"
#include "base/md5.h"
#include "net/local_http_server.h"
#include "program_folder.h"
#include "test_support.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace test_support;

namespace {

// Checks CoverService in two stages: tables of inputs go straight to its static helpers, then
// scrape_rom runs against an HTTP server whose answers are chosen by the fixture's fields. A
// scrape asks by name, then by hash if the name finds nothing, fetches the picture from /media,
// and otherwise falls back to a catalog or default picture. The tests tell these paths apart by
// the returned text, the stored bytes, the recorded requests and the log. The refusal state, the
// retry wait and Config are static and outlive a test, so SetUp and TearDown reset them. An
// existing cover ends a scrape at once, so tests that scrape the same game repeatedly delete the
// images folder first.
TEST(CoverServiceNames, TrimFileName) {
    // The results pin down plain text removal, not word matching: "Rom" goes even inside
    // "Romance", which leaves "ance". Extensions can be stripped more than once, so "Game.bin.ecm"
    // becomes "Game" and "Stories 1.1.nds" loses ".1" as well. A bracket that is never closed
    // stays, and it is not percent-encoded.
    const std::pair<std::string, std::string> cases[] = {
        {"Lunar Harbor - Night Run (Europe) (Rev 2) [!].zip", "Lunar%20Harbor%20Night%20Run"},
        {"Moon-Base Racer & Friends (USA) (Disc 2).chd", "Moon%20Base%20Racer%20Friends"},
        {"Sky Romance Stories 1.1.nds", "Sky%20ance%20Stories%201"},
        {"Harbor Lights..zip", "Harbor%20Lights"},
        {"Game.bin.ecm", "Game"},
        {"No Extension", "No%20Extension"},
        {"Open (Paren.zip", "Open%20(Paren"},
        {"Open [Bracket.zip", "Open%20[Bracket"},
        {"((Nested)) Name.iso", ")%20Name"},  // the first ")" closes
        {"Tabs\t\tand  spaces (v1).iso", "Tabs%20and%20spaces"},
        {"Speed nkit Racer.iso", "Speed%20Racer"},
        {"Dash-Dash - Two.7z", "Dash%20Dash%20Two"},
        {".zip", ""},
    };
    for (const auto& [name, trimmed] : cases)
        EXPECT_EQ(CoverService::_trim_file_name(name), trimmed) << name;
}

// The text passes through two decoders, and the groups below show that they differ in strictness:
// the Base32 layer rejects foreign characters and missing padding, while the Base64 layer skips
// characters outside its alphabet but still insists on complete, padded groups.
TEST(CoverServiceNames, DecodeBase) {
    // Base32 of Base64 of the text; Base64 junk between the groups is skipped.
    EXPECT_EQ(CoverService::_decode_base("MRDWY43ENVDHKWSXKJWGI3DHHU======"), "tilvanedevX");
    EXPECT_EQ(CoverService::_decode_base("K5DGQ53CI5DGUWSXNB3GER2SNRRWOPJ5"), "XXplaceholder");
    EXPECT_EQ(CoverService::_decode_base("MRDWYKTTMRIT2PI="),
              "tilu");  // "dGl*sdQ==" read as "dGlsdQ=="
    EXPECT_EQ(CoverService::_decode_base(""), "");
    EXPECT_EQ(CoverService::_decode_base("O43GWPI="),
              "\xc3\xa9");  // "w6k=", an e with acute accent
    // Each entry fails at one particular stage: the first three in Base32, the next two in Base64
    // after a valid Base32 pass, and the last one in the UTF-8 check on bytes that both decoders
    // accepted.
    const char* invalid[] = {
        "mrdwy43envdhkwsxkjwgi3dhhu======",  // lower case is outside the alphabet
        "MRDWY43ENVDHKWSXKJWGI3DHHU",        // padding missing
        "MRDWY43E1VDHKWSX",                  // "1" is not Base32
        "MQ======",                          // Base64 "d": an incomplete group
        "MRDWY===",                          // Base64 "dGl" without its padding
        "F4VS6KY=",                          // Base64 "/+/+" gives bytes that are not UTF-8
    };
    for (const char* text : invalid) EXPECT_ANY_THROW(CoverService::_decode_base(text)) << text;
}

// The match is exact in case, so "PS" gives 57 but "ps" gives nothing. An unknown code yields an
// empty id instead of an exception, which lets a lookup go out without one. Two codes may share an
// id, as DC and VMU do with 23.
TEST(CoverServiceNames, SystemIds) {
    const std::pair<std::string, std::string> cases[] = {
        {"PS", "57"},      {"SATURN", "22"}, {"SFX", "19"},      {"SEGA32X", "19"},
        {"ADVMAME", "75"}, {"ZXS", "76"},    {"ARDUBOY", "263"}, {"DC", "23"},
        {"VMU", "23"},     {"ps", ""},       {"UNKNOWN", ""},    {"", ""},
    };
    for (const auto& [code, id] : cases) EXPECT_EQ(CoverService::_get_system_id(code), id) << code;
}

// Joins a temporary program folder with a local server that plays both the cover service and the
// catalog. A test sets the answer fields, runs a scrape, then compares the files, requests and
// log.
class CoverServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The address has to be taken from the running server, and Config must be complete before
        // a test constructs a CoverService, since the constructor already reads the credentials.
        Config::SCRAPER_API_BASE_URL = server.base();
        use_cover_account({"player one", "ss-secret"});
        Config::SCRAPER_API_MEDIA_WIDTH = 640;
        Config::SCRAPER_API_MEDIA_HEIGHT = 480;
        // ODDBALL has a folder but no id at the service, which the test of the empty system id
        // needs.
        Config::SYSTEMS_MAPPING = {{"PS", "psx"}, {"ODDBALL", "oddball"}};
        Config::SYSTEMS_OS = "stock";
        // A refusal is remembered for the whole process, so without this a test could start with
        // lookups already stopped by an earlier one.
        CoverService::_reopen_service();

        server.server.Get("/api2/jeuInfos.php",
                          [this](const httplib::Request& request, httplib::Response& response) {
                              // A name lookup carries romnom and a hash lookup does not, so this
                              // one parameter decides which of the two answers applies.
                              bool by_name = request.has_param("romnom");
                              Answer answer;
                              {
                                  // Handlers run on the server's threads while a test may be
                                  // filling the script, so both sides take this lock. The answer
                                  // is copied out, and the response is built after the lock is
                                  // released.
                                  std::lock_guard lock(script_mutex);
                                  answer = by_name ? name_answer : hash_answer;
                                  // Scripted answers go out in order of arrival, whether the
                                  // lookup is by name or by hash. With 429, 429 and 200 in the
                                  // script, a name lookup and its retry use up the first two and
                                  // the hash lookup gets the third.
                                  if (!script.empty()) {
                                      answer = script.front();
                                      script.erase(script.begin());
                                  }
                              }
                              response.status = answer.status;
                              response.set_content(answer.body, "application/json");
                          });
        server.server.Get("/media", [this](const httplib::Request&, httplib::Response& response) {
            response.status = media_status;
            // Checked before media_body, so an endless case ignores the body that is set beside
            // it.
            if (media_endless) {
                // Streamed without a length, so only the bytes themselves can tell.
                response.set_chunked_content_provider(
                    media_content_type, [](std::size_t offset, httplib::DataSink& sink) {
                        static const std::string piece(65536, '\0');
                        // The stream does end, one step past the limit: pieces of 65536 bytes are
                        // sent until the offset exceeds MAX_MEDIA_BYTES. A client that ignores the
                        // limit then finishes with too large a body instead of hanging the test.
                        if (offset > CoverService::MAX_MEDIA_BYTES) {
                            sink.done();
                            return true;
                        }
                        return sink.write(piece.data(), piece.size());
                    });
                return;
            }
            response.set_content(media_body ? *media_body : media_png, media_content_type);
        });
        // Plays the catalog's own picture. Tests pass this address to scrape_rom as the fallback
        // for when the service yields nothing.
        server.server.Get("/cover.png",
                          [this](const httplib::Request&, httplib::Response& response) {
                              response.set_content(catalog_png, "image/png");
                          });
    }
    void TearDown() override {
        CoverService::_reopen_service();
        // The busy test lowers this wait to a millisecond, and being static it would stay that low
        // for later tests.
        CoverService::busy_retry_wait = std::chrono::seconds(2);
        load_build_config();
    }

    struct Answer {
        int status;
        std::string body;
    };
    // A positive answer. The wheel comes first, so a scraper that took the first medium instead of
    // looking for box-2D would request kind=wheel. The box address already has a query with a
    // password in it, which tests both the appending of the size and the absence of secrets from
    // the log.
    Answer found() const {
        json answer = {
            {"response",
             {{"jeu",
               {{"medias",
                 {{{"type", "wheel"}, {"url", server.url("/media?kind=wheel")}},
                  {{"type", "box-2D"},
                   {"url", server.url("/media?devpassword=placeholder&kind=box")}}}}}}}}};
        return {200, answer.dump()};
    }
    // A valid answer for a known game that has no box-2D picture. It must count as a negative
    // result just like the 404 of not_found.
    Answer other_type() const {
        json answer = {
            {"response",
             {{"jeu", {{"medias", {{{"type", "wheel"}, {"url", server.url("/media")}}}}}}}}};
        return {200, answer.dump()};
    }
    static Answer not_found() { return {404, "Erreur : Rom/Iso/Dossier non trouvee !"}; }

    // Follows the IMGS_DIR pattern roms/{SYSTEM}/images/{IMAGE_NAME}.png, where the image name is
    // the ROM's file name without its extension but with its tags.
    fs::path cover(const std::string& system_folder, const std::string& stem) const {
        return dir / "roms" / system_folder / "images" / (stem + ".png");
    }
    std::vector<SeenRequest> lookups() const { return server.requests_to("/api2/jeuInfos.php"); }
    static std::size_t count(const std::string& text, const std::string& part) {
        std::size_t n = 0;
        // The search resumes one character after each hit, so overlapping occurrences would count
        // separately. The log phrases it is used for cannot overlap themselves.
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }
    std::string log_text() const { return dir.log(); }

    // The query of a request target as (name, raw value) pairs, in order.
    static std::vector<std::pair<std::string, std::string>> raw_query(const std::string& target) {
        // Nothing is decoded, so a test can tell "%20" from "+" and can check the order of the
        // parameters. "?a=1&b" gives ("a", "1") and ("b", "").
        std::vector<std::pair<std::string, std::string>> pairs;
        auto mark = target.find('?');
        if (mark == std::string::npos) return pairs;
        std::string query = target.substr(mark + 1);
        std::size_t start = 0;
        // The comparison includes the end position, so a trailing "&" or a bare "?" still yields
        // one empty pair instead of vanishing unnoticed.
        while (start <= query.size()) {
            auto end = query.find('&', start);
            if (end == std::string::npos) end = query.size();
            std::string item = query.substr(start, end - start);
            auto equals = item.find('=');
            // Without an equals sign the position is npos, and substr(0, npos) then returns the
            // whole item as the name.
            pairs.emplace_back(item.substr(0, equals),
                               equals == std::string::npos ? "" : item.substr(equals + 1));
            start = end + 1;
        }
        return pairs;
    }

    // The three pictures are built from different arguments, so comparing bytes shows whether a
    // cover came from the default image, the service or the catalog. This one must be declared
    // before dir, whose initializer reads it.
    const std::string default_png = make_png(1, 1, 1);
    ProgramFolder dir{{.default_picture = default_png}};
    const std::string media_png = make_png(2, 2, 2);
    const std::string catalog_png = make_png(3, 3, 3);
    // Both lookups fail unless a test says otherwise, so a test that sets nothing exercises the
    // fallback.
    Answer name_answer = not_found();
    Answer hash_answer = not_found();
    int media_status = 200;
    std::string media_content_type = "image/png";
    std::optional<std::string> media_body;  // instead of media_png
    bool media_endless = false;             // instead of either
    // Answers to the next lookups, in order, before name_answer and hash_answer apply again.
    std::mutex script_mutex;
    std::vector<Answer> script;
    // Last, so that what its handlers read outlives the server's threads.
    LocalHttpServer server;
};

TEST_F(CoverServiceTest, ExtractMediaUrl) {
    CoverService scraper;
    const std::string expected = "http://m/box?id=1&maxwidth=640&maxheight=480";
    struct Case {
        json answer;
        std::optional<std::string> media;
    };
    // An answer without usable media is a normal negative result, not an error. In the last case
    // "box-2D-side" must not match by its prefix, and the first of the two box-2D entries wins.
    // Its address has a query already, so the size is joined with "&".
    const Case cases[] = {
        {json::object(), std::nullopt},
        {{{"response", json::object()}}, std::nullopt},
        {{{"response", {{"jeu", {{"medias", json::array()}}}}}}, std::nullopt},
        {{{"response", {{"jeu", {{"noms", json::array()}}}}}}, std::nullopt},  // no media at all
        {{{"response",
           {{"jeu",
             {{"medias",
               {{{"type", "box-2D-side"}, {"url", "x"}},
                {{"type", "box-2D"}, {"url", "http://m/box?id=1"}},
                {{"type", "box-2D"}, {"url", "second"}}}}}}}}},
         expected},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scraper._extract_media_url(c.answer), c.media) << c.answer.dump();
    // Here medias is an object, not a list, because nlohmann::json reads a braced list of
    // string-led pairs as an object. A wrong shape has to throw, in contrast to the missing media
    // above.
    EXPECT_ANY_THROW(
        scraper._extract_media_url({{"response", {{"jeu", {{"medias", {{"type", "box-2D"}}}}}}}}));
}

// No ROM file is written, so a successful name lookup must manage without reading the game.
TEST_F(CoverServiceTest, NameLookupSendsTheSpecifiedQueryAndStoresTheMedia) {
    name_answer = found();
    CoverService scraper;
    const std::string file = "Lunar Harbor - Night Run (Europe) (Rev 2) [!].zip";
    EXPECT_EQ(scraper.scrape_rom("", file, "PS"), "Successfully scraped from scrapper");
    // The tags are trimmed for the lookup only; the stored cover keeps them, as it has to match
    // the ROM's file name.
    EXPECT_EQ(read_file(cover("psx", "Lunar Harbor - Night Run (Europe) (Rev 2) [!]")), media_png);

    auto seen = lookups();
    ASSERT_EQ(seen.size(), 1u);
    // The encodings differ on purpose: the trimmed name arrives with "%20" and is not encoded a
    // second time, while the space in the account name becomes "+". The ROM's extension is put
    // back after the trimmed name.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"romnom", "Lunar%20Harbor%20Night%20Run.zip"},
        {"devid", "tilvanedev"},
        {"devpassword", "placeholder"},
        {"softname", "Tilvane"},
        {"ssid", "player+one"},
        {"sspassword", "ss-secret"},
        {"output", "json"},
        {"systemeid", "57"},
        {"romtype", "rom"},
    };
    EXPECT_EQ(raw_query(seen[0].target), expected);
    auto media = server.requests_to("/media");
    ASSERT_EQ(media.size(), 1u);
    EXPECT_EQ(media[0].target,
              "/media?devpassword=placeholder&kind=box&maxwidth=640&maxheight=480");

    const std::string log = log_text();
    EXPECT_NE(log.find("INFO - Trying to scrape using file name"), std::string::npos);
    // The hash line must be missing from the log, which confirms that a hit by name ends the
    // search.
    EXPECT_EQ(log.find("Trying to scrape by hashing the file"), std::string::npos);
}

TEST_F(CoverServiceTest, NegativeNameLookupIsFollowedByExactlyOneHashLookup) {
    const Answer negatives[] = {not_found(), other_type()};
    // The hash lookup sends the MD5 of the file's contents, so this test needs a real file with
    // known bytes.
    write_file(dir / "roms/psx/Game (USA).bin", "the game's bytes");
    int round = 0;
    for (const auto& negative : negatives) {
        name_answer = negative;
        hash_answer = found();
        // Without this, the second round would find the cover of the first and report "Already
        // scraped".
        fs::remove_all(dir / "roms/psx/images");
        CoverService scraper;
        EXPECT_EQ(scraper.scrape_rom("", "Game (USA).bin", "PS"),
                  "Successfully scraped from scrapper");
        auto seen = lookups();
        // The server's record is not cleared between rounds, so the total grows by two each time:
        // 2 after the first round and 4 after the second.
        ASSERT_EQ(seen.size(), 2u * ++round);
        auto query = raw_query(seen.back().target);
        ASSERT_FALSE(query.empty());
        EXPECT_EQ(query[0],
                  (std::pair<std::string, std::string>{"md5", md5_hex("the game's bytes")}));
        EXPECT_EQ(read_file(cover("psx", "Game (USA)")), media_png);
    }
    EXPECT_NE(log_text().find("INFO - Trying to scrape by hashing the file"), std::string::npos);
}

TEST_F(CoverServiceTest, NoMediaAfterBothLookupsFallsBackToTheDefaultImage) {
    name_answer = other_type();
    hash_answer = other_type();
    write_file(dir / "roms/psx/Game.iso", "x");
    CoverService scraper;
    // With no catalog address given, the default image is all that remains. The returned text says
    // "cache" for it as well, so only the stored bytes tell it from a catalog picture.
    EXPECT_EQ(scraper.scrape_rom(std::nullopt, "Game.iso", "PS"),
              "Successfully scraped from cache");
    EXPECT_EQ(read_file(cover("psx", "Game")), default_png);
    EXPECT_EQ(lookups().size(), 2u);
    // The spelling follows the logged message exactly, and the search would fail with any other.
    EXPECT_NE(log_text().find("WARNING - Somthing went wrong while scraping from scrapper: "),
              std::string::npos);
}

TEST_F(CoverServiceTest, FailureInsideTheNameLookupSkipsTheHashLookup) {
    // A broken answer is an error, not a negative result, so it leads straight to the fallback.
    // The hash answer would find the cover, which makes a wrongly sent second lookup visible in
    // both the count and the picture.
    name_answer = {200, "<html>not json</html>"};
    hash_answer = found();
    write_file(dir / "roms/psx/Game.iso", "x");
    CoverService scraper;
    EXPECT_EQ(scraper.scrape_rom(server.url("/cover.png"), "Game.iso", "PS"),
              "Successfully scraped from cache");
    EXPECT_EQ(lookups().size(), 1u);
    EXPECT_EQ(read_file(cover("psx", "Game")), catalog_png);  // through the image cache
}

TEST_F(CoverServiceTest, BusyServiceIsAskedOnceMoreAndARefusalStopsLookupsForTheSession) {
    // Must be set before the first scrape, or each busy answer would cost the test the full wait.
    CoverService::busy_retry_wait = std::chrono::milliseconds(1);
    const Answer busy{429, "too many"};
    struct Case {
        std::vector<Answer> first_answers;  // later lookups find the cover
        std::vector<bool> from_service;     // per game; else the catalog picture
        std::size_t lookups;
        long refused;
    };
    // The counts add up per game. For two busy answers and then a hit, the first game takes three
    // lookups (name, its retry, hash) and the other two take one each, which makes 5. A 430 on the
    // first lookup leaves the total at 1, because the later games no longer ask.
    const Case cases[] = {
        {{found()}, {true, true, true}, 3, 0},
        {{not_found(), not_found()}, {false, true, true}, 4, 0},
        {{busy, found()}, {true, true, true}, 4, 0},
        {{busy, busy, found()}, {true, true, true}, 5, 0},  // the name lookup gave up; the hash one
        {{{430, "quota"}}, {false, false, false}, 1, 430},
        {{{431, "closed"}}, {false, false, false}, 1, 431},
        {{busy, {403, "no access"}}, {false, false, false}, 2, 403},
    };
    const char* games[] = {"One.iso", "Two.iso", "Three.iso"};
    // The files must exist, since a game whose name lookup fails is hashed next.
    for (const char* game : games) write_file(dir / "roms/psx" / game, game);
    name_answer = found();
    hash_answer = found();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.first_answers.front().status << " x" << c.first_answers.size());
        // Clears the refusal of the previous case, which would otherwise keep this one from
        // sending any lookup.
        CoverService::_reopen_service();
        fs::remove_all(dir / "roms/psx/images");
        // Requests and log lines pile up over all cases, so each case is judged by the difference
        // from these starting counts.
        const std::size_t before = lookups().size();
        const std::size_t warnings_before = count(log_text(), "refused further lookups");
        {
            std::lock_guard lock(script_mutex);
            script = c.first_answers;
        }
        for (std::size_t i = 0; i < 3; ++i) {
            CoverService scraper;  // one per job: the refusal holds across them
            const std::string stem = fs::path(games[i]).stem().string();
            EXPECT_EQ(scraper.scrape_rom(server.url("/cover.png"), games[i], "PS"),
                      c.from_service[i] ? "Successfully scraped from scrapper"
                                        : "Successfully scraped from cache")
                << games[i];
            EXPECT_EQ(read_file(cover("psx", stem)), c.from_service[i] ? media_png : catalog_png)
                << games[i];
        }
        EXPECT_EQ(lookups().size() - before, c.lookups);
        EXPECT_EQ(CoverService::refused_status(), c.refused);
        // One warning per refusal, even though three games are affected by it.
        EXPECT_EQ(count(log_text(), "refused further lookups") - warnings_before,
                  c.refused ? 1u : 0u);
        if (c.refused) {
            EXPECT_NE(log_text().find("WARNING - Cover service refused further lookups (HTTP " +
                                      std::to_string(c.refused) +
                                      "): using catalog pictures until restart\n"),
                      std::string::npos);
        }
    }
}

TEST_F(CoverServiceTest, UnknownPlatformIsSentWithEmptySystemId) {
    CoverService scraper;
    // The result is ignored because only the query matters here. ODDBALL is mapped to a folder, so
    // the scrape gets as far as the lookup; an unmapped system would throw before it.
    scraper.scrape_rom("", "Odd.rom", "ODDBALL");
    auto seen = lookups();
    ASSERT_FALSE(seen.empty());
    auto query = raw_query(seen[0].target);
    ASSERT_EQ(query.size(), 9u);
    EXPECT_EQ(query[7], (std::pair<std::string, std::string>{"systemeid", ""}));
}

TEST_F(CoverServiceTest, ExistingCoverIsAlreadyScrapedWithoutRequestOrGameList) {
    // Set to knulli so that the missing game list proves the early return, not the system setting.
    Config::SYSTEMS_OS = "knulli";
    // The content is not a picture, which shows that an existing cover is accepted by its presence
    // alone.
    write_file(cover("psx", "Game"), "old cover");
    CoverService scraper;
    EXPECT_EQ(scraper.scrape_rom("", "Game.iso", "PS"), "Already scraped");
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(fs::exists(dir / "roms/psx/gamelist.xml"));
    EXPECT_EQ(read_file(cover("psx", "Game")), "old cover");
}

TEST_F(CoverServiceTest, FailedMediaDownloadFallsBackAndNoSecretReachesTheLog) {
    name_answer = found();
    // The lookup succeeds and only the download fails, so the error arises on an address that
    // contains the password.
    media_status = 500;
    CoverService scraper;
    EXPECT_EQ(scraper.scrape_rom("", "Game.iso", "PS"), "Successfully scraped from cache");
    EXPECT_EQ(read_file(cover("psx", "Game")), default_png);

    // An unreachable service as well: its error names the address, never the query.
    Config::SCRAPER_API_BASE_URL = refused_url("");
    CoverService unreachable;
    // A different game is used because Game.iso now has a cover and would return before any
    // connection is tried.
    EXPECT_EQ(unreachable.scrape_rom("", "Other.iso", "PS"), "Successfully scraped from cache");

    const std::string log = log_text();
    EXPECT_NE(log.find("Somthing went wrong while scraping from scrapper: HTTP error 500"),
              std::string::npos)
        << log;
    for (const char* secret : {"placeholder", "tilvanedev", "ss-secret"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
    }
}

TEST_F(CoverServiceTest, MediaThatIsNoPictureNeverBecomesTheCover) {
    name_answer = found();
    struct Case {
        std::string label;
        std::string content_type;
        std::string body;
        bool endless = false;
    };
    // Each case gets past the check that stops the one before it: the second has an acceptable
    // type but no image data, and the third sends no length that could be compared with the limit
    // in advance.
    const Case cases[] = {
        {"an error page answered with 200", "text/html", "<html>Quota exceeded</html>"},
        {"an error page that claims to be a picture", "image/png", "<html>Quota exceeded</html>"},
        {"an endless stream", "image/png", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(dir / "roms/psx/images");
        media_content_type = c.content_type;
        media_body = c.body;
        media_endless = c.endless;
        CoverService scraper;
        EXPECT_EQ(scraper.scrape_rom("", "Game.iso", "PS"), "Successfully scraped from cache");
        EXPECT_EQ(read_file(cover("psx", "Game")), default_png);
        // The default image must be the only file in the folder, so a rejected or aborted download
        // may not leave a partial file behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / "roms/psx/images"),
                                fs::directory_iterator()),
                  1);
    }
    const std::string log = log_text();
    EXPECT_NE(log.find("Media of type \"text/html\" from " + server.url("/media")),
              std::string::npos)
        << log;
    for (const char* secret : {"placeholder", "tilvanedev", "ss-secret"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(CoverServiceTest, HostileServiceAnswersFallBackToTheCatalogPicture) {
    auto with_medias = [](json medias) {
        return json{{"response", {{"jeu", {{"medias", std::move(medias)}}}}}}.dump();
    };
    // The explicit json::array keeps a single medium a list; plain braces could be read as an
    // object instead.
    auto media_at = [&](json url) {
        return with_medias(json::array({json{{"type", "box-2D"}, {"url", std::move(url)}}}));
    };
    // The cases go from broken text through valid JSON of the wrong shape to well-formed media
    // with unusable addresses. The last body is 17 << 20 = 17825792 spaces followed by "{}".
    const std::pair<std::string, std::string> cases[] = {
        {"not JSON", "<html>Quota exceeded</html>"},
        {"empty", ""},
        {"cut short", R"({"response": {"jeu": {"medias": [)"},
        {"latin-1 bytes", "{\"response\": \"\xE9\"}"},
        {"number beyond a double", R"({"response": 1e999})"},
        {"nested a hundred thousand deep", std::string(100000, '[') + std::string(100000, ']')},
        {"response as a list", R"({"response": [1, 2]})"},
        {"game as text", R"({"response": {"jeu": "none"}})"},
        {"medias as an object", R"({"response": {"jeu": {"medias": {"type": "box-2D"}}}})"},
        {"medias of nulls and numbers", with_medias(json::array({nullptr, 5, "box-2D"}))},
        {"type as a number", with_medias(json::array({json{{"type", 2}, {"url", "x"}}}))},
        {"url as a number", media_at(5)},
        {"url empty", media_at("")},
        {"url relative", media_at("/media")},
        {"url to a local file", media_at("file:///etc/passwd")},
        {"url with another scheme", media_at("gopher://127.0.0.1/media")},
        {"url with control characters", media_at("http://127.0.0.1\r\nHost: evil/media")},
        {"answer above the size limit", std::string(17 << 20, ' ') + "{}"},
    };
    write_file(dir / "roms/psx/Game.iso", "x");
    for (const auto& [label, body] : cases) {
        SCOPED_TRACE(label);
        fs::remove_all(dir / "roms/psx/images");
        {
            // Under the handler's lock: the thread sanitizer does not count the request's socket
            // as ordering, and would otherwise check each byte of the 17 MiB answer as a race.
            std::lock_guard lock(script_mutex);
            name_answer = {200, body};
            hash_answer = {200, body};
        }
        CoverService scraper;
        EXPECT_EQ(scraper.scrape_rom(server.url("/cover.png"), "Game.iso", "PS"),
                  "Successfully scraped from cache");
        EXPECT_EQ(read_file(cover("psx", "Game")), catalog_png);
    }
    // Holds for all cases together: not even the relative address, which exists on this server,
    // may be resolved and fetched.
    EXPECT_TRUE(server.requests_to("/media").empty());
}

TEST_F(CoverServiceTest, MissingSetupFailsBeforeAnyRequest) {
    CoverService scraper;
    // Mistakes in the setup throw instead of falling back to a picture, because without a folder
    // there is no place to store one.
    EXPECT_ANY_THROW(scraper.scrape_rom("", "Game.iso", "NOT_MAPPED"));
    unsetenv("IMGS_DIR");
    EXPECT_ANY_THROW(scraper.scrape_rom("", "Game.iso", "PS"));
    // Set again before the last check, so that its exception comes from the file name that leaves
    // the folder and not from the missing variable.
    setenv("IMGS_DIR", (dir / "roms/{SYSTEM}/images/{IMAGE_NAME}.png").c_str(), 1);
    EXPECT_ANY_THROW(scraper.scrape_rom("", "../escape.iso", "PS"));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(CoverServiceTest, FallBackWithoutPictureFailsButStillListsTheGame) {
    Config::SYSTEMS_OS = "knulli";
    // With no catalog address either, this removes the last source for a picture.
    fs::remove(Config::DEFAULT_IMAGE_PATH);
    CoverService scraper;
    EXPECT_ANY_THROW(scraper.scrape_rom("", "Game.iso", "PS"));
    EXPECT_FALSE(fs::exists(cover("psx", "Game")));
    // The entry is written even though the scrape throws, so the failure must be raised after the
    // list update and not at the point where the picture is missing.
    EXPECT_NE(read_file(dir / "roms/psx/gamelist.xml").find("<path>./Game.iso</path>"),
              std::string::npos);
}

TEST_F(CoverServiceTest, GameListFailureIsRaisedAfterTheCoverIsStored) {
    Config::SYSTEMS_OS = "knulli";
    name_answer = found();
    // An unclosed list cannot be extended. The cover is stored first and survives the error, and
    // the list keeps its bytes for the user to repair.
    write_file(dir / "roms/psx/gamelist.xml", "<gameList><game>");
    CoverService scraper;
    EXPECT_ANY_THROW(scraper.scrape_rom("", "Game.iso", "PS"));
    EXPECT_EQ(read_file(cover("psx", "Game")), media_png);
    EXPECT_EQ(read_file(dir / "roms/psx/gamelist.xml"), "<gameList><game>");
}

TEST_F(CoverServiceTest, CancelledScrapeStopsBeforeAnyRequest) {
    auto cancel = std::make_shared<CancelToken>();
    CoverService scraper(cancel);
    // Cancelled after construction, so the scraper has to consult the shared token during the
    // scrape and not just when it is built.
    cancel->cancel();
    Config::SYSTEMS_OS = "knulli";
    // CancelledError must pass through as it is; treating it like a failed lookup would store a
    // fallback cover and list the game.
    EXPECT_THROW(scraper.scrape_rom("", "Game.iso", "PS"), CancelledError);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(fs::exists(cover("psx", "Game")));
    EXPECT_FALSE(fs::exists(dir / "roms/psx/gamelist.xml"));
}

// Credentials are decoded in the constructor, so a bad one shows up there and not as a failed
// lookup that quietly ends in a fallback picture.
TEST_F(CoverServiceTest, InvalidCredentialFailsTheConstructor) {
    Config::SCRAPER_ENCODED_API_PASSWORD = "not base32";
    EXPECT_ANY_THROW(CoverService{});
}

}  // namespace
