// Catalog queries against a small catalog made by the catalog builder.
#include "catalog/database.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "base/config.h"
#include "base/logger.h"
#include "catalog/catalog_builder.h"
#include "catalog/catalog_format.h"
#include "jobs/game_download_job.h"
#include "test_support.h"

using nlohmann::json;
using test_support::TempDir;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

json game(int id, const char* name, const char* platform, int source) {
    return {{"id", id},
            {"name", name},
            {"platform_id", platform},
            {"source_id", source},
            {"game_url", std::string("http://127.0.0.1/") + std::to_string(id) + ".zip"}};
}

// Sources are stored out of id order on purpose; "VB" and source 4 hold no games; the platform
// "ZZ" and source 5 are deleted after the build, leaving one game pointing at each. The three
// Tetris spellings are equal names for the catalog's case-blind order, on different platforms.
json fixture_manifest() {
    json games = json::array({
        game(1, "Super Mario Land", "GB", 3),
        game(2, "Super Mario Land 2", "GB", 1),
        game(3, "Pokémon Red", "GB", 1),
        game(4, "Tetris", "GB", 2),
        game(5, "Mario's Picross", "GB", 3),
        game(6, "Marionette Quest", "PS", 2),
        game(7, "Final Fantasy VII", "PS", 2),
        game(8, "ape escape", "PS", 1),
        game(9, "Sonic the Hedgehog", "MD", 1),
        game(10, "Streets of Rage", "MD", 3),
        game(11, "Zany Golf", "MD", 1),
        game(12, "Lost Platform Game", "ZZ", 1),
        game(13, "Lost Source Game", "GB", 5),
        game(14, "TETRIS", "MD", 2),
        game(15, "tetris", "GB", 2),
    });
    // Index 6 is game 7. Its extra columns cover text, a real number and null, and no other row
    // has them, so the builder has to cope with rows of different shapes. The attributes value is
    // plain text here, not an object, and comes back unchanged.
    games[6]["region"] = "USA";
    games[6]["rating"] = 4.5;
    games[6]["notes"] = nullptr;
    games[6]["attributes"] = "disc=1";
    return {{"platforms",
             {{{"id", "PS"}, {"name", "PlayStation"}, {"isExtractable", true}, {"canBeRenamed", 0}},
              {{"id", "GB"}, {"name", "Game Boy"}, {"isExtractable", 1}, {"canBeRenamed", 1}},
              {{"id", "MD"}, {"name", "Mega Drive"}},
              {{"id", "VB"}, {"name", "Virtual Boy"}},
              {{"id", "ZZ"}, {"name", "Deleted"}}}},
            {"sources",
             {{{"id", 3}, {"source_name", "Gamma"}},
              {{"id", 1}, {"source_name", "Alpha"}},
              {{"id", 2}, {"source_name", "Beta"}},
              {{"id", 4}, {"source_name", "Empty"}},
              {{"id", 5}, {"source_name", "Deleted"}}}},
            {"games", games}};
}

