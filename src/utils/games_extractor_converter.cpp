// Post-processing of a finished download: 7-Zip extraction, disc image conversion, installation.
#include "utils/games_extractor_converter.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "utils/config.h"
#include "utils/logger.h"

namespace fs = std::filesystem;

namespace {

// Turns a downloaded job folder into installed game files. move_game drives the work: scan_folder
// finds the folder with the real content, unpacking archives on the way, then disc platforms go
// through renames, external converters and chdman, while other platforms are moved as they are.
// Results gather in an "output" folder inside the content and reach the ROM folder last, so a
// failed conversion installs nothing. External tools run through _run_command, which shares the
// cancelled flag and the current process with cancel under one mutex.
const std::string OPERATION_EXTRACTING = "Extracting";
const std::string OPERATION_TO_CUE = "Converting to CUE";
const std::string OPERATION_TO_BIN = "Converting to BIN";
const std::string OPERATION_TO_CHD = "Converting to CHD";
const std::string OPERATION_MOVING = "Moving to ROM directory";
const std::string CANCELLED_TEXT = "Operation cancelled";

// A type of its own lets _run_command pass a cancellation on as an exception, while other errors
// there become a failed result with a text.
class OperationCancelled : public std::runtime_error {
  public:
    OperationCancelled() : std::runtime_error(CANCELLED_TEXT) {}
};

std::string lower(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

// The comparison is case-sensitive; callers that want ".CUE" to match ".cue" lower the name first.
bool ends_with_any(std::string_view name, const std::vector<std::string>& endings) {
    return std::any_of(endings.begin(), endings.end(),
                       [&](const std::string& ending) { return name.ends_with(ending); });
}

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Names in the order the file system lists them.
std::vector<std::string> list_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// Uses symlink_status, so a link that points to a folder does not count as one. A path that cannot
// be examined gives false.
bool is_real_directory(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(path, ec));
}

// An archive may carry symbolic links (or devices, pipes); nothing of ours may follow one out of
// the job folder, so only plain files and folders survive an extraction.
void remove_links_and_specials(const fs::path& folder, std::error_code& ec) {
    // Paths are collected first and removed after the walk, so the iterator does not run over a
    // tree that is changing under it.
    std::vector<fs::path> doomed;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        fs::file_status s = it->symlink_status(ec);
        if (ec) return;
        // Judged by the entry itself and not by its target, so a link to a regular file is removed
        // as well.
        if (!fs::is_regular_file(s) && !fs::is_directory(s)) doomed.push_back(it->path());
    }
    if (ec) return;
    for (const fs::path& path : doomed) {
        fs::remove(path, ec);
        if (ec) return;
    }
}

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot read " + file.string());
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) throw std::runtime_error("Cannot read " + file.string());
    return content.str();
}

// Replaces the file whole, so a failed write never leaves half a sheet behind.
void write_text_replacing(const fs::path& file, const std::string& text) {
    // The partial file sits beside its target, which keeps the final rename within one folder and
    // lets it replace the old file in one step.
    fs::path partial = file.parent_path() / ("." + file.filename().string() + ".partial");
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << text;
        // Without the flush, a full disk might show up only when the stream closes, after the
        // check below has passed.
        out.flush();
        if (!out) {
            std::error_code ec;
            fs::remove(partial, ec);
            throw std::runtime_error("Cannot write " + file.string());
        }
    }
    fs::rename(partial, file);
}

void default_rename(const fs::path& from, const fs::path& to, std::error_code& ec) {
    fs::rename(from, to, ec);
}

}  // namespace

