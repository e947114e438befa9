// Read-only access to the game catalog (catalog.db): platforms, sources and pages of games.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/handles.h"
#include "catalog/records.h"

// A failure of the database library, carrying its error text.
class DatabaseError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A statement as a query ran it: its SQL text and bound values in order.
struct ExecutedStatement {
    std::string sql;
    std::vector<Value> parameters;
};

// One connection to the catalog, used from the UI thread only. Every failure of a query is
// logged on "data.database" and turned into an empty result.
class Database {
  public:
    // Opens Config::ASSETS_DIR / "catalog.db" (created empty when missing). Throws DatabaseError.
    Database();
    // Opens the given catalog file; for tests and tools.
    explicit Database(const std::filesystem::path& file);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // "All Platforms" first, then every platform holding at least one game, by name.
    std::vector<PlatformRecord> get_platforms();
    // "All Sources" first, then the sources (in stored order) holding games of the platform;
    // every source for "ALL".
    std::vector<SourceRecord> get_sources(const std::string& platform_id);
    // (total matching games, one page of them by name). A source id of 0 or none means every
    // source; an empty or absent search text means no search; offset is used only with a limit.
    std::pair<std::int64_t, std::vector<GameRecord>> get_games(
        const std::string& platform_id, std::optional<std::int64_t> source_id = std::nullopt,
        const std::optional<std::string>& search_text = std::nullopt,
        std::optional<std::int64_t> limit = std::nullopt,
        std::optional<std::int64_t> offset = std::nullopt);
    // Finalises the statements, then closes the connection. Never throws.
    void close();

    // When on, each query keeps the statements it ran (until the next query), so the benchmark
    // can run exactly the same SQL in the sqlite3 shell. Off by default.
    void record_statements(bool on) { recording_ = on; }
    const std::vector<ExecutedStatement>& recorded_statements() const { return recorded_; }
    // When on, every query takes the plain path that any catalog answers, whatever the file
    // declares about itself: the reference the declared queries are compared and timed against.
    void use_generic_queries(bool on) { generic_only_ = on; }

  private:
    // The filter words of the platforms and sources the games use that still have their row. A
    // game whose platform or source row is gone is counted but never listed; while there are such
    // games, the page query has to leave them out itself, or its offset would count them.
    struct ListedWords {
        bool platform_rows_missing = false;
        bool source_rows_missing = false;
        std::set<std::string> platforms;  // words in use whose platform row exists
        std::set<std::string> sources;
    };
    using GamesPage = std::pair<std::int64_t, std::vector<GameRecord>>;

    void _open(const std::filesystem::path& file);
    // The games queries any catalog answers: every full-text match sorted by name.
    GamesPage _generic_games(const std::string& platform_id, std::optional<std::int64_t> source_id,
                             const std::optional<std::string>& search_text,
                             std::optional<std::int64_t> limit, std::optional<std::int64_t> offset);
    // The games queries of a catalog laid out as CATALOG_USER_VERSION declares: the full-text
    // index hands the page over in list order, filters included, and stops after it.
    GamesPage _ranked_games(const std::string& platform_id, std::optional<std::int64_t> source_id,
                            const std::optional<std::string>& search_text,
                            std::optional<std::int64_t> limit, std::optional<std::int64_t> offset);
    const ListedWords& _listed_words();
    // The cached statement for this SQL text, prepared on first use and reset for reuse.
    sqlite3_stmt* _statement(const std::string& sql);
    sqlite3* _connection() const;
    // Resets the statement and binds the values as ?1, ?2, ...
    sqlite3_stmt* _prepared(const std::string& sql, const std::vector<Value>& parameters);

    SqlitePtr db_;
    // The catalog declares the layout of CATALOG_USER_VERSION.
    bool ranked_layout_ = false;
    // Read on the first games query of a ranked catalog; the catalog does not change while open.
    std::optional<ListedWords> listed_words_;
    std::map<std::string, StatementPtr, std::less<>> statements_;
    bool recording_ = false;
    bool generic_only_ = false;
    std::vector<ExecutedStatement> recorded_;
};