// Runs SQL over a connection of its own, separate from any Database. sqlite3_open creates a
// missing file, which the test that writes its catalogs from scratch relies on. A failed assertion
// returns from this helper but not from its caller, so the test goes on after it.
void exec_on(const std::filesystem::path& file, const char* sql) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
    SqlitePtr db(raw);
    ASSERT_EQ(sqlite3_exec(raw, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
}

// Gives each test a fresh folder with its own log, a damaged catalog in file and a copy of it in
// undeclared_file. The two differ just in the version stored in the file, so differing answers
// point at the choice of queries and not at the data.
class DatabaseTest : public ::testing::Test {
  protected:
    // The order matters: the logger is set up first so that the test's log lands in its folder,
    // and the copy is taken after the deletions so that both files lack the same platform and
    // source rows.
    void SetUp() override {
        setup_logger(dir / "test.log");
        build_catalog(fixture_manifest(), file);
        exec_on(file, "DELETE FROM platforms WHERE id = 'ZZ'; DELETE FROM sources WHERE id = 5");
        // The same content as another tool would leave it: nothing declared about games_fts.
        std::filesystem::copy_file(file, undeclared_file);
        exec_on(undeclared_file, "PRAGMA user_version = 0");
    }

    std::string log_text() const { return test_support::read_file(dir / "test.log"); }

    template <typename Row>
    static std::vector<std::string> names(const std::vector<Row>& rows) {
        std::vector<std::string> out;
        for (const auto& row : rows) out.push_back(row.name);
        return out;
    }

    // dir has to stay ahead of the two paths below, because their initialisers use it and members
    // are initialised in order of declaration.
    TempDir dir;
    std::filesystem::path file = dir / "catalog.db";
    std::filesystem::path undeclared_file = dir / "undeclared.db";
};

// The query plan SQLite picks for a statement as the database ran it, one step per line; a step
// nested in a subquery starts with "  ".
std::string query_plan(const std::filesystem::path& file, const ExecutedStatement& run) {
    sqlite3* raw = nullptr;
    EXPECT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
    SqlitePtr db(raw);
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(
        sqlite3_prepare_v2(raw, ("EXPLAIN QUERY PLAN " + run.sql).c_str(), -1, &statement, nullptr),
        SQLITE_OK)
        << sqlite3_errmsg(raw);
    // Declared after db, so it is destroyed first and the statement is finalised before its
    // connection closes.
    StatementPtr owned(statement);
    // Binds the recorded values again, in the same order. SQLite numbers parameters from 1, so
    // element 0 goes to parameter 1, and SQLITE_TRANSIENT makes it take its own copy of a text.
    for (std::size_t i = 0; i < run.parameters.size(); ++i) {
        const Value& v = run.parameters[i];
        const int index = static_cast<int>(i + 1);
        if (v.is_integer())
            sqlite3_bind_int64(statement, index, v.as_integer());
        else
            sqlite3_bind_text(statement, index, v.as_text().c_str(), -1, SQLITE_TRANSIENT);
    }
    std::string plan;
    // Each result row is one plan step: column 1 is the id of the parent step, 0 at the top level,
    // and column 3 is the description. Every nested step gets the same two spaces, however deep it
    // is, and the sort check further down depends on that indent.
    while (sqlite3_step(statement) == SQLITE_ROW) {
        if (sqlite3_column_int(statement, 1) != 0) plan += "  ";
        plan +=
            reinterpret_cast<const char*>(sqlite3_column_text(statement, 3)) + std::string("\n");
    }
    return plan;
}

TEST_F(DatabaseTest, PlatformsStartWithAllAndSkipPlatformsWithoutGames) {
    Database db(file);
    auto platforms = db.get_platforms();
    // Virtual Boy has no games, and ZZ still has a game but no platform row, so neither appears.
    // The rest are sorted by name, not in the stored order PS, GB, MD.
    EXPECT_THAT(names(platforms),
                ElementsAre("All Platforms", "Game Boy", "Mega Drive", "PlayStation"));
    EXPECT_EQ(platforms[0],
              (PlatformRecord{.id = "ALL", .name = "All Platforms", .image = "all.png"}));
    EXPECT_EQ(platforms[1].image, "gb.png");
    EXPECT_TRUE(platforms[3].isExtractable);
    EXPECT_FALSE(platforms[3].canBeRenamed);
    EXPECT_THAT(log_text(), HasSubstr("data.database - INFO - Retrieved 4 platforms"));
}

TEST_F(DatabaseTest, SourcesKeepStoredOrderAndOnlyThoseWithGamesOfThePlatform) {
    struct Case {
        const char* platform;
        std::vector<std::int64_t> ids;
    };
    // The stored order is 3, 1, 2, 4, and 5 is gone. Games of GB use sources 1, 2, 3 and the
    // deleted 5, which gives 3, 1, 2 behind the leading 0. A platform without games, or one that
    // does not exist, still gets the entry for all sources.
    const Case cases[] = {
        {"ALL", {0, 3, 1, 2, 4}},  // every source, even without games
        {"GB", {0, 3, 1, 2}},     {"PS", {0, 1, 2}}, {"VB", {0}}, {"NOPE", {0}},
    };
    Database db(file);
    for (const auto& c : cases) {
        auto sources = db.get_sources(c.platform);
        std::vector<std::int64_t> ids;
        for (const auto& s : sources) ids.push_back(s.id);
        EXPECT_EQ(ids, c.ids) << c.platform;
        EXPECT_EQ(sources.front(), (SourceRecord{.id = 0, .source_name = "All Sources"}))
            << c.platform;
    }
    // The counts include the entry for all sources, so GB's three make 4 and VB's none makes 1.
    EXPECT_THAT(log_text(), HasSubstr("Retrieved 4 sources for platform"));
    EXPECT_THAT(log_text(), HasSubstr("Retrieved 1 sources for platform"));
}

// Run against the builder's catalog (which declares one full-text row per game, rowid = id) and
// against the same file without the declaration: both must answer every case record for record.
TEST_F(DatabaseTest, GamesPagesFiltersAndSearchesAlikeWithAndWithoutTheDeclaration) {
    // A source of 0 and no source both mean every source, and an empty search equals no search.
    // total is the number of matches without paging, while names is the expected page in order.
    struct Case {
        const char* label;
        std::string platform;
        std::optional<std::int64_t> source;
        std::optional<std::string> search;
        std::optional<std::int64_t> limit;
        std::optional<std::int64_t> offset;
        std::int64_t total;
        std::vector<std::string> names;
    };
    // The games whose platform or source row is gone count toward totals but are never listed.
    const Case cases[] = {
        {"first page",
         "ALL",
         0,
         "",
         10,
         0,
         15,
         {"ape escape", "Final Fantasy VII", "Mario's Picross", "Marionette Quest", "Pokémon Red",
          "Sonic the Hedgehog", "Streets of Rage", "Super Mario Land", "Super Mario Land 2",
          "Tetris"}},
        {"second page, equal names by id",
         "ALL",
         std::nullopt,
         std::nullopt,
         10,
         10,
         15,
         {"TETRIS", "tetris", "Zany Golf"}},
        {"offset past the end", "ALL", 0, "", 10, 100, 15, {}},
        {"limit without offset",
         "ALL",
         0,
         "",
         2,
         std::nullopt,
         15,
         {"ape escape", "Final Fantasy VII"}},
        {"no limit",
         "MD",
         0,
         "",
         std::nullopt,
         std::nullopt,
         4,
         {"Sonic the Hedgehog", "Streets of Rage", "TETRIS", "Zany Golf"}},
        {"platform",
         "GB",
         0,
         "",
         10,
         0,
         7,
         {"Mario's Picross", "Pokémon Red", "Super Mario Land", "Super Mario Land 2", "Tetris",
          "tetris"}},
        {"platform and source", "GB", 1, "", 10, 0, 2, {"Pokémon Red", "Super Mario Land 2"}},
        {"source only",
         "ALL",
         2,
         "",
         10,
         0,
         5,
         {"Final Fantasy VII", "Marionette Quest", "Tetris", "TETRIS", "tetris"}},
        {"equal names across a page boundary", "ALL", 2, "", 2, 3, 5, {"TETRIS", "tetris"}},
        {"equal names found by search", "ALL", 0, "tetr", 10, 0, 3, {"Tetris", "TETRIS", "tetris"}},
        {"missing platform row", "ZZ", 0, "", 10, 0, 1, {}},
        {"missing source row", "ALL", 5, "", 10, 0, 1, {}},
        {"prefix search",
         "ALL",
         0,
         "mario",
         10,
         0,
         4,
         {"Mario's Picross", "Marionette Quest", "Super Mario Land", "Super Mario Land 2"}},
        {"every word must match, the last as prefix",
         "ALL",
         0,
         "super mar",
         10,
         0,
         2,
         {"Super Mario Land", "Super Mario Land 2"}},
        {"search within platform", "PS", 0, "mario", 10, 0, 1, {"Marionette Quest"}},
        {"diacritics and case folded", "ALL", 0, "POKEMON", 10, 0, 1, {"Pokémon Red"}},
        {"accented query", "ALL", 0, "poké", 10, 0, 1, {"Pokémon Red"}},
        {"no match", "ALL", 0, "zzzz", 10, 0, 0, {}},
        {"search counts games without a listed row", "ALL", 0, "lost", 10, 0, 2, {}},
    };
    Database declared(file);
    Database undeclared(undeclared_file);
    // The totals and lists differ: 15 games match ALL, but the ones at ZZ and source 5 cannot be
    // listed, so 13 remain. Page one still shows ten and page two the last three, which means that
    // limit and offset count listed games and not the total.
    for (const auto& c : cases) {
        auto [total, rows] = declared.get_games(c.platform, c.source, c.search, c.limit, c.offset);
        EXPECT_EQ(total, c.total) << c.label;
        EXPECT_THAT(names(rows), ElementsAreArray(c.names)) << c.label;
        auto generic = undeclared.get_games(c.platform, c.source, c.search, c.limit, c.offset);
        EXPECT_EQ(generic.first, total) << c.label;
        EXPECT_EQ(generic.second, rows) << c.label;
    }
}

// The declared catalog's pages come from the full-text index already in list order: the index
// is asked for rowid order (FTS5 marks that with 64, or 192 backwards, in its plan), nothing but
// the page itself is sorted, and games is only looked up for the page. Without a search the
// undeclared catalog has to read every full-text row. Run on the damaged fixture and on an intact
// build of it.
TEST_F(DatabaseTest, DeclaredCatalogPagesComeFromTheIndexInListOrder) {
    struct Case {
        const char* platform;
        std::int64_t source;
        const char* search;
    };
    const Case cases[] = {{"ALL", 0, ""},      {"GB", 0, ""},       {"GB", 1, ""},
                          {"ALL", 2, ""},      {"ALL", 0, "mario"}, {"GB", 3, "s"},
                          {"ALL", 1, "super"}, {"PS", 0, "marion"}};
    // Built from the same manifest but with no rows deleted, so the plan is checked both with and
    // without games that have lost their platform or source.
    const auto intact_file = dir / "intact.db";
    build_catalog(fixture_manifest(), intact_file);
    for (const auto& c : cases) {
        for (const auto& catalog : {file, intact_file, undeclared_file}) {
            Database db(catalog);
            db.record_statements(true);
            // What counts here is the statement, not its rows: offset 500 lies far past the 15
            // games. The two recorded statements are the count and then the page, so the page
            // query has to run even when it has nothing to return.
            db.get_games(c.platform, c.source, c.search, 10, 500);
            ASSERT_EQ(db.recorded_statements().size(), 2u);
            const auto& page = db.recorded_statements()[1];
            const std::string plan = query_plan(catalog, page);
            const std::string label = std::string(c.platform) + " " + std::to_string(c.source) +
                                      " \"" + c.search + "\" " + catalog.string() + "\n" +
                                      page.sql + "\n" + plan;
            if (catalog == undeclared_file) {
                // With a search the undeclared catalog's plan is left open. Without one, index 0
                // followed directly by the line end shows a full read with no constraint handed to
                // the full-text table.
                if (std::string(c.search).empty()) {
                    EXPECT_THAT(plan, HasSubstr("SCAN games_fts VIRTUAL TABLE INDEX 0:\n"))
                        << label;
                }
                continue;
            }
            EXPECT_THAT(plan,
                        ::testing::ContainsRegex("SCAN [a-z_]+ VIRTUAL TABLE INDEX (64|192):"))
                << label;
            // The two leading spaces are the indent that query_plan gives to nested steps. Sorting
            // the few rows of the finished page at the top level is therefore allowed, while
            // sorting inside the subquery that picks the page is not.
            EXPECT_THAT(plan, Not(HasSubstr("  USE TEMP B-TREE"))) << label;
            // Looks for a whole read of the games table, under its name or as g. The space or line
            // end after the name keeps games_fts from matching.
            EXPECT_THAT(plan, Not(::testing::ContainsRegex("SCAN (g|games)( |\n)"))) << label;
        }
    }
}

// A catalog of a few hundred games built to stress the list order and the filters: names from a
// small vocabulary with accents, case variants and exact duplicates, ids in no particular order,
// platform ids that are not plain words, a negative source id.
json comparison_manifest() {
    // Mario, mario and Márió are one word to the search, which folds case and accents. The list
    // order folds case alone, so there Márió stays apart from the other two.
    const char* words[] = {"Super",  "Mario",   "mario",   "Márió",  "Adventure", "Star",
                           "soccer", "Pokémon", "POKEMON", "Zelda",  "Link's",    "Awakening",
                           "Space",  "2",       "Ace",     "arcade", "Éclair",    "Mega",
                           "Man",    "X",       "Sonic",   "Street"};
    // ps and PS differ in case alone and must stay separate platforms, SEGA CD has a space and
    // Éé-1 has accents and a hyphen. Among the source ids, 4000000000 lies above the signed 32-bit
    // range, so an id cut down to int would be caught.
    const char* platforms[] = {"GB", "SEGA CD", "Éé-1", "ps", "PS"};
    const std::int64_t sources[] = {7, -3, 1, 4000000000};
    json games = json::array();
    // A small fixed generator makes the same catalog on each run, so a failure can be repeated.
    // Unsigned overflow wraps by definition, and the result is taken from the higher bits because
    // the low bits of such a generator repeat after a few steps.
    unsigned state = 12345;
    auto next = [&](unsigned n) {
        state = state * 1103515245u + 12345u;
        return (state >> 16) % n;
    };
    // 360 - i runs from 360 down to 1 and i % 7 adds whole thousands, which keeps the ids unique:
    // i = 0 gives 360, i = 1 gives 1359 and i = 7 gives 353.
    for (int i = 0; i < 360; ++i) {
        std::string name;
        const unsigned count = 1 + next(4);
        for (unsigned w = 0; w < count; ++w)
            name += std::string(w ? " " : "") + words[next(std::size(words))];
        if (next(5) == 0) name += " (" + std::to_string(next(3)) + ")";
        // Ids run backwards in stretches, so equal names are not stored in id order.
        const int id = (i % 7) * 1000 + (360 - i);
        games.push_back({{"id", id},
                         {"name", name},
                         {"platform_id", platforms[next(std::size(platforms))]},
                         {"source_id", sources[next(std::size(sources))]},
                         {"game_url", "http://127.0.0.1/" + std::to_string(id) + ".zip"},
                         {"size", i}});
    }
    json platform_rows = json::array();
    for (const char* id : platforms)
        platform_rows.push_back({{"id", id}, {"name", std::string("Platform ") + id}});
    json source_rows = json::array();
    for (std::int64_t id : sources)
        source_rows.push_back({{"id", id}, {"source_name", "Source " + std::to_string(id)}});
    return {{"platforms", platform_rows}, {"sources", source_rows}, {"games", games}};
}

// The declared catalog's ranked queries against the plain queries on the same file: every total
// and every page record for record, over searches, filters and pages of every kind, on an intact
// catalog and on one that lost a platform row and a source row after it was built.
TEST(DatabaseComparisonTest, RankedQueriesAnswerLikeThePlainQueries) {
    TempDir dir;
    setup_logger(dir / "test.log");
    const json manifest = comparison_manifest();
    const auto intact = dir / "intact.db";
    const auto damaged = dir / "damaged.db";
    build_catalog(manifest, intact);
    build_catalog(manifest, damaged);
    // Both files come from one manifest, and the deletions hit this one alone. Its games of ps and
    // source -3 stay in the games table and in the index, without a row to join.
    exec_on(damaged, "DELETE FROM platforms WHERE id = 'ps'; DELETE FROM sources WHERE id = -3");

    // The list order on its own terms: names in their case-blind order, equal names by id.
    std::vector<std::pair<std::string, std::int64_t>> expected;
    for (const auto& g : manifest["games"])
        expected.emplace_back(g["name"].get<std::string>(), g["id"].get<std::int64_t>());
    // sqlite3_stricmp folds ASCII letters alone, like SQLite's NOCASE order, so Éclair sorts after
    // Zelda. The id settles ties, which makes the order complete and lets the test compare
    // position by position.
    std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
        const int order = sqlite3_stricmp(a.first.c_str(), b.first.c_str());
        return order != 0 ? order < 0 : a.second < b.second;
    });

    const std::vector<std::optional<std::string>> searches = {
        std::nullopt, "", "a", "s", "m", "mar", "MARIO", "márió", "poke", "pokémon", "super mar",
        "\"super mario\"", "zelda link", "link's", "2", "x", "é", "eclair", "mario -", "\"",
        "mario OR zelda", "NOT", "zzzz", "ma ma",
        // What the search keyboard types: capitals, digits, the punctuation keys, spaces.
        "SUPER MAR", "MARIO ", " MAR", "0", "2 ", "X 2", "@", "#", "/", "_", "?", "!", "MARIO!",
        "MAN_", "MEGA-MAN", "STAR/", "\"MARIO", "MARIO\"", "\"MEGA MAN\"", "A@B", "#1", "A", "9",
        "Z"};
    struct Filter {
        std::string platform;
        std::optional<std::int64_t> source;
    };
    const Filter filters[] = {{"ALL", 0},  {"ALL", std::nullopt}, {"GB", 0},  {"SEGA CD", -3},
                              {"Éé-1", 7}, {"ALL", 4000000000},   {"ps", 0},  {"PS", 1},
                              {"NOPE", 0}, {"ALL", 99},           {"ALL", -3}};
    struct Page {
        std::optional<std::int64_t> limit;
        std::optional<std::int64_t> offset;
    };
    // SQLite takes a negative limit as no limit and a negative offset as 0, so {-1, 5} lists
    // everything from the sixth game on and {10, -3} is the first page. The ranked query works
    // with positions in the list order and has to arrive at the same rows.
    const Page pages[] = {{10, 0},
                          {10, 10},
                          {10, 35},
                          {10, 70},
                          {10, 1000},
                          {3, 7},
                          {0, 0},
                          {-1, 5},
                          {10, -3},
                          {10, std::nullopt},
                          {std::nullopt, std::nullopt},
                          {std::nullopt, 5}};  // an offset alone is ignored

    int listed_pages = 0;
    for (const auto& file : {intact, damaged}) {
        // Both objects read the same file, and use_generic_queries moves one of them to the plain
        // queries. A difference between their answers can then come from the query alone.
        Database ranked(file);
        Database plain(file);
        plain.use_generic_queries(true);
        for (const auto& search : searches) {
            for (const auto& f : filters) {
                // Pages placed by the selection's own size: the middle one and the ones around the
                // end, where the ranked query counts off from the last match instead of the first.
                const std::int64_t size = plain.get_games(f.platform, f.source, search, 1, 0).first;
                std::vector<Page> selection_pages(std::begin(pages), std::end(pages));
                // For a size of 37 the offsets are 18, 19, 30, 27, 36 and 37: the middle, the last
                // page of ten, the last ten matches, the last match and one past it. For a size of
                // 0 some of them turn negative, and both queries have to answer those alike too.
                for (std::int64_t offset :
                     {size / 2, size / 2 + 1, (size - 1) / 10 * 10, size - 10, size - 1, size})
                    selection_pages.push_back({10, offset});
                selection_pages.push_back({size, 0});
                selection_pages.push_back({size / 3, size / 3 * 2});
                for (const auto& p : selection_pages) {
                    const auto want =
                        plain.get_games(f.platform, f.source, search, p.limit, p.offset);
                    const auto got =
                        ranked.get_games(f.platform, f.source, search, p.limit, p.offset);
                    const std::string label =
                        file.filename().string() + " search " + search.value_or("(none)") +
                        " platform " + f.platform + " source " +
                        (f.source ? std::to_string(*f.source) : "(none)") + " limit " +
                        (p.limit ? std::to_string(*p.limit) : "(none)") + " offset " +
                        (p.offset ? std::to_string(*p.offset) : "(none)");
                    ASSERT_EQ(got.first, want.first) << label;
                    ASSERT_EQ(got.second, want.second) << label;
                    if (!got.second.empty()) ++listed_pages;
                }
            }
        }
        // Agreement of the two paths says nothing about whether the order is right, so the full
        // list is also held against expected, which was sorted without the database.
        auto [total, all] = ranked.get_games("ALL", 0, "", std::nullopt, std::nullopt);
        EXPECT_EQ(total, static_cast<std::int64_t>(expected.size()));
        if (file == intact) {
            ASSERT_EQ(all.size(), expected.size());
            for (std::size_t i = 0; i < all.size(); ++i) {
                EXPECT_EQ(all[i].name, expected[i].first) << i;
                EXPECT_EQ(all[i].id, expected[i].second) << i;
            }
        } else {
            EXPECT_LT(all.size(), expected.size());  // games without a row are not listed
        }
    }
    // Both paths failing alike would compare equal too: most cases must list games.
    EXPECT_GT(listed_pages, 1000);
}

