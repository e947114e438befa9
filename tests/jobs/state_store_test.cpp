// The program's own state file: installs remembered with their files, a deleted file unmarking
// its game, and a file that is damaged or not ours set aside for a fresh one.
#include "jobs/state_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

#include "base/handles.h"
#include "program_folder.h"

namespace fs = std::filesystem;
using test_support::ProgramFolder;

namespace {

// Fills in only the id, the name and one fixed platform. The other fields keep their defaults, so
// a test that cares about them sets them itself, as the job test below does.
GameRecord game(std::int64_t id, const std::string& name) {
    GameRecord record;
    record.id = id;
    record.name = name;
    record.platform_id = "PS";
    return record;
}

// Creates the parent folders first, because an ofstream does not create them. The stream is a
// temporary that closes at the end of its statement, so the bytes are in the file before the
// caller's next step. An existing file is overwritten.
void write(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// Looks only at the folder itself, not below it, and matches by prefix because the rest of the
// name is not fixed. The folder must exist, since directory_iterator throws otherwise.
std::vector<fs::path> set_aside_files(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with("state.db.broken-"))
            found.push_back(entry.path());
    }
    return found;
}

}  // namespace

// Uses two stores on one file, one after the other: the block closes the first, so whatever the
// second knows must have come from disk.
TEST(StateStore, AnInstallMarksItsGameUntilOneOfItsFilesIsDeleted) {
    ProgramFolder folder;
    const fs::path state = folder / "app/state/state.db";
    const fs::path cue = folder.roms() / "psx/Game (USA).cue";
    const fs::path bin = folder.roms() / "psx/Game (USA).bin";
    write(cue, "FILE");
    write(bin, "DATA");
    {
        StateStore store(state);
        EXPECT_FALSE(store.is_installed(7));
        store.record_install(game(7, "Game (USA)"), {cue, bin});
        store.record_install(game(8, "Other (USA)"), {});
        // Of the three ids asked for, 7 has files, 8 was recorded with an empty list and 9 was
        // never recorded, so only 7 may come back.
        EXPECT_EQ(store.installed_among({7, 8, 9}), std::set<std::int64_t>{7})
            << "a game that left no file is not marked";
    }
    StateStore reopened(state);
    EXPECT_TRUE(reopened.is_installed(7)) << "installs are remembered across runs";
    // The file goes while the store is open and without the store being told, so is_installed has
    // to look at the disk when asked. One missing file of two is enough to unmark the game, as the
    // cue sheet is still there.
    fs::remove(bin);
    EXPECT_FALSE(reopened.is_installed(7));
    // Puts the file back, records the game with the cue sheet alone, then deletes the file again.
    // If the second record had been merged with the first instead of replacing it, game 7 would be
    // unmarked here.
    write(bin, "DATA");
    reopened.record_install(game(7, "Game (USA)"), {cue});
    fs::remove(bin);
    EXPECT_TRUE(reopened.is_installed(7)) << "a later install replaces the files of an earlier one";
    EXPECT_TRUE(set_aside_files(state.parent_path()).empty());
}

// Whatever lies at the state file's place, the catalog and the ROM folder are never touched and
// the program goes on with a fresh state file.
TEST(StateStore, ADamagedOrForeignFileIsSetAsideWithAWarning) {
    const struct {
        const char* what;
        std::function<void(const fs::path&)> make;
    } cases[] = {
        {"not a database", [](const fs::path& f) { write(f, std::string(5000, 'x')); }},
        {"another program's database",
         [](const fs::path& f) {
             // SQLite creates a missing database file but not a missing folder.
             fs::create_directories(f.parent_path());
             sqlite3* raw = nullptr;
             sqlite3_open(f.c_str(), &raw);
             SqlitePtr db(raw);
             // A sound SQLite file, so it opens without error. It sets no application_id, which
             // therefore stays at SQLite's default of 0, unlike the file in the upgrade test
             // below.
             sqlite3_exec(raw, "CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('x')",
                          nullptr, nullptr, nullptr);
         }},
        {"a state file of a newer version",
         [](const fs::path& f) {
             { StateStore{f}; }
             // The store in the braces above is already closed here, leaving a complete state file
             // in which only the version number is changed.
             sqlite3* raw = nullptr;
             sqlite3_open(f.c_str(), &raw);
             SqlitePtr db(raw);
             sqlite3_exec(raw, "PRAGMA user_version=3", nullptr, nullptr, nullptr);
         }},
        {"a truncated state file",
         [](const fs::path& f) {
             { StateStore(f).record_install(game(1, "A"), {f}); }
             // SQLite files are whole pages long, so half the size plus ten always ends inside a
             // page. Four pages of 4096 bytes make 16384, cut to 8202, which is ten bytes into the
             // third page. The header at the start survives, so the file still looks like a
             // database.
             const auto size = fs::file_size(f);
             fs::resize_file(f, size / 2 + 10);
         }},
    };
    // Each case gets its own ProgramFolder, so the count of set-aside files and the log text
    // belong to that case alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramFolder folder;
        const fs::path state = folder / "app/state/state.db";
        const fs::path rom = folder.roms() / "psx/Kept.bin";
        write(rom, "ROM");
        c.make(state);

        // The store is opened on the prepared file, and every check below is about what it then
        // left behind: a working store, one set-aside file, a warning and an untouched ROM.
        StateStore store(state);
        store.record_install(game(3, "Kept"), {rom});
        EXPECT_TRUE(store.is_installed(3)) << "the fresh file works";
        EXPECT_EQ(set_aside_files(state.parent_path()).size(), 1u);
        EXPECT_NE(folder.log().find("WARNING - State file " + state.string() + " set aside as "),
                  std::string::npos)
            << folder.log();
        EXPECT_EQ(test_support::read_file(rom), "ROM");
    }
}

