// Turns a catalog manifest into the SQLite file the program reads, refusing manifests that break
// what the program relies on (reserved ids, duplicates, games pointing nowhere).
#include "catalog/catalog_builder.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <set>
#include <vector>

#include "base/handles.h"
#include "catalog/catalog_format.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct Column {
    std::string name;
    std::string declaration;  // type and constraints as written in CREATE TABLE
};

// Every row holds one value per column, in column order. collect builds it that way, and
// write_table binds values by position alone.
struct Table {
    std::string name;
    std::vector<Column> columns;  // fixed columns first, then extra ones in order of appearance
    std::vector<std::vector<json>> rows;
};

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Extra column names go into the SQL text through quoted(), which does not escape a quote
// character, so they must pass this test first. "size_2" passes; "2size", "a-b" and an empty name
// do not.
bool is_identifier(const std::string& name) {
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
    return std::all_of(name.begin(), name.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

// "games row 12 (id 40, "Foo")": what a maintainer searches for in the manifest.
std::string row_label(const std::string& table, std::size_t index, const json& row) {
    // Rows are counted from 1 in messages: index 11 is "row 12".
    std::string label = table + " row " + std::to_string(index + 1);
    if (!row.is_object()) return label;
    std::vector<std::string> parts;
    // dump() writes the value as JSON, so a number appears as 40 and a text keeps its quotes.
    if (auto id = row.find("id"); id != row.end()) parts.push_back("id " + id->dump());
    for (const char* key : {"name", "source_name"}) {
        if (auto name = row.find(key); name != row.end() && name->is_string())
            parts.push_back(name->dump());
    }
    if (parts.empty()) return label;
    label += " (";
    for (std::size_t i = 0; i < parts.size(); ++i) label += (i ? ", " : "") + parts[i];
    return label + ")";
}

[[noreturn]] void refuse(const std::string& where, const std::string& why) {
    throw CatalogBuildError(where + ": " + why);
}

// Replaces each ${name} with its define, or refuses the row if there is none: with HOST defined as
// h, "${HOST}/a" becomes "h/a". Inserted values are not scanned again, and a "${" without a
// closing brace stays as written.
std::string substitute(const std::string& text, const CatalogBuildOptions& options,
                       const std::string& where, const std::string& key) {
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        std::size_t start = text.find("${", pos);
        if (start == std::string::npos) break;
        std::size_t end = text.find('}', start + 2);
        if (end == std::string::npos) break;
        std::string name = text.substr(start + 2, end - start - 2);
        auto value = options.defines.find(name);
        if (value == options.defines.end())
            refuse(where, "undefined variable ${" + name + "} in " + key);
        out.append(text, pos, start - pos).append(value->second);
        pos = end + 1;
    }
    return out.append(text, pos, std::string::npos);
}

// A number written with a fraction does not count, even 2.0, because the parser stores it as
// floating point.
bool is_whole_number(const json& value) {
    return value.is_number_integer() || value.is_number_unsigned();
}

// A truth value stored as 0/1, given as a boolean or a whole number.
json truth(const json& value, const std::string& where, const std::string& key) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (is_whole_number(value)) return value;
    refuse(where, key + " must be true, false or a whole number");
}

// An empty result, as for null, means the type is still unknown; collect then lets a later row
// decide it.
std::string sql_type_of(const json& value) {
    if (value.is_string()) return "TEXT";
    if (value.is_number_float()) return "REAL";
    if (value.is_number() || value.is_boolean()) return "INTEGER";
    return "";
}

// Checks one table's rows: each an object, extra keys plain values under safe column names.
// `fixed` gives the columns every row gets (normalised by `normalise`) in their order.
using Normalise = std::function<void(json& row, std::size_t index, const std::string& where)>;

