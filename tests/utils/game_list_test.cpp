// The knulli game list: exact file form for new and existing lists, no duplicate entries, no lost
// entries under concurrent updates, malformed lists left alone, and no list off knulli.
#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <set>
#include <thread>

#include "test_support.h"
#include "utils/config.h"
#include "utils/local_http_server.h"
#include "utils/logger.h"
#include "utils/screenscrapper.h"

namespace fs = std::filesystem;
using namespace test_support;

namespace {

// Checks how ScreenScraper adds games to a gamelist.xml, mostly by comparing the text of the file
// after a call. Each test runs on a fresh fixture with its own TempDir, which holds both the list
// and the log that two tests search for the outcome message. Five tests call _update_game_list
// directly with that directory. The last one goes through scrape_rom and depends on static Config
// fields and environment variables, which outlive the fixture, so it puts them back at its end.
class GameListTest : public ::testing::Test {
  protected:
    void SetUp() override { setup_logger(dir / "test.log"); }
    fs::path list() const { return dir / "gamelist.xml"; }

    TempDir dir;
};

// The comparison covers every byte: single quotes in the declaration, two-space indentation and no
// newline after the closing tag.
TEST_F(GameListTest, FirstEntryOfANewFile) {
    ScreenScraper::_update_game_list(dir.path(), "Lunar Harbor (Europe).zip",
                                     "Lunar Harbor (Europe).png");
    EXPECT_EQ(read_file(list()),
              "<?xml version='1.0' encoding='utf-8'?>\n"
              "<gameList>\n"
              "  <game>\n"
              "    <path>./Lunar Harbor (Europe).zip</path>\n"
              "    <name>Lunar Harbor (Europe).zip</name>\n"
              "    <image>./images/Lunar Harbor (Europe).png</image>\n"
              "  </game>\n"
              "</gameList>");
    EXPECT_NE(read_file(dir / "test.log").find("INFO - XML Game entry appended."),
              std::string::npos);
}

TEST_F(GameListTest, AppendToAnExistingFileKeepsItsContentAndRelaysWhitespace) {
    write_file(list(), R"XML(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE gameList>
<!-- kept by hand -->
<gameList>
    <folder id="1" note="a &amp; b &quot;q&quot;"><name>Sub &amp; Dir</name><desc>  </desc><empty/></folder>
    <?front-end hint?>
    <game source="x"><path>./Old.zip</path><name>Old &lt;1&gt;</name>

<rating>0.8</rating></game>
text after<game><path>./Two.zip</path></game>
</gameList>
)XML");
    ScreenScraper::_update_game_list(dir.path(), "Lunar Harbor (Europe).zip",
                                     "Lunar Harbor (Europe).png");
    // The declaration is rewritten, while the doctype, the comment and the processing instruction
    // disappear. Blank text between elements gives way to indentation, but the two spaces that are
    // the whole content of desc survive, and so does the loose text, with the next game tag still
    // directly behind it.
    const std::string expected = R"XML(<?xml version='1.0' encoding='utf-8'?>
<gameList>
  <folder id="1" note="a &amp; b &quot;q&quot;">
    <name>Sub &amp; Dir</name>
    <desc>  </desc>
    <empty />
  </folder>
  <game source="x">
    <path>./Old.zip</path>
    <name>Old &lt;1&gt;</name>
    <rating>0.8</rating>
  </game>
text after<game>
    <path>./Two.zip</path>
  </game>
  <game>
    <path>./Lunar Harbor (Europe).zip</path>
    <name>Lunar Harbor (Europe).zip</name>
    <image>./images/Lunar Harbor (Europe).png</image>
  </game>
</gameList>)XML";
    EXPECT_EQ(read_file(list()), expected);