// Catalogs written by other tools, or by an earlier build of ours, declare nothing or another
// format: they keep the plain queries, whatever their full-text table looks like, and list the
// same games in the same order as a catalog built today from the same games.
TEST(DatabaseForeignCatalogTest, UndeclaredLayoutsAnswerLikeABuiltCatalog) {
    TempDir dir;
    setup_logger(dir / "test.log");
    const char* words[] = {"Super", "Mario", "Star", "Soccer", "Space", "Mega", "Man", "Zelda"};
    json games = json::array();
    for (int i = 0; i < 90; ++i) {
        // Distinct names, so the order of the plain query has no ties to leave open.
        const std::string name = std::string(words[(i * 7) % 8]) + " " + words[(i * 3 + 1) % 8] +
                                 " " + std::to_string(i);
        games.push_back(game(1000 - i, name.c_str(), i % 3 ? "GB" : "MD", 1 + i % 2));
    }
    const json manifest = {
        {"platforms",
         {{{"id", "GB"}, {"name", "Game Boy"}}, {{"id", "MD"}, {"name", "Mega Drive"}}}},
        {"sources", {{{"id", 1}, {"source_name", "One"}}, {{"id", 2}, {"source_name", "Two"}}}},
        {"games", games}};
    const auto built = dir / "built.db";
    build_catalog(manifest, built);

    struct Layout {
        const char* label;
        const char* table;
        const char* rows;
        int user_version;
    };
    const Layout layouts[] = {
        {"fts5, id indexed, rows in id order", "fts5(id, name)",
         "SELECT id, name FROM games ORDER BY id DESC", 0},
        {"an earlier build of ours", "fts5(id UNINDEXED, name, prefix = '1 2 3')",
         "SELECT id, name FROM games ORDER BY id", 0x54564301},
        {"fts4", "fts4(id, name)", "SELECT id, name FROM games ORDER BY name DESC", 0},
        {"an unknown version", "fts5(name, id UNINDEXED)", "SELECT id, name FROM games", 7},
    };
    Database reference(built);
    for (const auto& layout : layouts) {
        const auto file = dir / (std::to_string(&layout - layouts) + ".db");
        std::filesystem::copy_file(built, file);
        // Replaces the builder's full-text table in the copy and leaves the other tables as they
        // are. The insert names its columns because the layouts declare them in different orders.
        // It sets no rowid, so SQLite numbers the rows itself and a rowid is no longer the game's
        // id.
        const std::string sql =
            std::string("DROP TABLE games_fts; CREATE VIRTUAL TABLE games_fts ") + "USING " +
            layout.table + "; INSERT INTO games_fts (id, name) " + layout.rows +
            "; PRAGMA user_version = " + std::to_string(layout.user_version) + ";";
        exec_on(file, sql.c_str());
        Database foreign(file);
        int listed = 0;
        for (const char* search : {"", "s", "mar", "super ma", "MEGA MAN 2", "zzzz", "\""}) {
            for (const auto& [platform, source] : std::vector<std::pair<std::string, int>>{
                     {"ALL", 0}, {"GB", 0}, {"GB", 2}, {"ALL", 1}}) {
                const std::int64_t size = reference.get_games(platform, source, search, 1, 0).first;
                // With fewer than three matches the last offset is negative, as with zzzz, where
                // it is -3.
                for (std::int64_t offset : {std::int64_t{0}, size / 2, size - 3}) {
                    const auto want = reference.get_games(platform, source, search, 10, offset);
                    const auto got = foreign.get_games(platform, source, search, 10, offset);
                    const std::string label = std::string(layout.label) + " search \"" + search +
                                              "\" " + platform + " " + std::to_string(source) +
                                              " offset " + std::to_string(offset);
                    EXPECT_EQ(got.first, want.first) << label;
                    EXPECT_EQ(got.second, want.second) << label;
                    listed += !got.second.empty();
                }
            }
        }
        // 7 searches, 4 filters and 3 offsets make 84 pages per layout. About half have to list
        // something, since empty answers on both sides would agree too.
        EXPECT_GT(listed, 40) << layout.label;
    }
}

