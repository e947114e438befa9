// The catalog builder: manifests it refuses, and what it writes for one it accepts.
#include "catalog/catalog_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catalog/database.h"
#include "test_support.h"

using nlohmann::json;
using test_support::TempDir;
using ::testing::HasSubstr;

namespace {

// The manifest that the tests start from and then edit. Game 1 refers to ${BASE}, so a build of it
// needs that variable, and the expected messages and lists below depend on these ids, names and
// positions.
json valid_manifest() {
    return json::parse(R"({
      "platforms": [{"id": "GB", "name": "Game Boy"}, {"id": "PS", "name": "PlayStation"}],
      "sources": [{"id": 1, "source_name": "One"}, {"id": 2, "source_name": "Two"}],
      "games": [
        {"id": 1, "name": "Tetris", "platform_id": "GB", "source_id": 1, "game_url": "${BASE}/t.zip"},
        {"id": 2, "name": "Ape Escape", "platform_id": "PS", "source_id": 2, "game_url": "u"}
      ]})");
}

TEST(CatalogBuilderTest, RefusesManifestsThatBreakTheCatalogRules) {
    // change edits a fresh copy of the valid manifest in place, and message is a part of the error
    // text that the edit must bring out.
    struct Case {
        const char* label;
        std::function<void(json&)> change;
        const char* message;
    };
    // Messages count rows from 1, so index 1 is reported as row 2, and they describe a row by
    // whatever id and name it still has. An erased name leaves just the id, and a row that is not
    // an object has neither. Some edits break a second rule as well: renaming platform GB to ALL
    // also leaves Tetris with an unknown platform, yet the platform row is the one that must be
    // named.
    const Case cases[] = {
        {"source id 0", [](json& m) { m["sources"][1]["id"] = 0; },
         "sources row 2 (id 0, \"Two\"): the source id 0 is reserved for \"All Sources\""},
        {"platform ALL", [](json& m) { m["platforms"][0]["id"] = "ALL"; },
         "platforms row 1 (id \"ALL\", \"Game Boy\"): the platform id \"ALL\" is reserved"},
        {"duplicate platform", [](json& m) { m["platforms"][1]["id"] = "GB"; },
         "platforms row 2 (id \"GB\", \"PlayStation\"): duplicate platform id \"GB\" (first used "
         "in row 1)"},
        {"duplicate source", [](json& m) { m["sources"][1]["id"] = 1; },
         "sources row 2 (id 1, \"Two\"): duplicate source id 1 (first used in row 1)"},
        {"duplicate game", [](json& m) { m["games"][1]["id"] = 1; },
         "games row 2 (id 1, \"Ape Escape\"): duplicate game id 1 (first used in row 1)"},
        {"unknown platform", [](json& m) { m["games"][1]["platform_id"] = "N64"; },
         "games row 2 (id 2, \"Ape Escape\"): unknown platform_id \"N64\""},
        {"unknown source", [](json& m) { m["games"][0]["source_id"] = 9; },
         "games row 1 (id 1, \"Tetris\"): unknown source_id 9"},
        {"source id as text", [](json& m) { m["sources"][0]["id"] = "1"; },
         "sources row 1 (id \"1\", \"One\"): id must be a whole number"},
        {"game without url", [](json& m) { m["games"][1].erase("game_url"); },
         "games row 2 (id 2, \"Ape Escape\"): game_url must be a non-empty text"},
        {"game without name", [](json& m) { m["games"][0].erase("name"); },
         "games row 1 (id 1): name must be a non-empty text"},
        {"row not an object", [](json& m) { m["games"][1] = 5; }, "games row 2: must be an object"},
        {"unsafe column name", [](json& m) { m["games"][0]["x\"); DROP TABLE games; --"] = 1; },
         "games row 1 (id 1, \"Tetris\"): column name \"x\"); DROP TABLE games; --\" is not a "
         "plain identifier"},
        {"column clashing by case", [](json& m) { m["games"][0]["NAME"] = "x"; },
         "games row 1 (id 1, \"Tetris\"): column \"NAME\" clashes with another column"},
        {"undefined variable", [](json& m) { m["games"][1]["game_url"] = "${NOPE}/x.zip"; },
         "games row 2 (id 2, \"Ape Escape\"): undefined variable ${NOPE} in game_url"},
        {"missing list", [](json& m) { m.erase("sources"); },
         "manifest: \"sources\" must be a list"},
    };
    TempDir dir;
    const auto out = dir / "catalog.db";
    for (const auto& c : cases) {
        json manifest = valid_manifest();
        c.change(manifest);
        try {
            build_catalog(manifest, out, {{{"BASE", "http://h"}}});
            // Reached when nothing was thrown. The failure is not fatal, so the remaining cases
            // still run.
            ADD_FAILURE() << c.label << ": accepted";
        } catch (const CatalogBuildError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.label;
        }
        // A refused manifest must leave neither the catalog nor the temporary file. The cases
        // share one output path, so a leftover would also show up in the cases after it.
        EXPECT_FALSE(std::filesystem::exists(out)) << c.label;
        EXPECT_FALSE(std::filesystem::exists(dir / "catalog.db.tmp")) << c.label;
    }
}