    // Listed already (by path, exact case): the file stays byte for byte.
    ScreenScraper::_update_game_list(dir.path(), "Old.zip", "Old.png");
    // Only the path decides whether a game is listed, so a different picture name does not change
    // the stored image.
    ScreenScraper::_update_game_list(dir.path(), "Lunar Harbor (Europe).zip", "other.png");
    EXPECT_EQ(read_file(list()), expected);
    EXPECT_NE(
        read_file(dir / "test.log").find("INFO - XML Game entry already exists. No changes made."),
        std::string::npos);
    // A path that differs in case alone counts as another game and gets its own entry.
    ScreenScraper::_update_game_list(dir.path(), "old.zip", "old.png");
    EXPECT_NE(read_file(list()).find("<path>./old.zip</path>"), std::string::npos);
}

TEST_F(GameListTest, MarkupCharactersInNamesAreEscaped) {
    ScreenScraper::_update_game_list(dir.path(), "Tom & Jerry <1> \"Caf\xc3\xa9\".zip", "Tom.png");
    // Double quotes need no escaping in element text, and the two UTF-8 bytes of the accented
    // letter pass through unchanged.
    EXPECT_NE(read_file(list()).find("<name>Tom &amp; Jerry &lt;1&gt; \"Caf\xc3\xa9\".zip</name>"),
              std::string::npos);
}

// Each update reads the list and writes it back, so two overlapping updates without mutual
// exclusion could each save a list that lacks the other's game.
TEST_F(GameListTest, FourThreadsLoseNoEntry) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 10; ++i) {
                std::string name = "Game " + std::to_string(t) + "-" + std::to_string(i);
                ScreenScraper::_update_game_list(dir.path(), name + ".zip", name + ".png");
            }
        });
    }
    for (auto& thread : threads) thread.join();

    pugi::xml_document document;
    ASSERT_TRUE(document.load_file(list().c_str()));
    std::set<std::string> paths;
    for (pugi::xml_node game : document.child("gameList").children("game")) {
        paths.insert(game.child_value("path"));
    }
    // The set counts distinct paths, so 40 means that each of the 4 x 10 names reached the list.
    EXPECT_EQ(paths.size(), 40u);
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos)
            << entry.path();
    }
}

TEST_F(GameListTest, MalformedFileIsAnErrorAndLeftUntouched) {
    // In order: unclosed elements, an empty file, two root elements, no element at all, and an end
    // tag that does not match.
    const char* malformed[] = {"<gameList><game>", "", "<a/><b/>", "plain text",
                               "<gameList></gameLis>"};
    for (const char* content : malformed) {
        write_file(list(), content);
        EXPECT_ANY_THROW(ScreenScraper::_update_game_list(dir.path(), "Game.zip", "Game.png"))
            << content;
        EXPECT_EQ(read_file(list()), content);
    }
}

TEST_F(GameListTest, OnlyKnulliWritesAList) {
    load_build_config();
    Config::SCRAPER_API_BASE_URL = refused_url("");
    // This mapping is why the list is looked for under roms/psx although the game is scraped for
    // PS.
    Config::SYSTEMS_MAPPING = {{"PS", "psx"}};
    Config::DEFAULT_IMAGE_PATH = dir / "default_image.png";
    write_file(Config::DEFAULT_IMAGE_PATH, "picture");
    setenv("ROMS_DIR", (dir / "roms").c_str(), 1);
    setenv("IMGS_DIR", (dir / "roms/{SYSTEM}/images/{IMAGE_NAME}.png").c_str(), 1);
    // The match is exact: "Knulli" with a capital and an empty name both leave the folder without
    // a list.
    const std::pair<std::string, bool> cases[] = {
        {"stock", false}, {"Knulli", false}, {"", false}, {"knulli", true}};
    for (const auto& [os, listed] : cases) {
        Config::SYSTEMS_OS = os;
        // Clearing the folder makes each round start without a list or picture from the round
        // before, so the check sees only what this value of SYSTEMS_OS caused.
        fs::remove_all(dir / "roms");
        ScreenScraper scraper;
        EXPECT_EQ(scraper.scrape_rom("", "Game.iso", "PS"), "Successfully scraped from cache")
            << os;
        EXPECT_EQ(fs::exists(dir / "roms/psx/gamelist.xml"), listed) << os;
    }
    unsetenv("ROMS_DIR");
    unsetenv("IMGS_DIR");
    load_build_config();
}

}  // namespace
