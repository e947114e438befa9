// Catalog queries. Statements are prepared once per query shape and reused, because the games
// list asks for a page on every key press.
#include "catalog/database.h"

#include "base/config.h"
#include "base/logger.h"
#include "catalog/catalog_format.h"

namespace {

Logger& log() {
    return get_logger("data.database");
}

// The message comes from the connection's most recent failure, so this must be called before any
// other call on the same connection can replace it. A null handle gets a fixed text instead.
[[noreturn]] void fail(sqlite3* db) {
    throw DatabaseError(db ? sqlite3_errmsg(db) : "database is not open");
}

// Goes by the storage class of the value in the current row, not the declared column type, so one
// column may yield different kinds from row to row. Text and blobs both end up as strings.
Value column_value(sqlite3_stmt* statement, int column) {
    switch (sqlite3_column_type(statement, column)) {
        case SQLITE_INTEGER:
            return Value(static_cast<std::int64_t>(sqlite3_column_int64(statement, column)));
        case SQLITE_FLOAT:
            return Value(sqlite3_column_double(statement, column));
        case SQLITE_NULL:
            return Value();
        default: {
            // The blob pointer is fetched before the size, the order SQLite asks for. A
            // zero-length blob comes back as a null pointer, hence the fallback to "". Building
            // the string from the length keeps any embedded zero bytes.
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
            int size = sqlite3_column_bytes(statement, column);
            return Value(std::string(bytes ? bytes : "", static_cast<std::size_t>(size)));
        }
    }
}

// Steps the statement to its end, turning each row into a record keyed by column name.
std::vector<Record> read_rows(sqlite3* db, sqlite3_stmt* statement) {
    std::vector<Record> rows;
    const int columns = sqlite3_column_count(statement);
    for (;;) {
        int rc = sqlite3_step(statement);
        if (rc == SQLITE_DONE) break;
        // An error part way through throws away the rows already read; callers get the full result
        // or an exception.
        if (rc != SQLITE_ROW) fail(db);
        Record row;
        for (int i = 0; i < columns; ++i)
            row.emplace(sqlite3_column_name(statement, i), column_value(statement, i));
        rows.push_back(std::move(row));
    }
    return rows;
}

// For statements that yield exactly one row, such as a COUNT, so a missing row counts as a
// failure. The statement is left standing on that row and the caller has to reset it.
std::int64_t read_count(sqlite3* db, sqlite3_stmt* statement) {
    if (sqlite3_step(statement) != SQLITE_ROW) fail(db);
    return sqlite3_column_int64(statement, 0);
}

// `index` starts at 1, as SQLite numbers its parameters. A value that is neither integer, text nor
// real is bound as NULL.
void bind(sqlite3* db, sqlite3_stmt* statement, int index, const Value& value) {
    int rc = SQLITE_OK;
    if (value.is_integer()) {
        rc = sqlite3_bind_int64(statement, index, value.as_integer());
    } else if (value.is_text()) {
        const std::string& text = std::get<std::string>(value.data());
        // SQLITE_TRANSIENT makes SQLite take its own copy. It is needed because callers pass
        // temporary vectors that are gone before the statement is stepped.
        rc = sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                               SQLITE_TRANSIENT);
    } else if (value.is_real()) {
        rc = sqlite3_bind_double(statement, index, std::get<double>(value.data()));
    } else {
        rc = sqlite3_bind_null(statement, index);
    }
    if (rc != SQLITE_OK) fail(db);
}

}  // namespace

Database::Database() : Database(Config::ASSETS_DIR / "catalog.db") {}

Database::Database(const std::filesystem::path& file) {
    try {
        _open(file);
    } catch (const std::exception& e) {
        // The destructor does not run for an object whose constructor throws, so the statements
        // and the connection are released here, in the same order, before the exception goes on to
        // the caller.
        log().error(std::string("Failed to initialize database connection: ") + e.what(), true);
        statements_.clear();
        db_.reset();
        throw;
    }
    log().info("Database connection initialized successfully");
}

Database::~Database() {
    // Statements must go before the connection they belong to.
    statements_.clear();
    db_.reset();
}

