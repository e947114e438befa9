// The tilvane-catalog program as maintainers run it, and the demo catalog the build makes with it.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>
#include <set>

#include "catalog/database.h"
#include "test_support.h"

extern char** environ;

using nlohmann::json;
using test_support::BUILD_DIR;
using test_support::SOURCE_DIR;
using test_support::TempDir;
using ::testing::HasSubstr;

namespace {

// Runs the tool with its standard error in `errors`; returns the exit status.
int run_tool(std::vector<std::string> args, const std::filesystem::path& errors) {
    // In a cross-built tree the emulator comes first, so argv[0] below is not necessarily the
    // tool.
    args = test_support::program_command(BUILD_DIR / "tools" / "tilvane-catalog", args);
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must stay unchanged until the spawn is
    // done.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // O_TRUNC empties the file on each run, so a message left by an earlier run cannot satisfy a
    // later check.
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = 0;
    // posix_spawn takes argv[0] as a path and does not search PATH.
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // -1 stands for a failed spawn or death by a signal; it cannot be mistaken for an exit status,
    // which is 0 to 255.
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CatalogToolTest, BuildsAndRefusesWithTheOffendingRowNamed) {
    TempDir dir;
    // The raw string keeps ${URL} literally in the manifest; the value for it comes from --define
    // on the command line.
    test_support::write_file(dir / "m.json", R"({
      "platforms": [{"id": "GB", "name": "Game Boy"}],
      "sources": [{"id": 1, "source_name": "One"}],
      "games": [{"name": "Tetris", "platform_id": "GB", "source_id": 1, "game_url": "${URL}/t.zip"}]})");
    EXPECT_EQ(run_tool({"build", "--from", (dir / "m.json").string(), "--out",
                        (dir / "c.db").string(), "--define", "URL=http://x"},
                       dir / "err.txt"),
              0);
    EXPECT_EQ(Database(dir / "c.db").get_games("ALL").first, 1);

    // Source id 0 is the row the tool must refuse. The message counts rows from 1, so the first
    // source is "row 1".
    test_support::write_file(dir / "bad.json",
                             R"({"platforms": [], "sources": [{"id": 0, "source_name": "Zero"}],
      "games": []})");
    EXPECT_EQ(
        run_tool({"build", "--from", (dir / "bad.json").string(), "--out", (dir / "d.db").string()},
                 dir / "err.txt"),
        1);
    EXPECT_THAT(test_support::read_file(dir / "err.txt"),
                HasSubstr("sources row 1 (id 0, \"Zero\"): the source id 0 is reserved"));
    // --from lacks its value here: a usage error exits with 2, whereas refused data exits with 1.
    EXPECT_EQ(run_tool({"build", "--from"}, dir / "err.txt"), 2);
    EXPECT_THAT(test_support::read_file(dir / "err.txt"),
                HasSubstr("usage: tilvane-catalog build"));
}

// Comparing whole sets catches both a served file no game links and a link to a file not served.
TEST(DemoCatalogTest, ServedFilesMatchTheGamesThatPointAtThem) {
    std::ifstream in(SOURCE_DIR / "assets-src" / "catalog" / "demo_catalog.json");
    json manifest = json::parse(in);
    std::set<std::string> served = manifest["served_files"].get<std::set<std::string>>();
    std::set<std::string> linked;
    const std::string prefix = "${TILVANE_DEMO_CONTENT_URL}/games/";
    for (const auto& g : manifest["games"]) {
        const auto url = g["game_url"].get<std::string>();
        // rfind with position 0 can match only at the start, so games hosted elsewhere are
        // skipped. After the prefix, "A%20B.zip" becomes "games/A B.zip", the form used in
        // served_files.
        if (url.rfind(prefix, 0) == 0)
            linked.insert("games/" + test_support::percent_decoded(url.substr(prefix.size())));
    }
    EXPECT_EQ(linked, served);
    // Two empty sets would also compare equal, so this makes sure there was something to compare.
    EXPECT_FALSE(served.empty());
}

TEST(DemoCatalogTest, BuiltCatalogIsReadableAndNamesConsolePictures) {
    Database db(BUILD_DIR / "assets" / "catalog.db");
    auto platforms = db.get_platforms();
    ASSERT_GT(platforms.size(), 10u);
    // The loop starts at 1, so the first platform's picture is not checked.
    for (std::size_t i = 1; i < platforms.size(); ++i) {
        std::string id = platforms[i].id;
        // tolower needs a value in unsigned char range, hence the inner cast. An id of "GB"
        // expects the picture "gb.png".
        for (auto& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(platforms[i].image, id + ".png");
    }
    // The search is typed without the accent and must still find "Pokémon".
    auto [total, rows] = db.get_games("ALL", 0, "pokemon", 10, 0);
    EXPECT_GT(total, 5);
    EXPECT_THAT(rows.at(0).name, HasSubstr("Pokémon"));
}

}  // namespace