// Works in two passes. The first checks each row and gathers the extra columns; the second lays
// every row out in the final column order, which is known only once the last row has been seen.
Table collect(const json& manifest, const std::string& table_name, std::vector<Column> fixed,
              const CatalogBuildOptions& options, const Normalise& normalise) {
    Table table{table_name, std::move(fixed), {}};
    auto found = manifest.find(table_name);
    if (found == manifest.end() || !found->is_array())
        throw CatalogBuildError("manifest: \"" + table_name + "\" must be a list");

    std::set<std::string> known;  // SQLite compares column names without regard to case
    // Stored in lower case, so an extra key "Name" is refused as a clash with the fixed column
    // "name".
    for (const auto& column : table.columns) known.insert(lower(column.name));
    const std::size_t fixed_count = table.columns.size();
    std::vector<std::string> extra_types;

    std::vector<json> objects;
    for (std::size_t i = 0; i < found->size(); ++i) {
        const json& raw = (*found)[i];
        const std::string where = row_label(table_name, i, raw);
        if (!raw.is_object()) refuse(where, "must be an object");
        json row = raw;
        // Variables are replaced before normalise runs, so ids, duplicates and references are
        // checked on the final text.
        for (auto& [key, value] : row.items()) {
            if (value.is_string())
                value = substitute(value.get<std::string>(), options, where, key);
        }
        // The callback refuses bad values and fills in defaults for fixed columns. The loop below
        // passes over those columns, so their checks must happen here.
        normalise(row, i, where);
        for (auto& [key, value] : row.items()) {
            bool is_fixed = false;
            for (std::size_t c = 0; c < fixed_count; ++c)
                is_fixed = is_fixed || table.columns[c].name == key;
            if (is_fixed) continue;
            if (!is_identifier(key))
                refuse(where, "column name \"" + key + "\" is not a plain identifier");
            if (value.is_object() || value.is_array())
                refuse(where, key + " must be a text, number, boolean or null");
            if (value.is_boolean()) value = value.get<bool>() ? 1 : 0;
            // Starts past the fixed columns, since a key equal to one of those has already been
            // passed over. The match is exact; names differing only in case are caught by the set
            // below.
            auto existing = std::find_if(table.columns.begin() + fixed_count, table.columns.end(),
                                         // clang before 16 cannot capture a binding
                                         [&name = key](const Column& c) { return c.name == name; });
            if (existing == table.columns.end()) {
                // insert reports false when the name exists in another case: "Size" after "size"
                // is refused here rather than by CREATE TABLE.
                if (!known.insert(lower(key)).second)
                    refuse(where, "column \"" + key + "\" clashes with another column");
                table.columns.push_back({key, ""});
                extra_types.push_back("");
                // push_back may move the columns in memory, so the iterator is taken afresh.
                existing = table.columns.end() - 1;
            }
            // extra_types runs parallel to the extra columns only. With 7 fixed columns, the
            // column at index 8 has its type at index 1.
            std::string& type =
                extra_types[static_cast<std::size_t>(existing - table.columns.begin()) -
                            fixed_count];
            // The first value that is not null decides the type: null followed by 1.5 declares
            // REAL, and a text in a later row does not change it.
            if (type.empty()) type = sql_type_of(value);
        }
        objects.push_back(std::move(row));
    }
    for (std::size_t e = 0; e < extra_types.size(); ++e)
        table.columns[fixed_count + e].declaration = extra_types[e];

    for (const json& object : objects) {
        std::vector<json> values;
        for (const auto& column : table.columns) {
            auto value = object.find(column.name);
            // A key the row lacks is stored as NULL. This happens for extra columns only, as the
            // callbacks make sure each fixed one is present.
            values.push_back(value == object.end() ? json(nullptr) : *value);
        }
        table.rows.push_back(std::move(values));
    }
    return table;
}

// Returns a reference into the row, so a caller that needs the value beyond later changes to the
// row copies it, as the id checks do.
const json& required_text(const json& row, const char* key, const std::string& where) {
    auto value = row.find(key);
    if (value == row.end() || !value->is_string() || value->get_ref<const std::string&>().empty())
        refuse(where, std::string(key) + " must be a non-empty text");
    return *value;
}