// Opens the file, sets the connection up and decides which family of games queries it gets. A
// missing file is created empty rather than refused, so the absence of tables shows up only when a
// query is prepared.
void Database::_open(const std::filesystem::path& file) {
    sqlite3* raw = nullptr;
    int rc =
        sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // SQLite usually hands back a handle even when opening fails, and that handle must be closed
    // too, so ownership is taken before the result is checked. The handle also carries the
    // detailed message; without one, the text comes from the result code alone.
    db_.reset(raw);
    if (rc != SQLITE_OK) {
        std::string message = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
        throw DatabaseError(message);
    }
    sqlite3_extended_result_codes(raw, 1);
    // With the journal off a transaction cannot be rolled back, which suits the queries here
    // because they only read. Code that writes through this connection could not count on
    // ROLLBACK.
    for (const char* pragma : {"PRAGMA journal_mode = OFF", "PRAGMA synchronous = OFF",
                               "PRAGMA temp_store = MEMORY", "PRAGMA cache_size = 10000"}) {
        if (sqlite3_exec(raw, pragma, nullptr, nullptr, nullptr) != SQLITE_OK) fail(raw);
    }
    // Only a declaration the file makes itself enables the ranked queries; a file whose version
    // cannot be read is treated as undeclared and fails, if at all, where it always did.
    sqlite3_stmt* version = nullptr;
    if (sqlite3_prepare_v2(raw, "PRAGMA user_version", -1, &version, nullptr) == SQLITE_OK) {
        StatementPtr owned(version);
        // The number must match exactly: a file declaring another format number gets the generic
        // queries, just like one that declares 0.
        ranked_layout_ = sqlite3_step(version) == SQLITE_ROW &&
                         sqlite3_column_int64(version, 0) == CATALOG_USER_VERSION;
    } else {
        sqlite3_finalize(version);
    }
}

// After close() this throws. The public queries reach it inside their try blocks, so a closed
// database gives them a logged error and an empty result.
sqlite3* Database::_connection() const {
    if (!db_) throw DatabaseError("Cannot operate on a closed database.");
    return db_.get();
}

// Statements are cached by their exact SQL text, which is why values are bound and not written
// into the text. The returned pointer is borrowed: it lasts until statements_ is cleared, and
// asking for the same text again restarts it, so finish reading one run before requesting the
// next.
sqlite3_stmt* Database::_statement(const std::string& sql) {
    sqlite3* db = _connection();
    auto it = statements_.find(sql);
    if (it != statements_.end()) {
        // A run that threw never reached its own reset, and SQLite refuses to bind to a statement
        // that is still running. The result is ignored because it merely repeats the error of the
        // previous run. Clearing the bindings keeps old values from leaking into this run.
        sqlite3_reset(it->second.get());
        sqlite3_clear_bindings(it->second.get());
        return it->second.get();
    }
    sqlite3_stmt* raw = nullptr;
    // The persistent flag tells SQLite the statement will be kept for long, so it avoids using its
    // small pool of short-lived memory for it.
    if (sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(raw);
        fail(db);
    }
    return statements_.emplace(sql, StatementPtr(raw)).first->second.get();
}

// parameters[0] fills the first question mark, parameters[1] the second, and so on, so the vector
// must follow the order of the marks in the SQL. While recording_ is set, the text and values are
// also kept in recorded_, which each public query clears at its start.
sqlite3_stmt* Database::_prepared(const std::string& sql, const std::vector<Value>& parameters) {
    sqlite3* db = _connection();
    sqlite3_stmt* statement = _statement(sql);
    for (std::size_t i = 0; i < parameters.size(); ++i)
        bind(db, statement, static_cast<int>(i + 1), parameters[i]);
    if (recording_) recorded_.push_back({sql, parameters});
    return statement;
}

