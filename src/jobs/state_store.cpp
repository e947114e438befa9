// The state file: its schema and its upgrade, setting aside a file that is not ours, the install
// records and the rows of downloads under way.
#include "jobs/state_store.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "base/config.h"
#include "base/logger.h"

namespace fs = std::filesystem;

namespace {

// "TILV": marks the file as this program's, so a stranger's database is never read as ours.
constexpr int APPLICATION_ID = 0x54494C56;
// Written to user_version when a file is created or upgraded. A file with a version other than
// this one or the first is set aside, so a change of tables needs a higher number here and an
// upgrade step in _is_ours.
constexpr int SCHEMA_VERSION = 2;
// Files of this version lack only the jobs table.
constexpr int FIRST_SCHEMA_VERSION = 1;

// A prepared statement and its column reads.
class Query {
  public:
    Query(sqlite3* db, const char* sql) {
        sqlite3_stmt* raw = nullptr;
        // On failure SQLite leaves raw null, so there is no statement to release before the throw.
        if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
        statement_.reset(raw);
    }
    // Parameters count from 1, while the columns read below count from 0. Returning the query lets
    // binds be chained.
    Query& bind(int index, std::int64_t value) {
        sqlite3_bind_int64(statement_.get(), index, value);
        return *this;
    }
    Query& bind(int index, const std::string& value) {
        // SQLITE_TRANSIENT makes SQLite take its own copy, so a caller may pass a temporary such
        // as the result of dump().
        sqlite3_bind_text(statement_.get(), index, value.c_str(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT);
        return *this;
    }
    // True while there is a row; throws on an error.
    bool step() {
        const int result = sqlite3_step(statement_.get());
        if (result == SQLITE_ROW) return true;
        if (result == SQLITE_DONE) return false;
        throw std::runtime_error(sqlite3_errmsg(sqlite3_db_handle(statement_.get())));
    }
    std::int64_t integer(int column) const {
        return sqlite3_column_int64(statement_.get(), column);
    }
    std::string text(int column) const {
        const auto* text = sqlite3_column_text(statement_.get(), column);
        // A NULL column comes back as a null pointer, which a std::string cannot be built from; it
        // reads as empty text.
        return text ? reinterpret_cast<const char*>(text) : "";
    }

  private:
    StatementPtr statement_;
};

// The paths a row's files column lists; none when it is not a list of them.
std::vector<fs::path> paths_in(const std::string& files_column) {
    std::vector<fs::path> files;
    // With exceptions off, text that is not JSON gives a discarded value, which the array test
    // below turns away.
    const auto paths = nlohmann::json::parse(files_column, nullptr, false);
    if (!paths.is_array()) return files;
    for (const auto& path : paths) {
        if (path.is_string()) files.emplace_back(path.get<std::string>());
    }
    return files;
}

bool all_there(const std::vector<fs::path>& files) {
    // all_of is true for an empty range, so without this line a game with no row, or with an
    // unreadable list, would count as installed.
    if (files.empty()) return false;
    std::error_code error;
    // With an error code, exists answers false instead of throwing: a path that cannot be looked
    // at counts as missing.
    return std::all_of(files.begin(), files.end(),
                       [&](const fs::path& path) { return fs::exists(path, error); });
}

std::string timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // Local time, written into our own tm rather than the buffer that localtime shares. The text
    // looks like 20240309-140507: 15 characters and the closing zero, well inside the 32.
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

}  // namespace

fs::path StateStore::default_file() {
    return Config::STATE_DIR / "state.db";
}

// Makes two attempts. Failing to open throws straight out, as _open stands outside the try; a file
// that opens but is refused, or throws while it is examined, is moved away and the same path
// opened again. A second refusal throws, so there is no endless loop of setting files aside.
StateStore::StateStore(fs::path file) : file_(std::move(file)) {
    fs::create_directories(file_.parent_path());
    _open();
    std::string why;
    try {
        if (_is_ours()) return;
        why = "it is not this program's state file";
    } catch (const std::exception& e) {
        why = e.what();
    }
    _set_aside(why);
    _open();
    if (!_is_ours()) throw std::runtime_error("Cannot start a state file at " + file_.string());
}

void StateStore::_open() {
    // SQLite reads the file only at the first statement, so one that is not a database usually
    // opens without complaint here and fails in _is_ours.
    sqlite3* raw = nullptr;
    const int result =
        sqlite3_open_v2(file_.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // SQLite can hand back a connection even when opening failed, and it has to be closed; it is
    // therefore owned before the result is tested. It also holds the error text.
    db_.reset(raw);
    if (result != SQLITE_OK) {
        throw std::runtime_error("Cannot open state file " + file_.string() + ": " +
                                 (raw ? sqlite3_errmsg(raw) : "out of memory"));
    }
    // A statement that meets another connection's lock retries for up to 2000 ms before it fails.
    sqlite3_busy_timeout(db_.get(), 2000);
}

// A new, empty file becomes ours here; one with another program's mark, other tables, a newer
// schema or damage is not.
bool StateStore::_is_ours() {
    const std::int64_t application = _integer("PRAGMA application_id");
    // A mark of 0 is what any SQLite file has that never set one, so it does not prove the file
    // new; having no tables or other schema entries does.
    if (application == 0 && _integer("SELECT count(*) FROM sqlite_schema") == 0) {
        _create_schema();
        return true;
    }
    if (application != APPLICATION_ID) return false;
    const std::int64_t version = _integer("PRAGMA user_version");
    if (version != SCHEMA_VERSION && version != FIRST_SCHEMA_VERSION) return false;
    // quick_check answers with the single row "ok" when it finds nothing wrong, and otherwise with
    // descriptions of the damage. It runs before the upgrade, so a damaged file is not written to.
    Query check(db_.get(), "PRAGMA quick_check");
    if (!check.step() || check.text(0) != "ok") return false;
    if (version == FIRST_SCHEMA_VERSION) {
        // The table and the new version number are committed together: an upgrade cut short leaves
        // a version 1 file without the jobs table.
        _exec("BEGIN");
        _create_jobs_table();
        _exec(("PRAGMA user_version=" + std::to_string(SCHEMA_VERSION)).c_str());
        _exec("COMMIT");
    }
    return true;
}

std::int64_t StateStore::_integer(const char* sql) const {
    Query query(db_.get(), sql);
    return query.step() ? query.integer(0) : 0;
}

void StateStore::_create_schema() {
    // The journal mode cannot be switched to WAL inside a transaction, so this precedes BEGIN. The
    // file itself keeps the setting, which is why opening an existing one does not repeat it.
    _exec("PRAGMA journal_mode=WAL");
    _exec("BEGIN");
    _exec(
        "CREATE TABLE installed ("
        " game_id INTEGER PRIMARY KEY,"
        " name TEXT NOT NULL,"
        " platform_id TEXT NOT NULL,"
        " files TEXT NOT NULL,"  // JSON array of absolute paths
        " installed_at INTEGER NOT NULL)");
    _create_jobs_table();
    // The mark and version are kept in the file's header and take part in the transaction. If
    // creation is cut short, the file still has mark 0 and no tables, and the next start creates
    // them afresh.
    _exec(("PRAGMA application_id=" + std::to_string(APPLICATION_ID)).c_str());
    _exec(("PRAGMA user_version=" + std::to_string(SCHEMA_VERSION)).c_str());
    _exec("COMMIT");
}

// Used for new files and for the upgrade, so both get the same table. The text primary key leaves
// the hidden rowid in place, and remembered_jobs sorts by it; making the table WITHOUT ROWID would
// break that order.
void StateStore::_create_jobs_table() {
    _exec(
        "CREATE TABLE jobs ("
        " name TEXT PRIMARY KEY,"
        " game_id INTEGER NOT NULL,"
        " game_name TEXT NOT NULL,"
        " platform_id TEXT NOT NULL,"
        " source_id INTEGER NOT NULL,"
        " game_url TEXT NOT NULL,"
        " image_url TEXT NOT NULL,"
        " attributes TEXT NOT NULL,"
        " source_name TEXT NOT NULL,"
        " platform_name TEXT NOT NULL,"
        " is_extractable INTEGER NOT NULL,"
        " can_be_renamed INTEGER NOT NULL,"
        " state TEXT NOT NULL,"
        " bytes INTEGER NOT NULL,"
        " total INTEGER NOT NULL,"
        " validator TEXT NOT NULL,"
        " updated_at INTEGER NOT NULL)");
}

void StateStore::_set_aside(const std::string& why) {
    // The connection is closed first, which also rolls back an open transaction; otherwise it
    // would go on using the file under its new name.
    db_.reset();
    const fs::path aside = file_.string() + ".broken-" + timestamp();
    std::error_code error;
    fs::rename(file_, aside, error);
    // SQLite finds these companions by name, so ones left behind would be taken as belonging to
    // the new file.
    for (const char* companion : {"-wal", "-shm"}) fs::remove(file_.string() + companion, error);
    logger().warning("State file " + file_.string() + " set aside as " + aside.string() + " (" +
                     why + "); starting a new one");
}

void StateStore::_exec(const char* sql) const {
    char* message = nullptr;
    if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, &message) != SQLITE_OK) {
        // The text is copied before SQLite's own buffer is freed. Freeing a null message does
        // nothing.
        const std::string text = message ? message : sqlite3_errmsg(db_.get());
        sqlite3_free(message);
        throw std::runtime_error(text);
    }
}

