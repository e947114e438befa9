// The knulli game list: exact file form for new and existing lists, lists as front ends write
// them, no duplicate entries in any path form, no lost entries under concurrent updates, malformed
// lists left alone, and no list off knulli.
#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <set>
#include <thread>
#include <vector>

#include "base/config.h"
#include "base/logger.h"
#include "covers/cover_service.h"
#include "net/local_http_server.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace test_support;

namespace {

// Runs CoverService::_update_game_list on a gamelist.xml in a temporary folder and compares the
// file's bytes or parsed entries with the expected ones; the last two tests reach it through
// scrape_rom. An update looks for the game by its path, then either leaves the file alone or
// writes it anew with one more entry. Tests therefore use a listed game to show that nothing is
// written and a new one to force a rewrite. The scrape_rom tests also change Config and
// environment variables, which outlive a test and so need cleaning up.
class GameListTest : public ::testing::Test {
  protected:
    // The log goes into the test's own folder, where the tests read it back to tell an appended
    // entry from one that was already there.
    void SetUp() override { setup_logger(dir / "test.log"); }
    fs::path list() const { return dir / "gamelist.xml"; }

    TempDir dir;
};

// A missing file is created, not treated as an error. The comparison is exact, down to the single
// quotes in the declaration, the indent of two spaces and the lack of a line break at the end.
TEST_F(GameListTest, FirstEntryOfANewFile) {
    CoverService::_update_game_list(dir.path(), "Lunar Harbor (Europe).zip",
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
    // The input mixes what must survive with what may go. Attributes, escaped characters, the
    // description of two spaces and the loose text are kept; the DOCTYPE, the comment, the
    // processing instruction and the blank line are not.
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
    CoverService::_update_game_list(dir.path(), "Lunar Harbor (Europe).zip",
                                    "Lunar Harbor (Europe).png");
    // Elements are laid out anew at two spaces per level, but the game after the loose text stays
    // on its line, because a break there would change the text. An empty element is written with a
    // space before the slash.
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
    CoverService::_update_game_list(dir.path(), "Old.zip", "Old.png");
    // The image name differs from the listed one and is still ignored: the path alone identifies a
    // game, and an existing entry is not updated.
    CoverService::_update_game_list(dir.path(), "Lunar Harbor (Europe).zip", "other.png");
    EXPECT_EQ(read_file(list()), expected);
    EXPECT_NE(
        read_file(dir / "test.log").find("INFO - XML Game entry already exists. No changes made."),
        std::string::npos);
    // A path that differs in case is another game, as file names can differ by case alone.
    CoverService::_update_game_list(dir.path(), "old.zip", "old.png");
    EXPECT_NE(read_file(list()).find("<path>./old.zip</path>"), std::string::npos);
}

TEST_F(GameListTest, AHiddenEntryCarriesHiddenAfterItsImage) {
    const std::pair<bool, std::string> cases[] = {
        {false,
         "  <game>\n"
         "    <path>./Moon Base (USA) (Disc 2).chd</path>\n"
         "    <name>Moon Base (USA) (Disc 2).chd</name>\n"
         "    <image>./images/Moon Base (USA) (Disc 2).png</image>\n"
         "  </game>\n"},
        {true,
         "  <game>\n"
         "    <path>./Moon Base (USA) (Disc 2).chd</path>\n"
         "    <name>Moon Base (USA) (Disc 2).chd</name>\n"
         "    <image>./images/Moon Base (USA) (Disc 2).png</image>\n"
         "    <hidden>true</hidden>\n"
         "  </game>\n"},
    };
    for (const auto& [hidden, entry] : cases) {
        // Each round needs a new list, since the path is the same in both and the second call
        // would otherwise change nothing.
        fs::remove(list());
        CoverService::_update_game_list(dir.path(), "Moon Base (USA) (Disc 2).chd",
                                        "Moon Base (USA) (Disc 2).png", hidden);
        EXPECT_EQ(read_file(list()),
                  "<?xml version='1.0' encoding='utf-8'?>\n<gameList>\n" + entry + "</gameList>")
            << hidden;
    }
}

// Every game element as its attributes and its child elements' names and texts, in order.
std::vector<std::vector<std::pair<std::string, std::string>>> games_of(const std::string& xml) {
    // Reduces a list to plain data, so that two lists can be compared regardless of indentation,
    // line ends, byte order mark and declaration.
    pugi::xml_document document;
    // An EXPECT because gtest's ASSERT macros return without a value and so cannot be used in a
    // function that returns one.
    EXPECT_TRUE(document.load_buffer(xml.data(), xml.size()));
    std::vector<std::vector<std::pair<std::string, std::string>>> games;
    for (pugi::xml_node game : document.document_element().children("game")) {
        auto& fields = games.emplace_back();
        // The "@" keeps an attribute apart from a child element of the same name.
        for (pugi::xml_attribute attribute : game.attributes())
            fields.emplace_back(std::string("@") + attribute.name(), attribute.value());
        for (pugi::xml_node child : game.children())
            if (child.type() == pugi::node_element)
                fields.emplace_back(child.name(), child.child_value());
    }
    return games;
}

TEST_F(GameListTest, ListsWrittenByFrontEndsKeepTheirEntriesAndListTheGameOnce) {
    const std::string game = "Lunar Harbor (Europe).zip";
    const std::string folder = dir.path().string();
    // The link points back at the folder itself, so folder/link/game and folder/game are the same
    // file under two paths.
    fs::create_directory_symlink(dir.path(), dir / "link");
    // The game's entry as a front end leaves it after the user played and edited it.
    auto front_end_list = [](const std::string& declaration, const std::string& path,
                             const std::string& indent, const std::string& eol) {
        const std::string i1 = indent, i2 = indent + indent;
        // The first entry has data that a front end added, such as the play count and an edited
        // name, which a rewrite must not lose. The second has a similar file name and must not be
        // taken for the same game.
        return declaration + eol + "<gameList>" + eol +                          //
               i1 + "<game id=\"19897\" source=\"ScreenScraper.fr\">" + eol +    //
               i2 + "<path>" + path + "</path>" + eol +                          //
               i2 + "<name>Lunar Harbor: My Favourite</name>" + eol +            //
               i2 + "<desc>Ships &amp; lights.</desc>" + eol +                   //
               i2 + "<image>./images/Lunar Harbor (Europe).png</image>" + eol +  //
               i2 + "<playcount>7</playcount>" + eol +                           //
               i2 + "<lastplayed>20240101T120000</lastplayed>" + eol +           //
               i1 + "</game>" + eol +                                            //
               i1 + "<game>" + eol +                                             //
               i2 + "<path>./Lunar Harbor (USA).zip</path>" + eol +              //
               i2 + "<name>Lunar Harbor</name>" + eol +                          //
               i1 + "</game>" + eol +                                            //
               "</gameList>" + eol;
    };
    const std::string plain = "<?xml version=\"1.0\"?>";
    struct Case {
        std::string label;
        std::string content;
    };
    // The cases vary the form of the path and the form of the file separately. In each of them the
    // game counts as listed, so a comparison of raw path strings against "./" plus the name would
    // fail four of the eight.
    const Case cases[] = {
        {"./ path, tabs", front_end_list(plain, "./" + game, "\t", "\n")},
        {"bare path", front_end_list(plain, game, "  ", "\n")},
        {"absolute path", front_end_list(plain, folder + "/" + game, "\t", "\n")},
        {"absolute path with dot parts", front_end_list(plain, folder + "/./" + game, "\t", "\n")},
        {"absolute path through a link",
         front_end_list(plain, folder + "/link/" + game, "\t", "\n")},
        {"CRLF line ends", front_end_list(plain, "./" + game, "\t", "\r\n")},
        {"byte order mark", "\xEF\xBB\xBF" + front_end_list(plain, "./" + game, "  ", "\n")},
        {"declaration with an encoding",
         front_end_list("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>",
                        "./" + game, "    ", "\n")},
    };
    // The game exists on disk, so the path through the link leads to a real file and can be
    // resolved.
    write_file(dir / game, "the game");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        write_file(list(), c.content);
        const auto before = games_of(c.content);
        ASSERT_EQ(before.size(), 2u);

        CoverService::_update_game_list(dir.path(), game, "Lunar Harbor (Europe).png");
        // Byte equality covers the CRLF line ends and the byte order mark too, which the parsed
        // comparison below would not notice.
        EXPECT_EQ(read_file(list()), c.content);  // listed already

        CoverService::_update_game_list(dir.path(), "New Game.zip", "New Game.png");
        auto after = games_of(read_file(list()));
        EXPECT_EQ(after.size(), 3u);
        // Goes on to the next case instead of ending the test, and keeps after[2] from being read
        // when it does not exist.
        if (after.size() != 3u) continue;
        // The old entries must come first, in their order, with all attributes and fields
        // unchanged.
        EXPECT_EQ(std::vector(after.begin(), after.begin() + 2), before);
        EXPECT_EQ(after[2][0], (std::pair<std::string, std::string>{"path", "./New Game.zip"}));
    }
}

TEST_F(GameListTest, ALatinOneListIsReadAndWrittenBackAsUtf8) {
    // The name is given in UTF-8 while the list stores the accented letter as the single byte E9.
    // The game is found only if the list is converted by its declared encoding before the paths
    // are compared.
    const std::string game = "Caf\xc3\xa9 Racer (France).zip";
    write_file(
        list(),
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<gameList>\n"
        "  <game><path>./Caf\xe9 Racer (France).zip</path><name>Caf\xe9 Racer</name></game>\n"
        "</gameList>\n");
    CoverService::_update_game_list(dir.path(), game, "Caf\xc3\xa9 Racer (France).png");
    // The old declaration is still there, which shows that the game was recognised and the file
    // was not rewritten.
    EXPECT_NE(read_file(list()).find("encoding=\"ISO-8859-1\""), std::string::npos);

    // A new game forces the rewrite. The declaration becomes utf-8 and the letter must change with
    // it, from E9 to C3 A9, or the file would contradict its own header.
    CoverService::_update_game_list(dir.path(), "Other.zip", "Other.png");
    EXPECT_EQ(read_file(list()),
              "<?xml version='1.0' encoding='utf-8'?>\n<gameList>\n"
              "  <game>\n"
              "    <path>./Caf\xc3\xa9 Racer (France).zip</path>\n"
              "    <name>Caf\xc3\xa9 Racer</name>\n"
              "  </game>\n"
              "  <game>\n"
              "    <path>./Other.zip</path>\n"
              "    <name>Other.zip</name>\n"
              "    <image>./images/Other.png</image>\n"
              "  </game>\n"
              "</gameList>");
}

TEST_F(GameListTest, MarkupCharactersInNamesAreEscaped) {
    CoverService::_update_game_list(dir.path(), "Tom & Jerry <1> \"Caf\xc3\xa9\".zip", "Tom.png");
    // Quotes need no escaping in element text, only in attributes, and the accented letter stays
    // as plain UTF-8 instead of a numeric reference.
    EXPECT_NE(read_file(list()).find("<name>Tom &amp; Jerry &lt;1&gt; \"Caf\xc3\xa9\".zip</name>"),
              std::string::npos);
}

TEST_F(GameListTest, FourThreadsLoseNoEntry) {
    // All threads update the same file. Each update is based on the list as read, so two that
    // overlapped unprotected would both write and one entry would be lost.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value, because the loop goes on changing t while the
        // threads run.
        threads.emplace_back([this, t] {
            for (int i = 0; i < 10; ++i) {
                std::string name = "Game " + std::to_string(t) + "-" + std::to_string(i);
                CoverService::_update_game_list(dir.path(), name + ".zip", name + ".png");
            }
        });
    }
    for (auto& thread : threads) thread.join();