// Platforms without a game are left out. The "ALL" entry comes first even when no platform
// qualifies, while a failure returns a list without it, so an entirely empty result means an
// error.
std::vector<PlatformRecord> Database::get_platforms() {
    recorded_.clear();
    try {
        static const std::string SQL =
            "SELECT p.* FROM platforms p WHERE EXISTS "
            "(SELECT 1 FROM games g WHERE g.platform_id = p.id) ORDER BY p.name";
        sqlite3_stmt* statement = _prepared(SQL, {});
        std::vector<PlatformRecord> result;
        // This id is the one get_sources and both games queries compare against to drop the
        // platform condition.
        result.push_back({.id = "ALL", .name = "All Platforms", .image = "all.png"});
        for (const Record& row : read_rows(_connection(), statement))
            result.push_back(platform_record(row));
        sqlite3_reset(statement);
        log().info("Retrieved " + std::to_string(result.size()) + " platforms");
        return result;
    } catch (const std::exception& e) {
        log().error(std::string("Error fetching platforms: ") + e.what(), true);
        return {};
    }
}

// For one platform, each source is tested with its own count, so the number of statement runs
// grows with the number of sources. As with platforms, an entirely empty result means an error.
std::vector<SourceRecord> Database::get_sources(const std::string& platform_id) {
    recorded_.clear();
    try {
        sqlite3* db = _connection();
        sqlite3_stmt* all = _prepared("SELECT * FROM sources", {});
        std::vector<SourceRecord> sources;
        for (const Record& row : read_rows(db, all)) sources.push_back(source_record(row));
        sqlite3_reset(all);

        std::vector<SourceRecord> result;
        // Id 0 stands for no source condition; both games queries skip the filter when they see
        // it.
        result.push_back({.id = 0, .source_name = "All Sources"});
        // Here every source is returned, including those that have no games.
        if (platform_id == "ALL") {
            for (auto& source : sources) result.push_back(std::move(source));
            return result;
        }
        static const std::string COUNT_SQL =
            "SELECT COUNT(*) FROM games WHERE platform_id = ? AND source_id = ?";
        for (auto& source : sources) {
            sqlite3_stmt* count = _prepared(COUNT_SQL, {Value(platform_id), Value(source.id)});
            const bool has_games = read_count(db, count) != 0;
            // Each pass reuses the same cached statement, and read_count leaves it on its row, so
            // it is reset before the next one.
            sqlite3_reset(count);
            if (has_games) result.push_back(std::move(source));
        }
        log().info("Retrieved " + std::to_string(result.size()) + " sources for platform");
        return result;
    } catch (const std::exception& e) {
        log().error(std::string("Error fetching sources: ") + e.what(), true);
        return {};
    }
}

// Returns the size of the whole selection together with one page of it. An offset has an effect
// only when a limit is given, on both query paths. A failure is logged and returned as a total of
// 0 with no games, which looks the same as an empty selection.
std::pair<std::int64_t, std::vector<GameRecord>> Database::get_games(
    const std::string& platform_id, std::optional<std::int64_t> source_id,
    const std::optional<std::string>& search_text, std::optional<std::int64_t> limit,
    std::optional<std::int64_t> offset) {
    recorded_.clear();
    try {
        auto [total, rows] =
            ranked_layout_ && !generic_only_
                ? _ranked_games(platform_id, source_id, search_text, limit, offset)
                : _generic_games(platform_id, source_id, search_text, limit, offset);
        log().info("Retrieved " + std::to_string(rows.size()) +
                   " games matching criteria platform " +
                   (platform_id.empty() ? std::string("All") : platform_id) + " offset " +
                   (offset ? std::to_string(*offset) : std::string("none")) + " search " +
                   (search_text ? *search_text : std::string("none")));
        // A name from a structured binding is not moved implicitly, so without std::move the whole
        // page would be copied.
        return {total, std::move(rows)};
    } catch (const std::exception& e) {
        log().error(std::string("Error fetching games: ") + e.what(), true);
        return {0, {}};
    }
}

namespace {

// The columns of a games page, after the full-text part of the FROM clause.
const std::string PAGE_COLUMNS =
    "SELECT g.*, s.source_name, p.name AS platform_name, p.isExtractable, p.canBeRenamed";

}  // namespace

