// Turns a finished download into installed games: extraction, CHD conversion and the move into the
// ROM folder.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "install/process_runner.h"

// How a move tries the cheap way first; tests substitute one that fails like a second file system.
using RenameFunction = std::function<void(const std::filesystem::path&,
                                          const std::filesystem::path&, std::error_code&)>;
// Asked before each entry and each piece of a copy; true stops the work.
using StopCheck = std::function<bool()>;

// Moves a file or folder to `to`, replacing an entry of that name. Across file systems it copies
// to a hidden temporary name beside the target (unique to this move), renames that into place and
// only then removes the source, so the final name never holds a half-copied entry. Throws
// std::filesystem::filesystem_error, or CancelledError once should_stop says so (the target and
// the source are then as they were).
void move_entry_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                          const RenameFunction& rename = {}, const StopCheck& should_stop = {});

// What installing needs to know of the game.
struct InstallTarget {
    std::string platform_id;
    bool extractable = false;  // an archive to unpack rather than the game's own file
};

// Told the step under way ("Extracting", "Moving to ROM directory", ...), from the installing
// thread.
using OperationShown = std::function<void(const std::string&)>;

class GameInstaller {
  public:
    static const std::vector<std::string> SKIPPED_FILES;
    static const std::vector<std::string> ARCHIVE_MARKERS;
    static const std::vector<std::string> CHD_PLATFORMS;
    // Whether the platform's disc images are converted to CHD.
    static bool converts_to_chd(const std::string& platform_id);
    static const std::vector<std::string> DISC_FILE_GROUPS;
    static const std::vector<std::string> CHD_SHEETS;
    // Endings (lower case) of files that may lie beside a game's lone folder without being part
    // of the game: with only these beside it, scan_folder takes the folder's content.
    static const std::vector<std::string> DOCUMENTS;
    // Folders of the front end's own data in a platform folder; with "gamelist.xml" and the
    // covers' folder of IMGS_DIR they are never installed over (compared in lower case).
    static const std::vector<const char*> FRONT_END_FOLDERS;

    // Reads ROMS_DIR and the platform's folder at once; throws naming whichever is missing.
    GameInstaller(InstallTarget target, std::filesystem::path download_path,
                  OperationShown show_operation);
    GameInstaller(const GameInstaller&) = delete;
    GameInstaller& operator=(const GameInstaller&) = delete;

    // Extracts, converts and installs; returns the installed names (no duplicates). Throws with
    // the text the job shows as its error.
    std::vector<std::string> install();

    // Safe from any thread at any moment (also before or after install). Marks the converter
    // cancelled, so no further tool starts, and stops a running tool: SIGTERM, then SIGKILL after
    // 5 s. Returns once that tool has ended.
    void cancel();
    bool is_cancelled() const { return cancelled.load(); }

    // After install: the installed discs that a multi-disc playlist names, so that the front
    // end can list the game once, by its playlist.
    bool is_playlist_disc(const std::string& installed_name) const {
        return playlist_discs_.count(installed_name) > 0;
    }

    // The content folder and its names; extracts the first archive when the game is extractable.
    std::pair<std::filesystem::path, std::vector<std::string>> scan_folder(
        const std::filesystem::path& folder);
    void extractor(const std::filesystem::path& archive_path, const std::filesystem::path& target);

    // The name without its trailing run of extensions ("Game v1.1.bin" -> "Game v1").
    static std::string _trim_file_name(std::string_view name);
    // From the last "." on, in the name's own case; "" for none or a name that only starts with a
    // dot.
    static std::string last_extension(std::string_view name);
    // The name the plain move gives a file: trimmed name + last extension.
    static std::string plain_move_name(std::string_view name);

    std::string platform_id;
    std::filesystem::path download_path;
    std::filesystem::path rom_path;
    bool isExtractable = false;
    OperationShown show_operation_;
    // How entries reach the ROM folder; empty means a plain rename. Tests substitute one that
    // behaves like a second file system.
    RenameFunction rename_entry;

  private:
    std::pair<bool, std::string> _run_command(const std::vector<std::string>& command,
                                              const std::string& operation);
    void _convert(const std::vector<std::string>& command, const std::string& operation,
                  const std::filesystem::path& input);
    // A file a disc sheet names, as it is called in the content folder now: under that name, under
    // the name an image was renamed to, or in another letter case. nullopt when it is not there.
    std::optional<std::string> _find_disc_file(const std::filesystem::path& content,
                                               const std::string& named) const;
    // Points every file a cue or GDI sheet names at the file's current name; a rewritten cue sheet
    // takes its trimmed name. Throws for a sheet that names no file at all.
    void _retarget_sheet(const std::filesystem::path& content, const std::string& sheet_name);
    // Renames the images and makes cue sheets of ECM and CloneCD sets.
    void _prepare_disc_files(const std::filesystem::path& content,
                             const std::vector<std::string>& names);
    // One CHD per sheet into output; true when output holds a CHD afterwards.
    bool _convert_to_chd(const std::filesystem::path& content, const std::filesystem::path& output,
                         std::vector<std::string>& to_scrape);
    // The installed file a playlist line names: the same name, another letter case, or the same
    // trimmed name (a cue sheet that became a CHD).
    static std::optional<std::string> _installed_disc(const std::string& listed,
                                                      const std::vector<std::string>& installed);
    // Writes each multi-disc playlist into output, naming the installed discs.
    void _place_playlists(const std::filesystem::path& content, const std::filesystem::path& output,
                          std::vector<std::string>& to_scrape);
    void _plain_move(const std::filesystem::path& content, const std::vector<std::string>& names,
                     std::vector<std::string>& to_scrape);
    bool _is_chd_platform() const;
    // Names (lower case) that installing never replaces in the ROM folder.
    std::set<std::string> _front_end_names() const;
    // Moves every entry of output into the ROM folder, checking for a cancel before each one and
    // during long copies; returns the entries it refused.
    std::set<std::string> _install(const std::filesystem::path& output);

    // Image names before and after the ".bin" rename, for the sheets that name them.
    std::map<std::string, std::string> renamed_images_;
    std::set<std::string> playlist_discs_;
    std::mutex process_mutex_;
    std::shared_ptr<ProcessRunner> process;  // guarded by process_mutex_
    std::atomic<bool> cancelled{false};
};