    pugi::xml_document document;
    ASSERT_TRUE(document.load_file(list().c_str()));
    // A set counts an entry written twice once, so 4 threads with 10 distinct names each must give
    // exactly 40 paths.
    std::set<std::string> paths;
    for (pugi::xml_node game : document.child("gameList").children("game")) {
        paths.insert(game.child_value("path"));
    }
    EXPECT_EQ(paths.size(), 40u);
    // Also checks that no temporary file, recognisable by ".tmp." in its name, stays in the folder
    // after the updates.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos)
            << entry.path();
    }
}

TEST_F(GameListTest, MalformedFileIsAnErrorAndLeftUntouched) {
    // An empty file is malformed too, unlike a missing one, which is created. Two root elements
    // and a misspelt end tag also count as errors, so that a rewrite cannot drop content that was
    // not understood.
    const char* malformed[] = {"<gameList><game>", "", "<a/><b/>", "plain text",
                               "<gameList></gameLis>"};
    for (const char* content : malformed) {
        write_file(list(), content);
        EXPECT_ANY_THROW(CoverService::_update_game_list(dir.path(), "Game.zip", "Game.png"))
            << content;
        EXPECT_EQ(read_file(list()), content);
    }
}

TEST_F(GameListTest, OnlyKnulliWritesAList) {
    load_build_config();
    // The service is unreachable, so each scrape ends with the default picture and the system name
    // is the only thing that differs between the cases.
    Config::SCRAPER_API_BASE_URL = refused_url("");
    Config::SYSTEMS_MAPPING = {{"PS", "psx"}};
    Config::DEFAULT_IMAGE_PATH = dir / "default_image.png";
    write_file(Config::DEFAULT_IMAGE_PATH, "picture");
    setenv("ROMS_DIR", (dir / "roms").c_str(), 1);
    setenv("IMGS_DIR", (dir / "roms/{SYSTEM}/images/{IMAGE_NAME}.png").c_str(), 1);
    // The name must match in case: "Knulli" does not count.
    const std::pair<std::string, bool> cases[] = {
        {"stock", false}, {"Knulli", false}, {"", false}, {"knulli", true}};
    for (const auto& [os, listed] : cases) {
        Config::SYSTEMS_OS = os;
        // Removes the previous cover, which would end the scrape early, and any list, which would
        // spoil the check for its absence.
        fs::remove_all(dir / "roms");
        CoverService scraper;
        EXPECT_EQ(scraper.scrape_rom("", "Game.iso", "PS"), "Successfully scraped from cache")
            << os;
        EXPECT_EQ(fs::exists(dir / "roms/psx/gamelist.xml"), listed) << os;
    }
    // The variables belong to the process and would otherwise point later tests at a folder that
    // is gone.
    unsetenv("ROMS_DIR");
    unsetenv("IMGS_DIR");
    load_build_config();
}