// Works with any row order in games_fts by letting SQLite sort on the name. The count does not
// join platforms and sources while the page does, so the total can include games that no page
// shows because their platform or source row is absent.
Database::GamesPage Database::_generic_games(const std::string& platform_id,
                                             std::optional<std::int64_t> source_id,
                                             const std::optional<std::string>& search_text,
                                             std::optional<std::int64_t> limit,
                                             std::optional<std::int64_t> offset) {
    sqlite3* db = _connection();
    std::string where;
    std::vector<Value> parameters;
    // Adds a condition and its value together, which keeps the question marks and parameters in
    // the same order. A platform, source 3 and the text "foo" give three conditions joined by AND,
    // the last bound to "foo*".
    auto add = [&](const char* condition, Value value) {
        where += where.empty() ? " WHERE " : " AND ";
        where += condition;
        parameters.push_back(std::move(value));
    };
    if (platform_id != "ALL") add("g.platform_id = ?", Value(platform_id));
    if (source_id && *source_id != 0) add("g.source_id = ?", Value(*source_id));
    // The text goes to the full-text engine as typed; only the prefix star is added.
    if (search_text && !search_text->empty()) add("games_fts MATCH ?", Value(*search_text + "*"));

    static const std::string FROM = " FROM games_fts JOIN games g ON g.id = games_fts.id";
    sqlite3_stmt* count = _prepared("SELECT COUNT(*)" + FROM + where, parameters);
    const std::int64_t total = read_count(db, count);
    sqlite3_reset(count);

    std::string page_sql = PAGE_COLUMNS + FROM +
                           " JOIN platforms p ON g.platform_id = p.id JOIN sources s ON "
                           "g.source_id = s.id" +
                           where + " ORDER BY g.name";
    // The limit and offset join the parameters only after the count has been prepared: that
    // statement has no marks for them, and binding past the last mark is an error. OFFSET is
    // nested because SQLite accepts it only after a LIMIT.
    if (limit) {
        page_sql += " LIMIT ?";
        parameters.emplace_back(*limit);
        if (offset) {
            page_sql += " OFFSET ?";
            parameters.emplace_back(*offset);
        }
    }
    sqlite3_stmt* page = _prepared(page_sql, parameters);
    std::vector<GameRecord> games;
    for (const Record& row : read_rows(db, page)) games.push_back(game_record(row));
    sqlite3_reset(page);
    return {total, std::move(games)};
}

