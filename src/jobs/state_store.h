// What the program remembers between runs, in an SQLite file of its own (state/state.db in the
// program folder, beside the read-only assets): the games it installed with the files each left,
// and the downloads under way, so that a run that ended without its cleanup can bring them back.
// Main thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/handles.h"
#include "catalog/records.h"

// A confirmed download as last written: enough to make its job again and resume its file.
struct RememberedJob {
    std::string name;  // the registry name
    GameRecord game;
    std::string state;  // a DownloadState text, or "paused"
    std::int64_t bytes = 0;
    std::int64_t total = 0;
    std::string validator;  // the answer's ETag or Last-Modified; "" when it gave neither
    std::int64_t updated_at = 0;

    // Equal in everything a row records but the time it was written.
    bool same_figures(const RememberedJob& other) const {
        return name == other.name && game == other.game && state == other.state &&
               bytes == other.bytes && total == other.total && validator == other.validator;
    }
};

class StateStore {
  public:
    // The file in the program folder.
    static std::filesystem::path default_file();

    // Opens the file, creating it and its folder on first use. A file that is not a state file
    // of this program, or is damaged, is set aside (renamed, with a WARNING) and a fresh one
    // started. Throws when no state file can be opened at all.
    explicit StateStore(std::filesystem::path file);
    StateStore(const StateStore&) = delete;
    StateStore& operator=(const StateStore&) = delete;

    // A completed job installed these files (absolute paths) for the game; replaces what an
    // earlier install of it left.
    void record_install(const GameRecord& game, const std::vector<std::filesystem::path>& files);
    // Of the given games, those whose installed files are all still there.
    std::set<std::int64_t> installed_among(const std::vector<std::int64_t>& game_ids) const;
    bool is_installed(std::int64_t game_id) const;

    // Writes the row of the job of that name, replacing its earlier one in place, so the rows
    // keep the order the jobs were first confirmed in.
    void remember_job(const RememberedJob& job);
    void forget_job(const std::string& name);
    // Every row, in the order the jobs were first confirmed.
    std::vector<RememberedJob> remembered_jobs() const;

    const std::filesystem::path& file() const { return file_; }

  private:
    void _open();
    void _create_schema();
    void _create_jobs_table();
    bool _is_ours();
    void _set_aside(const std::string& why);
    void _exec(const char* sql) const;
    // The first column of the first row, 0 when there is none.
    std::int64_t _integer(const char* sql) const;
    std::vector<std::filesystem::path> _files_of(std::int64_t game_id) const;

    std::filesystem::path file_;
    SqlitePtr db_;
};