TEST(StateStore, JobRowsRoundTripInTheOrderTheJobsWereConfirmed) {
    ProgramFolder folder;
    const fs::path state = folder / "app/state/state.db";
    RememberedJob first;
    first.name = "Game (USA)";
    // The address contains a percent escape and parentheses and the attributes contain quote
    // marks, so the row has to carry text that careless quoting would spoil. canBeRenamed is false
    // here and true in the second job, so both values pass through the store.
    first.game = {.id = 7,
                  .name = "Game (USA)",
                  .platform_id = "PS",
                  .source_id = 2,
                  .game_url = "http://127.0.0.1:1/Game%20(USA).zip",
                  .image_url = "http://127.0.0.1:1/cover.png",
                  .attributes = "{\"region\":\"USA\"}",
                  .source_name = "Beta",
                  .platform_name = "A PlayStation",
                  .isExtractable = true,
                  .canBeRenamed = false};
    first.state = "downloading";
    // Cut to 32 bits, 5,000,000,000 would come back as 705,032,704.
    first.bytes = 5'000'000'000;  // beyond 32 bits
    first.total = 7'000'000'000;
    first.validator = "\"abc\"";
    RememberedJob second;
    second.name = "Other";
    second.game = game(8, "Other");
    second.game.canBeRenamed = true;
    second.state = "queued";
    {
        StateStore store(state);
        EXPECT_TRUE(store.remembered_jobs().empty());
        store.remember_job(first);
        store.remember_job(second);
        // Changes the local copy and stores it again under the same name. Two rows are expected
        // below, with this one still first, so the second call must neither add a row nor move the
        // old one to the end.
        first.state = "paused";
        first.bytes = 6'000'000'000;
        store.remember_job(first);  // an update keeps the row's place
    }
    StateStore reopened(state);
    auto rows = reopened.remembered_jobs();
    ASSERT_EQ(rows.size(), 2u);
    // Compares with the changed copy, so the row must hold the paused state and 6,000,000,000
    // bytes, not the figures first stored.
    EXPECT_TRUE(rows[0].same_figures(first));
    EXPECT_TRUE(rows[1].same_figures(second));
    // The test never sets this field, so it asks only for a value above zero.
    EXPECT_GT(rows[0].updated_at, 0);
    reopened.forget_job("Game (USA)");
    // Forgetting a name that has no row must neither throw nor disturb the other rows.
    reopened.forget_job("never listed");
    rows = reopened.remembered_jobs();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "Other");
}

// A file of the first schema, which knew only installs, gains the jobs table and keeps its
// installs.
TEST(StateStore, AFirstVersionFileIsUpgradedInPlace) {
    ProgramFolder folder;
    const fs::path state = folder / "app/state/state.db";
    const fs::path rom = folder.roms() / "psx/Kept.bin";
    write(rom, "ROM");
    fs::create_directories(state.parent_path());
    {
        // Builds the old file with plain SQL, because a StateStore would create the current
        // schema.
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(state.c_str(), &raw), SQLITE_OK);
        SqlitePtr db(raw);
        // The files column holds a JSON array as text. The path is pasted in unescaped, so it must
        // contain no quote mark or backslash. The ROM was written above because a listed file that
        // is missing would leave the game unmarked even if its row survived.
        const std::string sql =
            "CREATE TABLE installed (game_id INTEGER PRIMARY KEY, name TEXT NOT NULL, "
            "platform_id TEXT NOT NULL, files TEXT NOT NULL, installed_at INTEGER NOT NULL);"
            "INSERT INTO installed VALUES (3, 'Kept', 'PS', '[\"" +
            rom.string() +
            "\"]', 0);"
            "PRAGMA application_id=1414089814; PRAGMA user_version=1;";
        ASSERT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    }
    {
        StateStore store(state);
        EXPECT_TRUE(store.is_installed(3)) << "the installs of the old file are kept";
        RememberedJob job;
        job.name = "New";
        job.game = game(4, "New");
        job.state = "paused";
        store.remember_job(job);
        ASSERT_EQ(store.remembered_jobs().size(), 1u);
    }
    EXPECT_TRUE(set_aside_files(state.parent_path()).empty());
    EXPECT_EQ(folder.log().find("set aside"), std::string::npos) << folder.log();
    // A second opening shows that the upgrade was finished on disk: the job is still there and the
    // file is again accepted in place.
    StateStore reopened(state);
    EXPECT_EQ(reopened.remembered_jobs().size(), 1u) << "the upgraded file is this version's now";
    EXPECT_TRUE(set_aside_files(state.parent_path()).empty());
}