// Works in three steps: the total for the chosen filters, then the filter terms narrowed to games
// that can be listed, then the page. Ascending rowid is list order here, so the name is never
// sorted on. Total and page use separate term lists on purpose, since they cover different sets
// when platform or source rows are missing.
Database::GamesPage Database::_ranked_games(const std::string& platform_id,
                                            std::optional<std::int64_t> source_id,
                                            const std::optional<std::string>& search_text,
                                            std::optional<std::int64_t> limit,
                                            std::optional<std::int64_t> offset) {
    sqlite3* db = _connection();
    const bool search = search_text && !search_text->empty();
    const bool one_platform = platform_id != "ALL";
    const bool one_source = source_id && *source_id != 0;

    // Both MATCH constraints hold together. The search text goes to the full-text engine as
    // typed, with only the prefix star added, exactly as the generic query sends it; it cannot
    // meet a filter word, which no typed text can spell. The filter expression is made here from
    // generated words only.
    std::vector<std::string> filter_terms;
    // The platform word goes in first and the source word last; the front() and back() calls
    // further down rely on that. Platform "PS" becomes the mark followed by p5053, and source -3
    // the mark followed by sn3.
    if (one_platform) filter_terms.push_back(platform_filter_word(platform_id));
    if (one_source) filter_terms.push_back(source_filter_word(*source_id));
    // Builds the WHERE clause and appends its values in the same order, search text first. With no
    // search and no terms it returns an empty string and adds nothing.
    auto matching = [&](const std::vector<std::string>& terms, std::vector<Value>& parameters) {
        std::string where;
        if (search) {
            where = " WHERE games_fts MATCH ?";
            parameters.emplace_back(*search_text + "*");
        }
        if (!terms.empty()) {
            where += search ? " AND filters MATCH ?" : " WHERE filters MATCH ?";
            std::string expression;
            for (const auto& term : terms) expression += (expression.empty() ? "" : " AND ") + term;
            parameters.emplace_back(std::move(expression));
        }
        return where;
    };

    // The total counts every game of the selection, listed or not.
    std::int64_t total = 0;
    {
        std::vector<Value> parameters;
        std::string sql;
        // A search for "A" is looked up as 'a' and its stored counts are summed over the platforms
        // and sources that were not fixed. SUM over no rows is NULL, which COALESCE turns into 0.
        // A longer text such as "ab" has no stored count and takes the next branch.
        if (const auto prefix = search ? counted_prefix(*search_text) : std::nullopt) {
            sql = "SELECT COALESCE(SUM(matches), 0) FROM search_prefix_counts WHERE prefix = ?";
            parameters.emplace_back(std::string(1, *prefix));
            if (one_platform) {
                sql += " AND platform_id = ?";
                parameters.emplace_back(platform_id);
            }
            if (one_source) {
                sql += " AND source_id = ?";
                parameters.emplace_back(*source_id);
            }
        } else if (search || !filter_terms.empty()) {
            sql = "SELECT COUNT(*) FROM games_fts" + matching(filter_terms, parameters);
        } else {
            sql = "SELECT COUNT(*) FROM games";
        }
        sqlite3_stmt* count = _prepared(sql, parameters);
        total = read_count(db, count);
        sqlite3_reset(count);
    }

    // The page counts its offset in listed games only. While some games have lost their
    // platform or source row, the expression keeps to the words whose row is there.
    const ListedWords& listed = _listed_words();
    std::vector<std::string> page_terms;
    bool nothing_listed = false;
    // True while the total equals the number of games the pages can show. Counting a page from the
    // end is correct only then.
    bool selection_all_listed = true;
    // A chosen word is used as it is, and if its row is missing the page must be empty. With
    // nothing chosen, a term is needed only when some rows are missing: with A and B present and C
    // missing it becomes (A OR B). An empty set would produce "()", but nothing_listed stops the
    // function before that reaches a query.
    auto restrict_to = [&](bool chosen, const std::string& word, bool rows_missing,
                           const std::set<std::string>& listed_words) {
        if (chosen) {
            if (rows_missing && !listed_words.count(word)) nothing_listed = true;
            page_terms.push_back(word);
        } else if (rows_missing) {
            selection_all_listed = false;
            if (listed_words.empty()) nothing_listed = true;
            std::string any;
            for (const auto& w : listed_words) any += (any.empty() ? "" : " OR ") + w;
            page_terms.push_back("(" + any + ")");
        }
    };
    restrict_to(one_platform, one_platform ? filter_terms.front() : "",
                listed.platform_rows_missing, listed.platforms);
    restrict_to(one_source, one_source ? filter_terms.back() : "", listed.source_rows_missing,
                listed.sources);
    // The total still goes back, since it counts games whether or not they can be listed.
    if (nothing_listed) return {total, {}};

    // SQLite does not reorder tables around CROSS JOIN, so the scan of games_fts stays outermost
    // and the other tables are looked up for each of its rows.
    static const std::string JOINS =
        " CROSS JOIN games g ON g.id = r.id CROSS JOIN platforms p ON g.platform_id = p.id"
        " CROSS JOIN sources s ON g.source_id = s.id";
    std::string sql;
    std::vector<Value> parameters;
    if (!search && page_terms.empty()) {
        // Every game, listed: the rows are numbered 1, 2, ... in list order, so the page starts
        // right after its offset.
        sql = PAGE_COLUMNS + " FROM games_fts r" + JOINS + " WHERE r.rowid > ? ORDER BY r.rowid";
        // Offset 50 with limit 25 reads rowids 51 to 75 without stepping over the first 50. This
        // holds only because no row is dropped by the joins: empty page_terms means no platform or
        // source row is missing.
        parameters.emplace_back(limit && offset ? *offset : 0);
        if (limit) {
            sql += " LIMIT ?";
            parameters.emplace_back(*limit);
        }
    } else {
        // The index yields the matches in list order, so LIMIT and OFFSET stop the scan early
        // and only the page's games are joined. A page in the second half of a selection whose
        // size the total gives exactly is counted off from the end: no page walks more than half
        // of the matches.
        std::string ranks = "SELECT rowid AS rank, id FROM games_fts" +
                            matching(page_terms, parameters) + " ORDER BY rowid";
        if (limit) {
            std::int64_t page_limit = *limit;
            std::int64_t page_offset = offset ? *offset : 0;
            // A negative limit means no limit to SQLite, so it keeps the forward scan, as does an
            // offset at or past the total, which simply finds nothing.
            if (selection_all_listed && page_limit >= 0 && page_offset > total / 2 &&
                page_offset < total) {
                // Comparing with total - page_offset avoids adding a huge limit to the offset,
                // which could overflow. With total 100, offset 60 and limit 25, end is 85: the
                // reversed scan skips 15 and takes 25, ranks 85 down to 61. With offset 90, end is
                // 100, so it skips none and takes 10.
                const std::int64_t end =
                    page_limit > total - page_offset ? total : page_offset + page_limit;
                ranks += " DESC";
                page_limit = end - page_offset;
                page_offset = total - end;
            }
            ranks += " LIMIT ?";
            parameters.emplace_back(page_limit);
            if (offset || page_offset != 0) {
                ranks += " OFFSET ?";
                parameters.emplace_back(page_offset);
            }
        }
        // Sorting by rank outside the subquery turns a page read from the end back into list
        // order.
        sql = PAGE_COLUMNS + " FROM (" + ranks + ") AS r" + JOINS + " ORDER BY r.rank";
    }
    sqlite3_stmt* page = _prepared(sql, parameters);
    std::vector<GameRecord> games;
    for (const Record& row : read_rows(db, page)) games.push_back(game_record(row));
    sqlite3_reset(page);
    return {total, std::move(games)};
}