// The prefix star is added to the text as typed, so these reach the engine as faulty expressions;
// a lone quote, for example, opens a string that is never closed. The error is logged and the
// caller gets a total of 0 and no rows, with no exception.
TEST_F(DatabaseTest, SearchTextsTheFullTextEngineRejectsGiveNothing) {
    Database db(file);
    for (std::string text : {"\"", "-", "?", "!", "@", "#", "/", "mario -", "link's", " "}) {
        auto [total, rows] = db.get_games("ALL", 0, text, 10, 0);
        EXPECT_EQ(total, 0) << text;
        EXPECT_THAT(rows, IsEmpty()) << text;
    }
    EXPECT_THAT(log_text(),
                HasSubstr("data.database - ERROR - Error fetching games: unterminated string"));
    EXPECT_THAT(log_text(), HasSubstr("Error fetching games: fts5: syntax error near"));
    // The statement cache survives failed queries.
    EXPECT_EQ(db.get_games("ALL", 0, "mario", 10, 0).first, 4);
}

TEST_F(DatabaseTest, GameRecordsCarryTheirColumnsAndTheJoinedMembers) {
    Database db(file);
    // Recording keeps each statement with its bound values. get_games runs the count first and the
    // page second; the page takes the same values plus limit 10 and offset 0.
    db.record_statements(true);
    auto [total, rows] = db.get_games("PS", 2, "final", 10, 0);
    ASSERT_EQ(rows.size(), 1u);
    // Every value reaches SQLite bound, the search text with only the prefix star added, the
    // filters as the words the catalog indexes them under.
    const auto& run = db.recorded_statements();
    ASSERT_EQ(run.size(), 2u);
    const std::string filters = platform_filter_word("PS") + " AND " + source_filter_word(2);
    EXPECT_EQ(run[0].parameters, (std::vector<Value>{"final*", filters}));
    EXPECT_EQ(run[1].parameters, (std::vector<Value>{"final*", filters, 10, 0}));
    for (const auto& statement : run) {
        EXPECT_EQ(statement.sql.find("final"), std::string::npos);
        EXPECT_EQ(statement.sql.find("PS"), std::string::npos);
    }
    const GameRecord expected{.id = 7,
                              .name = "Final Fantasy VII",
                              .platform_id = "PS",
                              .source_id = 2,
                              .game_url = "http://127.0.0.1/7.zip",
                              .attributes = "disc=1",
                              .source_name = "Beta",
                              .platform_name = "PlayStation",
                              .isExtractable = true};
    EXPECT_EQ(rows[0], expected);
    EXPECT_THAT(log_text(),
                HasSubstr("Retrieved 1 games matching criteria platform PS offset 0 search final"));
}