void StateStore::record_install(const GameRecord& game, const std::vector<fs::path>& files) {
    nlohmann::json paths = nlohmann::json::array();
    for (const fs::path& path : files) paths.push_back(path.string());
    // game_id is the primary key, so a second install replaces the row. strftime gives the seconds
    // since 1970 as text, which the INTEGER column stores as a number.
    Query insert(db_.get(),
                 "INSERT OR REPLACE INTO installed (game_id, name, platform_id, files, "
                 "installed_at) VALUES (?, ?, ?, ?, strftime('%s', 'now'))");
    insert.bind(1, game.id).bind(2, game.name).bind(3, game.platform_id).bind(4, paths.dump());
    insert.step();
}

// A game with no row and a row whose list cannot be read both give an empty list, which all_there
// takes as not installed.
std::vector<fs::path> StateStore::_files_of(std::int64_t game_id) const {
    Query select(db_.get(), "SELECT files FROM installed WHERE game_id = ?");
    select.bind(1, game_id);
    return select.step() ? paths_in(select.text(0)) : std::vector<fs::path>{};
}

bool StateStore::is_installed(std::int64_t game_id) const {
    return all_there(_files_of(game_id));
}

std::set<std::int64_t> StateStore::installed_among(
    const std::vector<std::int64_t>& game_ids) const {
    // One statement for a whole page of games.
    Query select(db_.get(),
                 "SELECT game_id, files FROM installed WHERE game_id IN "
                 "(SELECT value FROM json_each(?))");
    // The ids travel as one JSON text such as [3,7,12], which json_each turns into rows. One
    // parameter thus serves any number of ids, and an empty list matches nothing.
    select.bind(1, nlohmann::json(game_ids).dump());
    std::set<std::int64_t> installed;
    while (select.step()) {
        if (all_there(paths_in(select.text(1)))) installed.insert(select.integer(0));
    }
    return installed;
}