// Sorts the platforms and sources that games refer to into those with a row of their own and those
// without. The result is built on first use and kept, so later calls do not see changes to these
// tables. If a read throws, nothing is stored and the next call starts over.
const Database::ListedWords& Database::_listed_words() {
    if (listed_words_) return *listed_words_;
    sqlite3* db = _connection();
    auto read_all = [&](const std::string& sql) {
        // Calls _statement directly, so these helper reads do not appear in recorded_.
        sqlite3_stmt* statement = _statement(sql);
        std::vector<Record> rows = read_rows(db, statement);
        sqlite3_reset(statement);
        return rows;
    };
    std::set<std::string> platform_rows;
    for (const auto& row : read_all("SELECT id FROM platforms"))
        platform_rows.insert(platform_filter_word(text_of(row, "id")));
    std::set<std::string> source_rows;
    for (const auto& row : read_all("SELECT id FROM sources"))
        source_rows.insert(source_filter_word(integer_of(row, "id")));

    // A few hundred pairs; the (platform_id, source_id) index lets SQLite skip from one pair to
    // the next instead of reading every game.
    ListedWords listed;
    // Platform and source are judged separately: a game whose platform row is missing still marks
    // its source as listed if that row exists. Only ids used by some game enter the sets, so a
    // platform without games is absent from them even when its row is there.
    for (const auto& row : read_all("SELECT DISTINCT platform_id, source_id FROM games")) {
        std::string word = platform_filter_word(text_of(row, "platform_id"));
        if (platform_rows.count(word))
            listed.platforms.insert(std::move(word));
        else
            listed.platform_rows_missing = true;
        word = source_filter_word(integer_of(row, "source_id"));
        if (source_rows.count(word))
            listed.sources.insert(std::move(word));
        else
            listed.source_rows_missing = true;
    }
    return *(listed_words_ = std::move(listed));
}

// Calling it again does nothing. Errors are logged and do not leave the function.
void Database::close() {
    if (!db_) return;
    // Finalising first leaves nothing that would keep sqlite3_close from releasing the file.
    statements_.clear();
    // Ownership is given up first so that db_ cannot close the same handle a second time; from
    // here on, each path must close raw itself.
    sqlite3* raw = db_.release();
    // sqlite3_close refuses while something such as an unfinished statement still uses the
    // connection, and then the handle remains open and valid, so its message can still be read.
    if (sqlite3_close(raw) != SQLITE_OK) {
        try {
            throw DatabaseError(sqlite3_errmsg(raw));
        } catch (const std::exception& e) {
            log().error(std::string("Error closing database connection: ") + e.what(), true);
        }
        // Let SQLite release it once whatever still holds it is gone.
        sqlite3_close_v2(raw);
        return;
    }
    log().info("Database connection closed successfully");
}