void move_entry_replacing(const fs::path& from, const fs::path& to, const RenameFunction& rename) {
    // An empty function is allowed and stands for the plain file system rename.
    const RenameFunction& do_rename = rename ? rename : RenameFunction(default_rename);
    std::error_code ec;
    do_rename(from, to, ec);
    bool in_the_way = ec == std::errc::is_a_directory || ec == std::errc::not_a_directory ||
                      ec == std::errc::directory_not_empty || ec == std::errc::file_exists;
    if (in_the_way && fs::exists(fs::symlink_status(to))) {
        // rename replaces a file but not a folder, nor a file by a folder. Only such a clash
        // removes the old entry: any other failure must leave it in place.
        fs::remove_all(to);
        ec.clear();
        do_rename(from, to, ec);
    }
    if (!ec) return;
    // Only a move between file systems continues below, because rename cannot do that and the data
    // has to be copied.
    if (ec != std::errc::cross_device_link) throw fs::filesystem_error("cannot move", from, to, ec);

    // The copy is built under a hidden name next to the target, so an unfinished copy is not seen
    // under the final name. Leftovers of an earlier attempt are cleared first.
    fs::path partial = to.parent_path() / ("." + to.filename().string() + ".partial");
    try {
        fs::remove_all(partial);
        fs::copy(from, partial, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        // The old entry is removed only if a folder is involved on either side; a file over a file
        // is left to the rename, which replaces it without a gap.
        if (fs::exists(fs::symlink_status(to)) &&
            (is_real_directory(to) || is_real_directory(partial))) {
            fs::remove_all(to);
        }
        fs::rename(partial, to);
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(partial, ignored);
        throw;
    }
    // The source goes last, once the target is in place, so a failure before this point still
    // leaves the game in the job folder.
    fs::remove_all(from);
}

const std::vector<std::string> GamesExtractorConverter::SKIPPED_FILES = {".nfo", ".html", ".htm"};
const std::vector<std::string> GamesExtractorConverter::ARCHIVE_MARKERS = {".zip", ".rar", ".7z"};
const std::vector<std::string> GamesExtractorConverter::CHD_PLATFORMS = {
    "SEGACD", "DC", "PANASONIC", "PS", "NAOMI", "PCFX", "PCECD", "SATURN"};
const std::vector<std::string> GamesExtractorConverter::DISC_FILE_GROUPS = {"bin", "img", "ecm",
                                                                            "ccd", "cue"};
const std::vector<std::string> GamesExtractorConverter::CHD_SHEETS = {".cue", ".gdi"};

// Throws on a null status record, an unset or empty ROMS_DIR or a platform without a mapping, so
// these problems surface before any tool is started.
GamesExtractorConverter::GamesExtractorConverter(std::shared_ptr<DownloadStatus> status_record,
                                                 const GameProp& game_prop, fs::path job_folder)
    : platform_id(game_prop.platform_id),
      // The tools run in another working folder, so every path handed to them must be absolute.
      download_path(fs::absolute(job_folder)),
      isExtractable(game_prop.isExtractable),
      status(std::move(status_record)) {
    if (!status) throw std::invalid_argument("GamesExtractorConverter needs a status record");
    const char* roms = std::getenv("ROMS_DIR");
    if (!roms || !*roms) throw std::runtime_error("Environment variable ROMS_DIR is not set");
    auto folder = Config::SYSTEMS_MAPPING.find(platform_id);
    if (folder == Config::SYSTEMS_MAPPING.end()) {
        throw std::runtime_error("Platform " + platform_id + " is missing from SYSTEMS_MAPPING");
    }
    rom_path = fs::path(roms) / folder->second;
}

// Cuts extensions from the right while they consist of ASCII letters and digits. "Game.bin.ecm"
// becomes "Game", while "Game v1.2 (USA).zip" becomes "Game v1.2 (USA)", because "2 (USA)" holds a
// space and brackets and so ends the loop. A trailing dot also ends it.
std::string GamesExtractorConverter::_trim_file_name(std::string_view name) {
    std::string_view rest = name;
    for (;;) {
        size_t dot = rest.rfind('.');
        if (dot == std::string_view::npos || dot + 1 == rest.size()) break;
        std::string_view extension = rest.substr(dot + 1);
        if (!std::all_of(extension.begin(), extension.end(), is_ascii_alnum)) break;
        rest = rest.substr(0, dot);
    }
    return std::string(rest);
}

// Follows std::filesystem rules: the dot is included, and a name such as ".nes" has no extension
// at all.
std::string GamesExtractorConverter::last_extension(std::string_view name) {
    return fs::path(std::string(name)).extension().string();
}

std::string GamesExtractorConverter::plain_move_name(std::string_view name) {
    // Drops the extensions in the middle and keeps the last one: "Game.v2.nes" becomes "Game.nes".
    std::string renamed = _trim_file_name(name) + last_extension(name);
    // A name made only of extensions (".nes") would otherwise become "" and aim at the folder.
    if (renamed.empty() || renamed == "." || renamed == "..") return std::string(name);
    return renamed;
}

bool GamesExtractorConverter::_is_chd_platform() const {
    return std::find(CHD_PLATFORMS.begin(), CHD_PLATFORMS.end(), platform_id) !=
           CHD_PLATFORMS.end();
}

void GamesExtractorConverter::cancel() {
    std::shared_ptr<ProcessRunner> running;
    {
        // Set under the same lock _run_command uses to publish a new tool, so a tool either sees
        // the flag and never starts, or is seen here and stopped.
        std::lock_guard lock(process_mutex_);
        cancelled.store(true);
        running = process;
    }
    // Called after the lock is released, since _run_command needs the same lock to drop the tool.
    // The local shared pointer keeps the runner alive even if that happens first.
    if (running) running->cancel();
}

std::pair<bool, std::string> GamesExtractorConverter::_run_command(
    const std::vector<std::string>& command, const std::string& operation) {
    // Runs one tool and returns success with its standard output, or false with an error text.
    // Cancellation is the exception to this and leaves by OperationCancelled.
    if (cancelled.load()) throw OperationCancelled();
    status->current_operation.set(operation);
    // Run on both the normal and the throwing path, so a later cancel does not reach for a tool
    // that has ended.
    auto drop_process = [this] {
        std::lock_guard lock(process_mutex_);
        process.reset();
    };
    try {
        fs::path working_folder = executables_dir();
        auto runner = std::make_shared<ProcessRunner>();
        {
            std::lock_guard lock(process_mutex_);
            if (cancelled.load()) throw OperationCancelled();
            process = runner;
        }
        ProcessResult result;
        try {
            result = runner->run(command, working_folder);
        } catch (...) {
            drop_process();
            throw;
        }
        drop_process();
        // Checked before the return code, so a tool that was stopped by cancel is reported as
        // cancelled and not as a failed command.
        if (cancelled.load()) throw OperationCancelled();
        if (result.status != 0) {
            std::string text =
                operation + ": Command failed with return code " + std::to_string(result.status);
            if (!result.standard_error.empty()) text += "\n" + result.standard_error;
            if (!result.standard_output.empty()) text += "\n" + result.standard_output;
            return {false, text};
        }
        return {true, result.standard_output};
    } catch (const OperationCancelled&) {
        throw;
    } catch (const std::exception& e) {
        // An error raised while a cancel was under way counts as the cancellation too.
        if (cancelled.load()) throw OperationCancelled();
        return {false, e.what()};
    }
}

void GamesExtractorConverter::_convert(const std::vector<std::string>& command,
                                       const std::string& operation, const fs::path& input) {
    // Wraps _run_command for converters: a failed tool becomes an exception, which ends move_game
    // before anything is placed in the ROM folder.
    logger().info(operation + ": " + input.filename().string());
    auto [ok, text] = _run_command(command, operation);
    if (!ok) throw std::runtime_error(text);
}

void GamesExtractorConverter::extractor(const fs::path& archive_path, const fs::path& target) {
    if (!fs::exists(archive_path)) {
        std::string text = "Archive file not found: " + archive_path.string();
        logger().error(text);
        throw std::runtime_error(text);
    }
    fs::create_directories(target);
    logger().info("Extracting " + archive_path.string() + "...");
    auto [ok, text] = _run_command({"./7z", "x", archive_path.string(), "-o" + target.string()},
                                   OPERATION_EXTRACTING);
    if (!ok) {
        // Even a half-done extraction must not leave a link for anyone to follow later.
        std::error_code ignored;
        // Errors of this clean-up are dropped, so that the caller gets the text of the failed
        // extraction.
        remove_links_and_specials(target, ignored);
        std::string failure = "Failed to extract " + archive_path.string() + "\n" + text;
        logger().error(failure);
        throw std::runtime_error(failure);
    }
    std::error_code failed;
    remove_links_and_specials(target, failed);
    if (failed)
        throw fs::filesystem_error("cannot remove links from extracted files", target, failed);
    // The archive is deleted only after the extraction succeeded and the links are gone; until
    // then it stays available.
    fs::remove(archive_path);
    logger().info("File " + archive_path.string() + " has been extracted successfully");
}

std::pair<fs::path, std::vector<std::string>> GamesExtractorConverter::scan_folder(
    const fs::path& start) {
    // Returns the folder that holds the content and the names inside it, which are relative to
    // that folder and not to start.
    fs::path folder = start;
    std::vector<std::string> names = list_names(folder);
    // Steps into a folder when it is the first entry listed, one level per call. Archives that
    // unpack to a single game folder are handled this way.
    if (!names.empty() && is_real_directory(folder / names.front())) {
        folder /= names.front();
        names = list_names(folder);
    }
    std::vector<std::string> archives;
    for (const std::string& name : names) {
        std::string lowered = lower(name);
        // The marker may stand anywhere in the name, so a split part such as "game.7z.001" counts
        // as an archive too.
        if (std::any_of(ARCHIVE_MARKERS.begin(), ARCHIVE_MARKERS.end(),
                        [&](const std::string& marker) {
                            return lowered.find(marker) != std::string::npos;
                        })) {
            archives.push_back(name);
        }
    }
    if (archives.empty()) return {folder, names};
    // For a platform that takes its games packed, the archives themselves are the game files and
    // other entries are left out.
    if (!isExtractable) return {folder, archives};
    fs::path extraction = folder / "tmp";
    fs::create_directories(extraction);
    extractor(folder / archives.front(), extraction);
    // The unpacked files are scanned like the download, so an archive within an archive is opened
    // as well. "job/a.zip" holding "Game/Game.cue" ends with "job/tmp/Game" as the content folder.
    return scan_folder(extraction);
}

void GamesExtractorConverter::_rewrite_cue_sheet(const fs::path& content,
                                                 const std::string& sheet_name, bool from_ccd2cue) {
    fs::path sheet = content / sheet_name;
    std::string text = read_text(sheet);
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        // Windows line ends are reduced to plain ones here, and a rewritten sheet is saved with
        // "\n" throughout.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    if (lines.empty() || lines.front().find('"') == std::string::npos) {
        // A sheet ccd2cue wrote is ours to fix only when it has the usual shape.
        if (from_ccd2cue) return;
        throw std::runtime_error("Cue sheet " + sheet.string() +
                                 " has no quoted file name on its first line");
    }
    // Splits the first line at its quotes: FILE "Game.img" BINARY gives three pieces, with the
    // file name at index 1. The check above ensures at least one quote, so that index exists.
    std::vector<std::string> pieces;
    size_t begin = 0;
    for (;;) {
        size_t quote = lines.front().find('"', begin);
        pieces.push_back(lines.front().substr(begin, quote - begin));
        if (quote == std::string::npos) break;
        begin = quote + 1;
    }
    std::string trimmed = _trim_file_name(sheet_name);
    std::string single_image = trimmed + ".bin";
    // Only a sheet whose image was renamed away (".img", ".BIN") needs its file line changed; a
    // multi-track sheet names files that are all still there and must stay as it is.
    if (fs::exists(content / pieces[1]) || !fs::exists(content / single_image)) return;
    // Only the quoted name changes; joining the pieces with quotes again restores the rest of the
    // line, here FILE "Game.bin" BINARY.
    pieces[1] = single_image;
    std::string first;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) first += '"';
        first += pieces[i];
    }
    lines.front() = first;
    std::string rewritten;
    for (const std::string& line : lines) rewritten += line + "\n";
    fs::path target = content / (trimmed + ".cue");
    write_text_replacing(target, rewritten);
    // When the name changed, as from "Game.CUE" to "Game.cue", the old sheet must go, or the later
    // listing would find two sheets for one disc.
    if (target != sheet) fs::remove(sheet);
}