TEST(CatalogBuilderTest, FailedBuildLeavesThePreviousCatalog) {
    TempDir dir;
    const auto out = dir / "catalog.db";
    build_catalog(valid_manifest(), out, {{{"BASE", "http://h"}}});
    json broken = valid_manifest();
    broken["sources"][0]["id"] = 0;
    // The second build targets the path that already holds a good catalog, which must still be
    // readable with both games afterwards.
    EXPECT_THROW(build_catalog(broken, out, {{{"BASE", "http://h"}}}), CatalogBuildError);
    Database db(out);
    auto [total, rows] = db.get_games("ALL", 0, "", 10, 0);
    EXPECT_EQ(total, 2);
    ASSERT_EQ(rows.size(), 2u);
    // Games come sorted by name, so row 1 is Tetris, after Ape Escape.
    EXPECT_EQ(rows[1].game_url, "http://h/t.zip");  // variables substituted
}

TEST(CatalogBuilderTest, FillsDefaultsAndNumbersGamesWithoutIds) {
    TempDir dir;
    json manifest = valid_manifest();
    for (auto& g : manifest["games"]) g.erase("id");
    manifest["games"][0]["attributes"] = {{"discs", 2}};
    build_catalog(manifest, dir / "catalog.db", {{{"BASE", "http://h"}}});
    Database db(dir / "catalog.db");
    auto [total, rows] = db.get_games("GB", 0, "", 10, 0);
    ASSERT_EQ(rows.size(), 1u);
    // Numbering follows the manifest: Tetris stands first there and gets 1, although Ape Escape
    // sorts before it by name.
    EXPECT_EQ(rows[0].id, 1);
    EXPECT_EQ(rows[0].image_url, "");
    EXPECT_EQ(rows[0].attributes, R"({"discs":2})");
    EXPECT_FALSE(rows[0].isExtractable);
    auto platforms = db.get_platforms();
    ASSERT_EQ(platforms.size(), 3u);
    // Index 0 is the entry for all platforms, so this is Game Boy, whose missing image becomes its
    // id in lower case plus .png.
    EXPECT_EQ(platforms[1].image, "gb.png");
}

TEST(CatalogBuilderTest, UnreadableManifestIsReported) {
    TempDir dir;
    test_support::write_file(dir / "bad.json", "{ not json");
    // Broken JSON and a missing file both surface as CatalogBuildError, so a caller has one type
    // to catch.
    EXPECT_THROW(build_catalog_from_file(dir / "bad.json", dir / "c.db"), CatalogBuildError);
    EXPECT_THROW(build_catalog_from_file(dir / "none.json", dir / "c.db"), CatalogBuildError);
}

}  // namespace