std::string quoted(const std::string& name) {
    return "\"" + name + "\"";
}

// --- writing -------------------------------------------------------------------------------

[[noreturn]] void write_failed(sqlite3* db) {
    throw CatalogBuildError(std::string("cannot write the catalog: ") + sqlite3_errmsg(db));
}

void exec(sqlite3* db, const std::string& sql) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) write_failed(db);
}

// On failure SQLite leaves the statement null, and finalizing null does nothing, so write_failed
// can still read the error from the connection.
StatementPtr prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        write_failed(db);
    }
    return StatementPtr(raw);
}

// Indexes count from 1, as SQLite's parameters do. The floating-point test must come before
// is_number, which is true for fractions too: 1.5 would otherwise be bound as 1.
void bind_json(sqlite3* db, sqlite3_stmt* statement, int index, const json& value) {
    int rc;
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        // SQLITE_TRANSIENT makes SQLite copy the text, so it need not outlive this call.
        rc = sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                               SQLITE_TRANSIENT);
    } else if (value.is_number_float()) {
        rc = sqlite3_bind_double(statement, index, value.get<double>());
    } else if (value.is_number()) {
        rc = sqlite3_bind_int64(statement, index, value.get<std::int64_t>());
    } else if (value.is_boolean()) {
        rc = sqlite3_bind_int(statement, index, value.get<bool>() ? 1 : 0);
    } else {
        rc = sqlite3_bind_null(statement, index);
    }
    if (rc != SQLITE_OK) write_failed(db);
}

// For statements that return no rows; a returned row counts as a failure. Reset and cleared
// bindings leave the statement ready for the next row, with no value carried over.
void step_done(sqlite3* db, sqlite3_stmt* statement) {
    if (sqlite3_step(statement) != SQLITE_DONE) write_failed(db);
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
}

// Builds both statements in one loop so that their column orders agree. Columns id and name give
// INSERT INTO games ("id", "name") VALUES (?, ?), prepared once and run for each row.
void write_table(sqlite3* db, const Table& table) {
    std::string create = "CREATE TABLE " + table.name + " (";
    std::string insert = "INSERT INTO " + table.name + " (";
    std::string marks;
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        const auto& column = table.columns[i];
        create += (i ? ", " : "") + quoted(column.name) +
                  (column.declaration.empty() ? "" : " " + column.declaration);
        insert += (i ? ", " : "") + quoted(column.name);
        marks += i ? ", ?" : "?";
    }
    exec(db, create + ")");
    StatementPtr statement = prepare(db, insert + ") VALUES (" + marks + ")");
    for (const auto& row : table.rows) {
        for (std::size_t i = 0; i < row.size(); ++i)
            bind_json(db, statement.get(), static_cast<int>(i + 1), row[i]);
        step_done(db, statement.get());
    }
}

// One full-text row per game, numbered 1, 2, ... in the order of the games list (name in its
// case-blind order, then id), so every search and filter gets its matches from the index already
// in list order; the filters column holds the words that pick a platform and a source. This is
// what CATALOG_USER_VERSION declares.
void write_ranked_search_rows(sqlite3* db) {
    StatementPtr games =
        prepare(db, "SELECT id, name, platform_id, source_id FROM games ORDER BY name, id");
    StatementPtr insert =
        prepare(db, "INSERT INTO games_fts (rowid, id, name, filters) VALUES (?, ?, ?, ?)");
    std::int64_t rank = 0;
    for (;;) {
        // Stepped by hand because this query returns rows, which step_done would treat as an
        // error.
        const int rc = sqlite3_step(games.get());
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) write_failed(db);
        // The pointer is valid only until the next step on this statement; the filter text built
        // from it is a copy.
        const auto* platform = reinterpret_cast<const char*>(sqlite3_column_text(games.get(), 2));
        const std::string filters = platform_filter_word(platform ? platform : "") + " " +
                                    source_filter_word(sqlite3_column_int64(games.get(), 3));
        // The rank rises before it is bound, so the first game gets rowid 1. The id and name are
        // passed on as SQLite values, without a conversion in between.
        if (sqlite3_bind_int64(insert.get(), 1, ++rank) != SQLITE_OK ||
            sqlite3_bind_value(insert.get(), 2, sqlite3_column_value(games.get(), 0)) !=
                SQLITE_OK ||
            sqlite3_bind_value(insert.get(), 3, sqlite3_column_value(games.get(), 1)) !=
                SQLITE_OK ||
            sqlite3_bind_text(insert.get(), 4, filters.data(), static_cast<int>(filters.size()),
                              SQLITE_TRANSIENT) != SQLITE_OK)
            write_failed(db);
        step_done(db, insert.get());
    }
}