// Catalogs another tool could leave: no constraints, missing tables, NULLs and wrong types in
// every column read, absurd names. Queries answer rows or nothing, and a job made from any row
// works only inside its own folder under downloads.
TEST(DatabaseHostileCatalog, QueriesNeverThrowAndRowsMakeOnlyContainedJobs) {
    // Columns without a type accept any value and keep it as given, so the text '1' does not turn
    // into the number 1.
    const char* tables =
        "CREATE TABLE platforms(id, name, image, isExtractable, canBeRenamed);"
        "CREATE TABLE sources(id, source_name);"
        "CREATE TABLE games(id, name, platform_id, source_id, game_url, image_url, attributes);"
        "CREATE VIRTUAL TABLE games_fts USING fts5(name, id UNINDEXED);";
    const std::string long_name(1000, 'L');
    // The rows mix NULL, blobs, reals and text where other types are expected, and some names
    // cannot serve as folder names as they stand. The last statement gives every game a full-text
    // row under the same rowid, so the index covers them all.
    const std::string rows =
        "INSERT INTO platforms VALUES ('GB', NULL, NULL, NULL, NULL), (NULL, 'x', 3, 'yes', x'00'),"
        " (7, 7, 7, 7.5, -1);"
        "INSERT INTO sources VALUES (1, NULL), (NULL, NULL), ('1', x'ff00');"
        "INSERT INTO games VALUES"
        " (1, NULL, 'GB', 1, NULL, NULL, NULL),"
        " (2, '..', 'GB', 1, 'http://127.0.0.1:1/..', NULL, NULL),"
        " (3, '" +
        long_name +
        "', 'GB', 1, 'http://127.0.0.1:1/a.zip', 5, 6),"
        " (4, char(1,10,13,9,27), 'GB', 1, x'00ff', x'', 1.5),"
        " (5, '<>:\"/\\|?*', 'GB', 1, 'http://127.0.0.1:1/b.zip', '', ''),"
        " (6, 42, 7, '1', 3.25, NULL, NULL),"
        " ('x', 'Game', 'GB', NULL, 'http://127.0.0.1:1/c.zip', NULL, NULL);"
        "INSERT INTO games_fts(rowid, name, id) SELECT rowid, name, id FROM games;";
    struct Case {
        const char* label;
        std::string sql;
    };
    const Case cases[] = {
        {"every hostile row", std::string(tables) + rows},
        {"no games table", "CREATE TABLE platforms(id, name); CREATE TABLE sources(id);"},
        {"no platforms table", std::string(tables) + rows + "DROP TABLE platforms;"},
        {"no sources table", std::string(tables) + rows + "DROP TABLE sources;"},
        {"no search table", std::string(tables) + rows + "DROP TABLE games_fts;"},
        {"tables of the wrong shape",
         "CREATE TABLE platforms(a); CREATE TABLE sources(b); CREATE TABLE games(c);"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        setup_logger(dir / "test.log");
        const auto catalog = dir / "catalog.db";
        exec_on(catalog, c.sql.c_str());
        // DOWNLOAD_DIR is shared by the whole program, so its value is kept and put back after the
        // case. The replacement is made before any job exists, as the jobs are checked against it.
        const std::filesystem::path saved = Config::DOWNLOAD_DIR;
        Config::DOWNLOAD_DIR = dir / "downloads";
        Database db(catalog);
        std::vector<GameRecord> games;
        for (const auto& platform : db.get_platforms()) {
            const std::string& id = platform.id;
            for (const auto& source : db.get_sources(id)) {
                auto [total, page] = db.get_games(id, source.id, std::nullopt, 10, 0);
                EXPECT_GE(total, 0);
                games.insert(games.end(), page.begin(), page.end());
            }
            for (const char* search : {"L", "..", "Game", "\x01", "*", "\"", "NEAR(", ")"})
                db.get_games(id, 0, std::string(search), 10, 0);
        }
        // Guards the loop below, which would pass without checking anything if no game came back.
        if (std::string(c.label) == "every hostile row") {
            EXPECT_GE(games.size(), 5u) << "the hostile rows never reached a job";
        }
        for (const GameRecord& game : games) {
            try {
                auto job = std::make_shared<GameDownloadJob>(game);
                // Whatever the game is called, even .., the job's path has to be a direct child of
                // the downloads folder.
                EXPECT_EQ(job->download_path.parent_path(), Config::DOWNLOAD_DIR);
                job->start_download();  // nothing listens on port 1
                job->cancel();
            } catch (const std::invalid_argument&) {
                // A row lacking a member cannot make a job.
            }
        }
        // Comes before the folder checks and before DOWNLOAD_DIR is put back, as jobs started
        // above could otherwise still be at work.
        GameDownloadJob::shutdown_all();
        // Apart from the catalog, the log and the downloads folder, just SQLite's side files such
        // as catalog.db-journal are accepted. Any other name means that something was written
        // outside its place.
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "catalog.db" || name == "test.log" || name == "downloads" ||
                        name.starts_with("catalog.db-"))
                << name;
        }
        if (std::filesystem::exists(dir / "downloads")) {
            EXPECT_TRUE(std::filesystem::is_empty(dir / "downloads"));
        }
        Config::DOWNLOAD_DIR = saved;
    }
}