TEST_F(GameListTest, ScrapeRomListsAFurtherDiscHidden) {
    load_build_config();
    // Guards for the two variables that are set below, which is why this test has no unsetenv
    // calls at its end.
    ScopedEnv keep_roms{"ROMS_DIR"};
    ScopedEnv keep_imgs{"IMGS_DIR"};
    Config::SCRAPER_API_BASE_URL = refused_url("");
    Config::SYSTEMS_MAPPING = {{"PS", "psx"}};
    Config::SYSTEMS_OS = "knulli";
    Config::DEFAULT_IMAGE_PATH = dir / "default_image.png";
    write_file(Config::DEFAULT_IMAGE_PATH, "picture");
    setenv("ROMS_DIR", (dir / "roms").c_str(), 1);
    setenv("IMGS_DIR", (dir / "roms/{SYSTEM}/images/{IMAGE_NAME}.png").c_str(), 1);
    CoverService scraper;
    scraper.scrape_rom("", "Moon (Disc 1).chd", "PS");
    // The last argument marks the disc as hidden and must reach the list entry. The first disc
    // leaves it out and stays visible.
    scraper.scrape_rom("", "Moon (Disc 2).chd", "PS", true);
    const std::string written = read_file(dir / "roms/psx/gamelist.xml");
    // The image line followed directly by the closing tag shows that the first disc has no hidden
    // element at all, not one that says false.
    EXPECT_NE(written.find("<image>./images/Moon (Disc 1).png</image>\n  </game>"),
              std::string::npos)
        << written;
    EXPECT_NE(written.find("<image>./images/Moon (Disc 2).png</image>\n"
                           "    <hidden>true</hidden>\n  </game>"),
              std::string::npos)
        << written;
    load_build_config();
}

}  // namespace