// The number of matches of every one-character search, per platform and source pair, counted by
// the same MATCH the program would run, so the sums over any filter are the totals it would get.
void write_prefix_counts(sqlite3* db) {
    exec(db,
         "CREATE TABLE search_prefix_counts (prefix TEXT NOT NULL, platform_id TEXT NOT NULL, "
         "source_id INTEGER NOT NULL, matches INTEGER NOT NULL, "
         "PRIMARY KEY (prefix, platform_id, source_id)) WITHOUT ROWID");
    // One statement serves all prefixes: ?1 is the character stored, ?2 the query. A platform and
    // source pair without a match forms no group and so gets no row.
    StatementPtr count =
        prepare(db,
                "INSERT INTO search_prefix_counts SELECT ?1, g.platform_id, g.source_id, COUNT(*) "
                "FROM games_fts JOIN games g ON g.id = games_fts.id WHERE games_fts MATCH ?2 "
                "GROUP BY g.platform_id, g.source_id");
    for (const char prefix : COUNTED_PREFIXES) {
        const std::string text(1, prefix);
        // The star makes it a prefix query: for the character a, the query is a*, two bytes long.
        const std::string query = text + "*";
        if (sqlite3_bind_text(count.get(), 1, text.data(), 1, SQLITE_TRANSIENT) != SQLITE_OK ||
            sqlite3_bind_text(count.get(), 2, query.data(), 2, SQLITE_TRANSIENT) != SQLITE_OK)
            write_failed(db);
        step_done(db, count.get());
    }
}