TEST(DatabaseOpenTest, MissingCatalogIsCreatedEmptyAndQueriesComeBackEmpty) {
    TempDir dir;
    setup_logger(dir / "test.log");
    const auto previous = Config::ASSETS_DIR;
    // The default constructor looks for catalog.db in ASSETS_DIR, so the setting has to change
    // before the Database is made.
    Config::ASSETS_DIR = dir.path();
    {
        // SQLite creates the missing file, so opening succeeds and the lack of tables shows up
        // with the first query.
        Database db;
        EXPECT_TRUE(std::filesystem::exists(dir / "catalog.db"));
        EXPECT_THAT(db.get_platforms(), IsEmpty());
        // After an error the list is completely empty: even the entry for all sources is missing,
        // unlike for a platform without games.
        EXPECT_THAT(db.get_sources("ALL"), IsEmpty());
        EXPECT_THAT(db.get_sources("GB"), IsEmpty());
        auto [total, rows] = db.get_games("ALL", 0, "", 10, 0);
        EXPECT_EQ(total, 0);
        EXPECT_THAT(rows, IsEmpty());
    }
    Config::ASSETS_DIR = previous;
    const std::string log = test_support::read_file(dir / "test.log");
    EXPECT_THAT(log, HasSubstr("INFO - Database connection initialized successfully"));
    EXPECT_THAT(log, HasSubstr("ERROR - Error fetching platforms: no such table: platforms"));
    EXPECT_THAT(log, HasSubstr("ERROR - Error fetching sources: no such table: sources"));
    // The table named is games_fts although the search was empty, so listing games goes through
    // the full-text table in that case too.
    EXPECT_THAT(log, HasSubstr("ERROR - Error fetching games: no such table: games_fts"));
}