void StateStore::remember_job(const RememberedJob& job) {
    // An upsert, not a replace: the row keeps its rowid and with it its place in the order.
    Query upsert(db_.get(),
                 "INSERT INTO jobs (name, game_id, game_name, platform_id, source_id, game_url, "
                 "image_url, attributes, source_name, platform_name, is_extractable, "
                 "can_be_renamed, state, bytes, total, validator, updated_at) VALUES (?, ?, ?, ?, "
                 "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, strftime('%s', 'now')) ON CONFLICT(name) DO "
                 "UPDATE SET game_id = excluded.game_id, game_name = excluded.game_name, "
                 "platform_id = excluded.platform_id, source_id = excluded.source_id, game_url = "
                 "excluded.game_url, image_url = excluded.image_url, attributes = "
                 "excluded.attributes, source_name = excluded.source_name, platform_name = "
                 "excluded.platform_name, is_extractable = excluded.is_extractable, "
                 "can_be_renamed = excluded.can_be_renamed, state = excluded.state, bytes = "
                 "excluded.bytes, total = excluded.total, validator = excluded.validator, "
                 "updated_at = excluded.updated_at");
    const GameRecord& game = job.game;
    // Each number is the place of a ? in the statement, so a new column has to be added to the
    // column list, the values, the update part and this chain alike. updated_at has no bind
    // because SQL fills it in.
    upsert.bind(1, job.name)
        .bind(2, game.id)
        .bind(3, game.name)
        .bind(4, game.platform_id)
        .bind(5, game.source_id)
        .bind(6, game.game_url)
        .bind(7, game.image_url)
        .bind(8, game.attributes)
        .bind(9, game.source_name)
        .bind(10, game.platform_name)
        .bind(11, std::int64_t{game.isExtractable})
        .bind(12, std::int64_t{game.canBeRenamed})
        .bind(13, job.state)
        .bind(14, job.bytes)
        .bind(15, job.total)
        .bind(16, job.validator);
    upsert.step();
}

// Deleting a name that has no row does nothing. A job remembered again after this gets a new row
// and loses its earlier place.
void StateStore::forget_job(const std::string& name) {
    Query remove(db_.get(), "DELETE FROM jobs WHERE name = ?");
    remove.bind(1, name);
    remove.step();
}

// The column numbers below follow the order of the SELECT list, so the two must change together.
std::vector<RememberedJob> StateStore::remembered_jobs() const {
    Query select(db_.get(),
                 "SELECT name, game_id, game_name, platform_id, source_id, game_url, image_url, "
                 "attributes, source_name, platform_name, is_extractable, can_be_renamed, state, "
                 "bytes, total, validator, updated_at FROM jobs ORDER BY rowid");
    std::vector<RememberedJob> jobs;
    while (select.step()) {
        RememberedJob job;
        job.name = select.text(0);
        job.game.id = select.integer(1);
        job.game.name = select.text(2);
        job.game.platform_id = select.text(3);
        job.game.source_id = select.integer(4);
        job.game.game_url = select.text(5);
        job.game.image_url = select.text(6);
        job.game.attributes = select.text(7);
        job.game.source_name = select.text(8);
        job.game.platform_name = select.text(9);
        job.game.isExtractable = select.integer(10) != 0;
        job.game.canBeRenamed = select.integer(11) != 0;
        job.state = select.text(12);
        job.bytes = select.integer(13);
        job.total = select.integer(14);
        job.validator = select.text(15);
        job.updated_at = select.integer(16);
        jobs.push_back(std::move(job));
    }
    return jobs;
}