void write_catalog(const fs::path& file, const Table& platforms, const Table& sources,
                   const Table& games) {
    sqlite3* raw = nullptr;
    int rc =
        sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Takes ownership before the result is checked, because SQLite usually hands out a connection
    // even when opening fails. It holds the error message and still has to be closed.
    SqlitePtr db(raw);
    if (rc != SQLITE_OK) {
        throw CatalogBuildError("cannot create " + file.string() + ": " +
                                (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
    }
    // Without a journal or syncing, a failed write cannot be rolled back. That is acceptable only
    // because build_catalog writes to a temporary file and deletes it on failure; do not point
    // this function at a catalog in use.
    exec(raw, "PRAGMA journal_mode = OFF");
    exec(raw, "PRAGMA synchronous = OFF");
    // One transaction around all the inserts spares SQLite a commit for every row.
    exec(raw, "BEGIN");
    write_table(raw, platforms);
    write_table(raw, sources);
    write_table(raw, games);

    // Names fold case and diacritics, so "pokemon" finds "Pokémon"; MATCH runs the query through
    // the same tokenizer. The prefix indexes keep short prefix searches ("a*", "ma*") from
    // walking every term of the vocabulary.
    exec(raw,
         "CREATE VIRTUAL TABLE games_fts USING fts5(id UNINDEXED, name, filters, "
         "tokenize = 'unicode61 remove_diacritics 2', prefix = '1 2 3')");
    // The order matters: the search rows are read from the filled games table, and the prefix
    // counts then query those search rows.
    write_ranked_search_rows(raw);
    write_prefix_counts(raw);
    // The platforms grid's and the sources grid's questions (has the platform games, how many
    // games has it from this source) are answered from this index alone.
    exec(raw, "CREATE INDEX games_platform_source ON games (platform_id, source_id)");
    exec(raw, "PRAGMA user_version = " + std::to_string(CATALOG_USER_VERSION));
    exec(raw, "COMMIT");
    // An FTS5 command written as an insert: it merges the pieces of the full-text index into one,
    // so searches have less to visit.
    exec(raw, "INSERT INTO games_fts (games_fts) VALUES ('optimize')");
    // Stores statistics about the indexes for SQLite's query planner, so it runs after all rows
    // and indexes exist.
    exec(raw, "ANALYZE");
    // Closed by hand, since the owning pointer would drop the result. sqlite3_close fails if a
    // statement is still open; those of the helpers were finalized when they returned.
    if (sqlite3_close(db.release()) != SQLITE_OK)
        throw CatalogBuildError("cannot close " + file.string());
}

}  // namespace

// Platforms and sources are collected before games, whose references are looked up in the maps the
// first two fill. All three tables are checked before any file is touched, so a refused manifest
// leaves the disk as it was.
void build_catalog(const json& manifest, const fs::path& out, const CatalogBuildOptions& options) {
    if (!manifest.is_object()) throw CatalogBuildError("manifest: must be an object");

    // Maps each platform id to its row index, for the duplicate message here and the platform_id
    // check of the games.
    std::map<std::string, std::size_t> platform_rows;
    Table platforms =
        collect(manifest, "platforms",
                {{"id", "TEXT NOT NULL UNIQUE"},
                 {"name", "TEXT NOT NULL COLLATE NOCASE"},
                 {"image", "TEXT NOT NULL"},
                 {"isExtractable", "INTEGER NOT NULL"},
                 {"canBeRenamed", "INTEGER NOT NULL"}},
                options, [&](json& row, std::size_t index, const std::string& where) {
                    const std::string id = required_text(row, "id", where).get<std::string>();
                    if (id == "ALL")
                        refuse(where, "the platform id \"ALL\" is reserved for \"All Platforms\"");
                    // emplace keeps the first entry and adds nothing on a repeat. If rows 1 and 5
                    // share an id, row 5 is refused and the message points to row 1.
                    if (auto [it, added] = platform_rows.emplace(id, index); !added)
                        refuse(where, "duplicate platform id \"" + id + "\" (first used in row " +
                                          std::to_string(it->second + 1) + ")");
                    required_text(row, "name", where);
                    // The default follows the id in lower case: "SNES" gets "snes.png". An image
                    // that is given must be a non-empty text.
                    if (!row.contains("image")) row["image"] = lower(id) + ".png";
                    required_text(row, "image", where);
                    // A flag left out is stored as 0, so the NOT NULL columns always receive a
                    // value.
                    for (const char* key : {"isExtractable", "canBeRenamed"})
                        row[key] = row.contains(key) ? truth(row[key], where, key) : json(0);
                });

    std::map<std::int64_t, std::size_t> source_rows;
    Table sources = collect(
        manifest, "sources", {{"id", "INTEGER NOT NULL UNIQUE"}, {"source_name", "TEXT NOT NULL"}},
        options, [&](json& row, std::size_t index, const std::string& where) {
            auto id = row.find("id");
            if (id == row.end() || !is_whole_number(*id))
                refuse(where, "id must be a whole number");
            const auto value = id->get<std::int64_t>();
            if (value == 0) refuse(where, "the source id 0 is reserved for \"All Sources\"");
            if (auto [it, added] = source_rows.emplace(value, index); !added)
                refuse(where, "duplicate source id " + std::to_string(value) +
                                  " (first used in row " + std::to_string(it->second + 1) + ")");
            required_text(row, "source_name", where);
        });

    std::map<std::int64_t, std::size_t> game_rows;
    Table games = collect(
        manifest, "games",
        {{"id", "INTEGER PRIMARY KEY"},
         {"name", "TEXT NOT NULL COLLATE NOCASE"},
         {"platform_id", "TEXT NOT NULL"},
         {"source_id", "INTEGER NOT NULL"},
         {"game_url", "TEXT NOT NULL"},
         {"image_url", "TEXT NOT NULL"},
         {"attributes", "TEXT NOT NULL"}},
        options, [&](json& row, std::size_t index, const std::string& where) {
            // A game without an id takes its row number, so the third row gets 3. This can meet an
            // id written out in another row, which the check below then refuses as a duplicate.
            if (!row.contains("id")) row["id"] = static_cast<std::int64_t>(index + 1);
            if (!is_whole_number(row["id"])) refuse(where, "id must be a whole number");
            const auto id = row["id"].get<std::int64_t>();
            if (auto [it, added] = game_rows.emplace(id, index); !added)
                refuse(where, "duplicate game id " + std::to_string(id) + " (first used in row " +
                                  std::to_string(it->second + 1) + ")");
            required_text(row, "name", where);
            const std::string platform =
                required_text(row, "platform_id", where).get<std::string>();
            // The comparison is exact, case included: "snes" does not refer to a platform "SNES".
            if (!platform_rows.count(platform))
                refuse(where, "unknown platform_id \"" + platform + "\"");
            auto source = row.find("source_id");
            if (source == row.end() || !is_whole_number(*source))
                refuse(where, "source_id must be a whole number");
            if (!source_rows.count(source->get<std::int64_t>()))
                refuse(where, "unknown source_id " + std::to_string(source->get<std::int64_t>()));
            required_text(row, "game_url", where);
            // Unlike game_url, the picture address may be left out or empty; both are stored as an
            // empty text.
            if (!row.contains("image_url")) row["image_url"] = "";
            if (!row["image_url"].is_string()) refuse(where, "image_url must be a text");
            // operator[] adds a null when the key is missing, so a missing and a null value both
            // end as an empty text. An object or list is stored as its JSON text.
            json& attributes = row["attributes"];
            if (attributes.is_null())
                attributes = "";
            else if (attributes.is_object() || attributes.is_array())
                attributes = attributes.dump();
            else if (!attributes.is_string())
                refuse(where, "attributes must be a text or a JSON object");
        });

    std::error_code ec;
    // The error code is not examined here: if the folder cannot be made, opening the database in
    // it fails and reports the path.
    if (out.has_parent_path()) fs::create_directories(out.parent_path(), ec);
    // Built beside the target and renamed over it, so a failed build leaves the old catalog.
    fs::path temporary = out;
    temporary += ".tmp";
    // A file left by an interrupted build would be opened as it is, and CREATE TABLE would then
    // fail on the existing tables.
    fs::remove(temporary, ec);
    try {
        write_catalog(temporary, platforms, sources, games);
        // Both paths are in the same folder, so the rename swaps the catalog in one step, after
        // the database has been closed.
        fs::rename(temporary, out, ec);
        if (ec) throw CatalogBuildError("cannot write " + out.string() + ": " + ec.message());
    } catch (...) {
        // Reusing ec is harmless, as the exception under way already holds its message. Cleanup
        // errors are dropped so that the first failure is the one reported.
        fs::remove(temporary, ec);
        throw;
    }
}

void build_catalog_from_file(const fs::path& manifest, const fs::path& out,
                             const CatalogBuildOptions& options) {
    std::ifstream in(manifest, std::ios::binary);
    if (!in) throw CatalogBuildError("cannot read " + manifest.string());
    json parsed;
    try {
        // Only the parsing is inside the try, so syntax errors gain the manifest's name while the
        // refusals of build_catalog keep their own row labels.
        parsed = json::parse(in);
    } catch (const json::exception& e) {
        throw CatalogBuildError(manifest.string() + ": not valid JSON: " + e.what());
    }
    build_catalog(parsed, out, options);
}