TEST(DatabaseOpenTest, UnopenableCatalogThrowsAndLogs) {
    TempDir dir;
    setup_logger(dir / "test.log");
    // SQLite creates a missing file but not a missing folder, so this open fails. The constructor
    // logs the reason and throws, and no Database comes into being.
    EXPECT_THROW(Database(dir / "missing-folder" / "catalog.db"), DatabaseError);
    EXPECT_THAT(
        test_support::read_file(dir / "test.log"),
        HasSubstr(
            "ERROR - Failed to initialize database connection: unable to open database file"));
}

TEST_F(DatabaseTest, CloseReleasesTheFileAndLaterQueriesFailQuietly) {
    Database db(file);
    // SQLite does not fully close a connection that still has statements, so close has to finalise
    // the cached ones first.
    ASSERT_EQ(db.get_games("ALL", 0, "mario", 10, 0).first, 4);  // leaves cached statements
    db.close();
    db.close();
    EXPECT_THAT(log_text(), HasSubstr("INFO - Database connection closed successfully"));
    EXPECT_THAT(db.get_platforms(), IsEmpty());
    EXPECT_EQ(db.get_games("ALL", 0, "", 10, 0).first, 0);
    EXPECT_THAT(log_text(), HasSubstr("ERROR - Error fetching platforms:"));
}

}  // namespace