// Moves entries into the "output" folder, which must exist already, and records the names they
// have there, not their original ones.
void GamesExtractorConverter::_plain_move(const fs::path& content,
                                          const std::vector<std::string>& names,
                                          std::vector<std::string>& to_scrape) {
    for (const std::string& name : names) {
        std::string renamed = plain_move_name(name);
        move_entry_replacing(content / name, content / "output" / renamed);
        to_scrape.push_back(renamed);
    }
}

// Returns the installed names for the cover search, without repeats. The content folder and its
// names come from scan_folder, which may already have unpacked and deleted an archive.
std::vector<std::string> GamesExtractorConverter::move_game() {
    auto [content, names] = scan_folder(download_path);
    const fs::path output = content / "output";
    fs::create_directories(output);
    std::vector<std::string> to_scrape;

    auto is_game_file = [](const std::string& name) { return !ends_with_any(name, SKIPPED_FILES); };

    if (_is_chd_platform()) {
        // The groups form the outer loop because their order matters: images get their ".bin"
        // names and ECM files are decoded before any sheet is checked against them. The names are
        // those listed before these steps, so files created here are not visited again.
        for (const std::string& group : DISC_FILE_GROUPS) {
            for (const std::string& name : names) {
                if (!lower(name).ends_with("." + group)) continue;
                fs::path file = content / name;
                std::string trimmed = _trim_file_name(name);
                if (group == "bin" || group == "img") {
                    // Going through "temp.bin" avoids a direct rename between names that differ
                    // only in case, such as "Game.BIN" and "Game.bin". A name that is right
                    // already comes back unchanged.
                    fs::rename(file, content / "temp.bin");
                    fs::rename(content / "temp.bin", content / (trimmed + ".bin"));
                } else if (group == "ecm") {
                    _convert({"./ecm2bin", file.string(), (content / (trimmed + ".bin")).string()},
                             OPERATION_TO_BIN, file);
                } else if (group == "ccd") {
                    _convert(
                        {"./ccd2cue", file.string(), "-o", (content / (trimmed + ".cue")).string()},
                        OPERATION_TO_CUE, file);
                    // ccd2cue names the CloneCD image (".img"), which the "img" step above has
                    // already renamed to ".bin"; without the fix chdman would not find it.
                    if (fs::exists(content / (trimmed + ".cue"))) {
                        _rewrite_cue_sheet(content, trimmed + ".cue", true);
                    }
                } else {
                    _rewrite_cue_sheet(content, name, false);
                }
            }
        }

        // Listed afresh, since ccd2cue may have added sheets and the rewriting may have renamed
        // some.
        for (const std::string& name : list_names(content)) {
            if (!ends_with_any(lower(name), CHD_SHEETS)) continue;
            fs::path sheet = content / name;
            std::string chd_name = _trim_file_name(name) + ".chd";
            // A sheet that cannot be converted throws here, so discs converted before it also stay
            // in the job folder.
            _convert({"./chdman", "createcd", "-i", sheet.string(), "-o",
                      (output / chd_name).string(), "-c", "zlib"},
                     OPERATION_TO_CHD, sheet);
            to_scrape.push_back(chd_name);
            logger().info("File " + name + " has been converted to CHD successfully");
        }

        auto output_names = list_names(output);
        // Looks at the files actually in "output". Without a CHD there, for instance when the
        // download had no sheet, the content is installed as it is.
        bool made_chd =
            std::any_of(output_names.begin(), output_names.end(),
                        [](const std::string& name) { return lower(name).ends_with(".chd"); });
        if (!made_chd) {
            // The renames and conversions above changed the folder; install what is there now.
            std::vector<std::string> current;
            for (const std::string& name : list_names(content)) {
                // The "output" folder lies inside the content and cannot be moved into itself.
                if (name != "output" && is_game_file(name)) current.push_back(name);
            }
            _plain_move(content, current, to_scrape);
        }
    } else {
        std::vector<std::string> game_files;
        std::copy_if(names.begin(), names.end(), std::back_inserter(game_files), is_game_file);
        _plain_move(content, game_files, to_scrape);
    }

    // Up to here the files were inside the job folder; from here on the ROM folder is changed.
    status->current_operation.set(OPERATION_MOVING);
    std::vector<std::string> finished = list_names(output);
    if (!finished.empty()) {
        // Created only when there is something to install, so an empty result leaves no new
        // platform folder.
        fs::create_directories(rom_path);
        for (const std::string& name : finished)
            move_entry_replacing(output / name, rom_path / name);
    }

    // Different source names can shorten to the same installed name, which is then recorded more
    // than once. The first mention is kept and the order is preserved.
    std::vector<std::string> unique;
    std::set<std::string> seen;
    for (std::string& name : to_scrape) {
        if (seen.insert(name).second) unique.push_back(std::move(name));
    }
    return unique;
}
