// Post-processing of a finished download: 7-Zip extraction, disc image conversion, installation.
#include "install/game_installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <sstream>
#include <stdexcept>

#include "base/atomic_file.h"
#include "base/cancel_token.h"
#include "base/config.h"
#include "base/handles.h"
#include "base/logger.h"
#include "install/disc_sheets.h"

namespace fs = std::filesystem;

namespace {

// The operation texts handed to _run_command serve twice: the step shown while the tool runs, and
// the start of the error text when it fails.
const std::string OPERATION_EXTRACTING = "Extracting";
const std::string OPERATION_TO_CUE = "Converting to CUE";
const std::string OPERATION_TO_BIN = "Converting to BIN";
const std::string OPERATION_TO_CHD = "Converting to CHD";
const std::string OPERATION_MOVING = "Moving to ROM directory";
const std::string CANCELLED_TEXT = "Operation cancelled";

// A type of its own lets _run_command pass a cancel on while it turns other exceptions into a
// failed result. It derives from std::runtime_error, so its handler must stay ahead of the one for
// std::exception.
class OperationCancelled : public std::runtime_error {
  public:
    OperationCancelled() : std::runtime_error(CANCELLED_TEXT) {}
};

// Works byte by byte. The lambda takes unsigned char because std::tolower is undefined for
// negative values, which the bytes of a UTF-8 name would be where char is signed.
std::string lower(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

// Compares letter case as it stands. The lists hold lower-case endings, so a caller that wants to
// match any case passes lower(name).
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
    // One level only, folders included. The list is complete before a caller renames or deletes
    // anything, so such changes cannot disturb the iteration; a folder that cannot be read throws.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// Looks at the entry itself, so a symbolic link to a folder is not a real directory. An entry that
// is missing or cannot be examined also gives false.
bool is_real_directory(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(path, ec));
}

// An archive may carry symbolic links (or devices, pipes); nothing of ours may follow one out of
// the job folder, so only plain files and folders survive an extraction.
void remove_links_and_specials(const fs::path& folder, std::error_code& ec) {
    // Paths are collected first and removed after the walk, so that the iterator never steps
    // through a folder that is changing under it.
    std::vector<fs::path> doomed;
    // The iterator does not follow links to folders by default, so the walk stays inside the
    // folder even when a link points elsewhere.
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        fs::file_status s = it->symlink_status(ec);
        if (ec) return;
        if (!fs::is_regular_file(s) && !fs::is_directory(s)) doomed.push_back(it->path());
    }
    if (ec) return;
    for (const fs::path& path : doomed) {
        // Removes the link itself, not what it points to. The first failure ends the work, and ec
        // tells the caller that links may remain.
        fs::remove(path, ec);
        if (ec) return;
    }
}

std::string read_text(const fs::path& file) {
    // The "e" in the mode sets close-on-exec, so a tool started meanwhile does not inherit the
    // open file.
    FilePtr in(std::fopen(file.c_str(), "rbe"));
    if (!in) throw std::runtime_error("Cannot read " + file.string());
    std::string content;
    char buffer[16384];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0;)
        content.append(buffer, n);
    // fread returns 0 both at the end and on an error. Without this check a sheet read only in
    // part would be rewritten as if it were whole.
    if (std::ferror(in.get())) throw std::runtime_error("Cannot read " + file.string());
    return content;
}

// Replaces the file whole, so a failed write never leaves half a sheet behind.
void write_text_replacing(const fs::path& file, const std::string& text) {
    AtomicFile out(file);
    out.write(text);
    out.commit();
}

// fs::rename is overloaded and cannot be turned into a RenameFunction by name. This picks the form
// that reports through ec, which move_entry_replacing needs to tell a clash from a change of file
// system.
void default_rename(const fs::path& from, const fs::path& to, std::error_code& ec) {
    fs::rename(from, to, ec);
}

// An empty StopCheck means the work cannot be stopped; calling it would throw
// std::bad_function_call. The exception is CancelledError, not the OperationCancelled of the tool
// steps.
void throw_if_stopped(const StopCheck& should_stop) {
    if (should_stop && should_stop()) throw CancelledError();
}

// Reads errno, so it must be called straight after the failed system call, before another call can
// overwrite the value.
[[noreturn]] void fail_copy(const char* what, const fs::path& from, const fs::path& to) {
    throw fs::filesystem_error(what, from, to, std::error_code(errno, std::generic_category()));
}

// One file in pieces, asking between them whether to stop: a game copied to a slow second card
// may take minutes, and a cancel must not wait for all of it.
void copy_file_in_pieces(const fs::path& from, const fs::path& to, fs::perms permissions,
                         const StopCheck& should_stop) {
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) fail_copy("cannot open", from, to);
    // O_EXCL refuses a name that already exists, a link included, so the copy never writes into
    // somebody else's file. Mode 0600 holds until the content is complete; fchmod then sets the
    // source's permissions.
    UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out) fail_copy("cannot create", from, to);
    // 1 MiB per piece, which is also the most that is copied between two checks for a stop.
    std::vector<char> buffer(1 << 20);
    for (;;) {
        throw_if_stopped(should_stop);
        ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail_copy("cannot read", from, to);
        if (n == 0) break;
        // write may take less than it was given. With n = 1048576 and a first write of 1000000
        // bytes, the second pass writes the remaining 48576 from offset 1000000.
        for (ssize_t done = 0; done < n;) {
            ssize_t written = ::write(out.get(), buffer.data() + done, n - done);
            if (written < 0 && errno == EINTR) continue;
            if (written < 0) fail_copy("cannot write", from, to);
            done += written;
        }
    }
    // Done on the open file after the last write. Unlike the mode given to open, fchmod is not
    // reduced by the umask, so the copy gets exactly the source's bits.
    if (::fchmod(out.get(), static_cast<mode_t>(permissions & fs::perms::mask)) != 0)
        fail_copy("cannot set permissions", from, to);
    // Closed by hand because some file systems report a failed write only at this point. Ignoring
    // the result could let the source be deleted after an incomplete copy.
    if (::close(out.release()) != 0) fail_copy("cannot write", from, to);
}

// Copies depth first and checks for a stop at each entry. It leaves whatever it has made behind
// when it throws; move_entry_replacing clears that away.
void copy_tree(const fs::path& from, const fs::path& to, const StopCheck& should_stop) {
    throw_if_stopped(should_stop);
    // symlink_status, not status: a link must be recognised as one and copied as a link, otherwise
    // its target would be copied in its place.
    fs::file_status status = fs::symlink_status(from);
    if (fs::is_symlink(status)) {
        fs::copy_symlink(from, to);
    } else if (fs::is_directory(status)) {
        // The second argument makes the new folder take over the attributes of the source folder.
        fs::create_directory(to, from);
        for (const fs::directory_entry& entry : fs::directory_iterator(from))
            copy_tree(entry.path(), to / entry.path().filename(), should_stop);
    } else if (fs::is_regular_file(status)) {
        copy_file_in_pieces(from, to, status.permissions(), should_stop);
    } else {
        throw fs::filesystem_error("cannot copy", from, to,
                                   std::make_error_code(std::errc::not_supported));
    }
}

// A name beside the target that no other move, of this job or another, uses at the same time.
fs::path partial_name_for(const fs::path& to) {
    // The process id keeps two processes apart, the counter two moves within one process. The
    // first move of "Game.nes" in process 412 uses ".Game.nes.412-0.partial".
    static std::atomic<unsigned> counter{0};
    return to.parent_path() / ("." + to.filename().string() + "." + std::to_string(::getpid()) +
                               "-" + std::to_string(counter++) + ".partial");
}

}  // namespace

// Tries a rename first, then a rename after clearing a clashing entry, and copies only when the
// two paths lie on different file systems.
void move_entry_replacing(const fs::path& from, const fs::path& to, const RenameFunction& rename,
                          const StopCheck& should_stop) {
    throw_if_stopped(should_stop);
    // Both branches yield a temporary, and binding it to a const reference keeps it alive until
    // the function ends.
    const RenameFunction& do_rename = rename ? rename : RenameFunction(default_rename);
    std::error_code ec;
    do_rename(from, to, ec);
    // The codes rename gives for a file over a folder, a folder over a file, and a folder over one
    // that is not empty; the last may be reported as either of the final two.
    bool in_the_way = ec == std::errc::is_a_directory || ec == std::errc::not_a_directory ||
                      ec == std::errc::directory_not_empty || ec == std::errc::file_exists;
    // not_a_directory can also mean that a parent in the path is a file; then nothing exists at
    // the target and nothing is removed. symlink_status makes a dangling link count as existing.
    if (in_the_way && fs::exists(fs::symlink_status(to))) {
        // rename replaces a file but not a folder, nor a file by a folder. Only such a clash
        // removes the old entry: any other failure must leave it in place.
        fs::remove_all(to);
        // A substituted rename may set ec only on failure, so the old clash must not be left in it
        // to be read as the result of the second try.
        ec.clear();
        do_rename(from, to, ec);
    }
    if (!ec) return;
    // Only a change of file system is worth a copy. Other errors, such as missing permission,
    // would meet the copy as well, so they are reported at once.
    if (ec != std::errc::cross_device_link) throw fs::filesystem_error("cannot move", from, to, ec);

    // The partial copy lies in the target's own folder, so the closing rename stays within one
    // file system and puts the entry in place in a single step.
    fs::path partial = partial_name_for(to);
    try {
        copy_tree(from, partial, should_stop);
        // The last check for a stop. Beyond it the old entry may be removed, so a later cancel
        // could no longer leave the target as it was.
        throw_if_stopped(should_stop);
        // rename replaces a file by a file on its own, without a moment in which the name is
        // missing. The old entry is removed beforehand only when either side is a folder.
        if (fs::exists(fs::symlink_status(to)) &&
            (is_real_directory(to) || is_real_directory(partial))) {
            fs::remove_all(to);
        }
        // The plain rename, not do_rename: a substitute that always reports another file system
        // would fail here too.
        fs::rename(partial, to);
    } catch (...) {
        // Cleanup has its own error code, so that a failure to delete the partial copy does not
        // hide the exception that caused it.
        std::error_code ignored;
        fs::remove_all(partial, ignored);
        throw;
    }
    // Comes last, once the target is complete. If this removal throws, the entry is already in
    // place and the source, or part of it, remains.
    fs::remove_all(from);
}

const std::vector<std::string> GameInstaller::SKIPPED_FILES = {".nfo", ".html", ".htm"};
const std::vector<std::string> GameInstaller::ARCHIVE_MARKERS = {".zip", ".rar", ".7z"};
const std::vector<std::string> GameInstaller::CHD_PLATFORMS = {
    "SEGACD", "DC", "PANASONIC", "PS", "NAOMI", "PCFX", "PCECD", "SATURN"};
// The order is that of the work in _prepare_disc_files: images get their final names before the
// "ccd" and "cue" steps look them up in sheets. The entries have no dot; the caller adds it.
const std::vector<std::string> GameInstaller::DISC_FILE_GROUPS = {"bin", "img", "ecm", "ccd",
                                                                  "cue"};
const std::vector<std::string> GameInstaller::CHD_SHEETS = {".cue", ".gdi"};
const std::vector<std::string> GameInstaller::DOCUMENTS = {".txt", ".nfo",  ".diz", ".md",
                                                           ".pdf", ".html", ".htm", ".url"};
const std::vector<const char*> GameInstaller::FRONT_END_FOLDERS = {"images",
                                                                   "videos",
                                                                   "manuals",
                                                                   "media",
                                                                   "downloaded_images",
                                                                   "downloaded_videos",
                                                                   "marquees",
                                                                   "thumbnails",
                                                                   "screenshots",
                                                                   "wheels",
                                                                   "boxart",
                                                                   "fanart",
                                                                   "bezels",
                                                                   "maps"};

GameInstaller::GameInstaller(InstallTarget target, fs::path job_folder,
                             OperationShown show_operation)
    : platform_id(std::move(target.platform_id)),
      // The tools run in another working folder, so every path handed to them must be absolute.
      download_path(fs::absolute(job_folder)),
      isExtractable(target.extractable),
      show_operation_(std::move(show_operation)) {
    // Refused here because an empty function would otherwise throw only when the first step is
    // shown, in the middle of an install.
    if (!show_operation_) throw std::invalid_argument("GameInstaller needs a way to show its step");
    const char* roms = std::getenv("ROMS_DIR");
    // An empty value counts as unset: joined with the platform's folder it would give a path
    // relative to the current working folder.
    if (!roms || !*roms) throw std::runtime_error("Environment variable ROMS_DIR is not set");
    auto folder = Config::SYSTEMS_MAPPING.find(platform_id);
    if (folder == Config::SYSTEMS_MAPPING.end()) {
        throw std::runtime_error("Platform " + platform_id + " is missing from SYSTEMS_MAPPING");
    }
    rom_path = fs::path(roms) / folder->second;
}

// Cuts extensions from the right as long as they are plain letters and digits. "Game (v1.0)
// [b].tar.gz" loses "gz" and "tar", then stops at "0) [b]" and gives "Game (v1.0) [b]". The result
// may be empty, as for ".nes".
std::string GameInstaller::_trim_file_name(std::string_view name) {
    std::string_view rest = name;
    for (;;) {
        size_t dot = rest.rfind('.');
        // all_of is true for an empty range, so a name ending in "." has to be stopped here or its
        // last dot would be cut off.
        if (dot == std::string_view::npos || dot + 1 == rest.size()) break;
        std::string_view extension = rest.substr(dot + 1);
        if (!std::all_of(extension.begin(), extension.end(), is_ascii_alnum)) break;
        rest = rest.substr(0, dot);
    }
    return std::string(rest);
}

std::string GameInstaller::last_extension(std::string_view name) {
    return fs::path(std::string(name)).extension().string();
}

// Drops the extensions in the middle and keeps the last: "Game v1.1.sfc" is trimmed to "Game v1"
// and becomes "Game v1.sfc".
std::string GameInstaller::plain_move_name(std::string_view name) {
    std::string trimmed = _trim_file_name(name);
    // Nothing trimmed means the last extension is not a plain one ("Game.n-64"), and appending it
    // would only double it.
    if (trimmed == name) return std::string(name);
    std::string renamed = trimmed + last_extension(name);
    // A name made only of extensions (".nes") would otherwise become "" and aim at the folder.
    if (renamed.empty() || renamed == "." || renamed == "..") return std::string(name);
    return renamed;
}

bool GameInstaller::converts_to_chd(const std::string& platform_id) {
    return std::find(CHD_PLATFORMS.begin(), CHD_PLATFORMS.end(), platform_id) !=
           CHD_PLATFORMS.end();
}

bool GameInstaller::_is_chd_platform() const {
    return converts_to_chd(platform_id);
}

void GameInstaller::cancel() {
    std::shared_ptr<ProcessRunner> running;
    {
        // Set under the same lock _run_command uses to publish a new tool, so a tool either sees
        // the flag and never starts, or is seen here and stopped.
        std::lock_guard lock(process_mutex_);
        cancelled.store(true);
        // The copied pointer keeps the runner alive even if _run_command drops its own in the
        // meantime.
        running = process;
    }
    // Called outside the lock because it waits for the tool to end, which may take seconds, while
    // _run_command needs the same lock to drop the finished process.
    if (running) running->cancel();
}

// Gives {true, standard output} or {false, error text}. A cancel is not a result but is thrown as
// OperationCancelled, so that callers cannot mistake it for a failed tool.
std::pair<bool, std::string> GameInstaller::_run_command(const std::vector<std::string>& command,
                                                         const std::string& operation) {
    if (cancelled.load()) throw OperationCancelled();
    show_operation_(operation);
    // Once the process is dropped, a later cancel only sets the flag and does not address a tool
    // that has already ended.
    auto drop_process = [this] {
        std::lock_guard lock(process_mutex_);
        process.reset();
    };
    try {
        // The commands name their tools relative to this folder ("./7z", "./chdman"), so it has to
        // be the working folder of the run.
        fs::path working_folder = executables_dir();
        auto runner = std::make_shared<ProcessRunner>();
        {
            std::lock_guard lock(process_mutex_);
            // Asked again under the lock: a cancel that came after the first check found no
            // process to stop, so the tool must not start now.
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
        // Comes before the status check, because a tool stopped by a cancel may well return an
        // error code, and that should read as a cancel rather than a failed command.
        if (cancelled.load()) throw OperationCancelled();
        // Standard error comes before standard output, each on a new line and only if not empty,
        // as in "Converting to CHD: Command failed with return code 1" followed by the tool's own
        // words.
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
        // An exception that arises after a cancel counts as its consequence and is reported as the
        // cancel.
        if (cancelled.load()) throw OperationCancelled();
        return {false, e.what()};
    }
}

// Turns a failed result into an exception, so the first tool that fails ends the whole install
// with its text. The input serves only the log line.
void GameInstaller::_convert(const std::vector<std::string>& command, const std::string& operation,
                             const fs::path& input) {
    logger().info(operation + ": " + input.filename().string());
    auto [ok, text] = _run_command(command, operation);
    if (!ok) throw std::runtime_error(text);
}

void GameInstaller::extractor(const fs::path& archive_path, const fs::path& target) {
    if (!fs::exists(archive_path)) {
        std::string text = "Archive file not found: " + archive_path.string();
        logger().error(text);
        throw std::runtime_error(text);
    }
    fs::create_directories(target);
    logger().info("Extracting " + archive_path.string() + "...");
    // "x" unpacks with the folders of the archive, and 7-Zip wants the target joined directly to
    // "-o", without a space.
    auto [ok, text] = _run_command({"./7z", "x", archive_path.string(), "-o" + target.string()},
                                   OPERATION_EXTRACTING);
    if (!ok) {
        // Even a half-done extraction must not leave a link for anyone to follow later.
        std::error_code ignored;
        remove_links_and_specials(target, ignored);
        std::string failure = "Failed to extract " + archive_path.string() + "\n" + text;
        logger().error(failure);
        throw std::runtime_error(failure);
    }
    std::error_code failed;
    remove_links_and_specials(target, failed);
    // If a link may have survived, the extraction counts as failed even though 7-Zip succeeded,
    // since later steps rely on finding only plain files and folders.
    if (failed)
        throw fs::filesystem_error("cannot remove links from extracted files", target, failed);
    // Deleted only after the content is unpacked and cleared of links; on a failure above, the
    // archive stays.
    fs::remove(archive_path);
    logger().info("File " + archive_path.string() + " has been extracted successfully");
}

// Finds the level that holds the game. "Game/" beside "readme.txt" leads into "Game"; "CD1/" and
// "CD2/" side by side stay where they are. An extractable archive found there is unpacked and the
// result scanned in the same way.
std::pair<fs::path, std::vector<std::string>> GameInstaller::scan_folder(const fs::path& start) {
    fs::path folder = start;
    std::vector<std::string> names = list_names(folder);
    std::vector<std::string> folders;
    bool only_documents_beside = true;
    for (const std::string& name : names) {
        if (is_real_directory(folder / name)) {
            folders.push_back(name);
        } else if (!ends_with_any(lower(name), DOCUMENTS)) {
            only_documents_beside = false;
        }
    }
    // A lone folder holds the game; a readme beside it may stay behind. Of several folders, or
    // beside other files, picking one would depend on the listing order and silently drop the
    // rest, so the level is taken as it is.
    if (folders.size() == 1 && only_documents_beside) {
        folder /= folders.front();
        names = list_names(folder);
    }
    std::vector<std::string> archives;
    for (const std::string& name : names) {
        std::string lowered = lower(name);
        // The marker may stand anywhere in the name, not only at its end, so a first volume such
        // as "game.7z.001" is recognised too.
        if (std::any_of(ARCHIVE_MARKERS.begin(), ARCHIVE_MARKERS.end(),
                        [&](const std::string& marker) {
                            return lowered.find(marker) != std::string::npos;
                        })) {
            archives.push_back(name);
        }
    }
    if (archives.empty()) return {folder, names};
    // Here the archive is itself the game file, so only the archives are returned and other files
    // beside them are left out of the install.
    if (!isExtractable) return {folder, archives};
    fs::path extraction = folder / "tmp";
    fs::create_directories(extraction);
    extractor(folder / archives.front(), extraction);
    // Scanning again unpacks an archive within an archive; the recursion ends at a level that has
    // none. The content folder returned is then this "tmp" or a folder below it.
    return scan_folder(extraction);
}

// Tries the surest match first: the exact name, the recorded rename, a single match in another
// letter case, and last a recorded rename in another letter case.
std::optional<std::string> GameInstaller::_find_disc_file(const fs::path& content,
                                                          const std::string& named) const {
    // A name with a folder in it is accepted only as written, because the listing and
    // renamed_images_ cover just the one level.
    if (named.find_first_of("/\\") != std::string::npos) {
        if (fs::is_regular_file(content / named)) return named;
        return std::nullopt;
    }
    if (fs::is_regular_file(content / named)) return named;
    if (auto renamed = renamed_images_.find(named);
        renamed != renamed_images_.end() && fs::is_regular_file(content / renamed->second)) {
        return renamed->second;
    }
    // Sheets written on systems that ignore letter case may name "GAME.BIN" as "Game.bin".
    const std::string wanted = lower(named);
    std::vector<std::string> matches;
    for (const std::string& name : list_names(content)) {
        if (lower(name) == wanted && fs::is_regular_file(content / name)) matches.push_back(name);
    }
    // Two files that differ only in letter case, such as "game.bin" and "Game.BIN", leave the
    // choice open, so neither is taken and the recorded renames are tried instead.
    if (matches.size() == 1) return matches.front();
    for (const auto& [before, after] : renamed_images_) {
        if (lower(before) == wanted && fs::is_regular_file(content / after)) return after;
    }
    return std::nullopt;
}

void GameInstaller::_retarget_sheet(const fs::path& content, const std::string& sheet_name) {
    const DiscSheetKind kind = disc_sheet_kind(sheet_name).value_or(DiscSheetKind::cue);
    const fs::path sheet = content / sheet_name;
    const std::string text = read_text(sheet);
    const std::string trimmed = _trim_file_name(sheet_name);
    bool first_file = true;
    auto resolve = [&](const std::string& named) -> std::optional<std::string> {
        // The exchange gives true for the first file only. It also leaves first_file false once
        // the sheet has named anything, which the check after the rewrite relies on.
        bool first = std::exchange(first_file, false);
        if (std::optional<std::string> found = _find_disc_file(content, named)) return found;
        // A single image renamed after its sheet while the sheet still names the dump's track.
        if (first && kind == DiscSheetKind::cue &&
            fs::is_regular_file(content / (trimmed + ".bin")))
            return trimmed + ".bin";
        return std::nullopt;  // chdman names what it cannot find
    };
    const std::string rewritten = retarget_named_files(text, kind, resolve);
    // chdman never returns from a sheet without a file.
    if (first_file) throw std::runtime_error("Disc sheet " + sheet.string() + " names no file");
    // A sheet whose text needs no change stays as it is, and keeps its name even if that could be
    // trimmed.
    if (rewritten == text) return;
    const fs::path target = kind == DiscSheetKind::cue ? content / (trimmed + ".cue") : sheet;
    write_text_replacing(target, rewritten);
    // The old sheet goes only after the new one is written, and not when both have the same name,
    // as that would delete the result. Leaving it would give _convert_to_chd two sheets for one
    // disc.
    if (target != sheet) fs::remove(sheet);
}

std::optional<std::string> GameInstaller::_installed_disc(
    const std::string& listed, const std::vector<std::string>& installed) {
    // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is
    // kept. "discs/Game.cue" gives "Game.cue".
    const std::string base = listed.substr(listed.find_last_of("/\\") + 1);
    std::vector<std::string> discs;
    // Playlists are left out, or a playlist line could resolve to a playlist with the same trimmed
    // name.
    std::copy_if(
        installed.begin(), installed.end(), std::back_inserter(discs),
        [](const std::string& name) { return disc_sheet_kind(name) != DiscSheetKind::playlist; });
    if (std::find(discs.begin(), discs.end(), base) != discs.end()) return base;
    auto same_when = [&](auto key) {
        std::vector<std::string> found;
        for (const std::string& disc : discs) {
            if (key(disc) == key(base)) found.push_back(disc);
        }
        return found;
    };
    std::vector<std::string> found = same_when([](const std::string& name) { return lower(name); });
    if (found.empty()) {
        // "Game (Disc 1).cue" became "Game (Disc 1).chd".
        found = same_when([](const std::string& name) { return lower(_trim_file_name(name)); });
    }
    if (found.size() == 1) return found.front();
    // Among several matches the CHD wins: for "Game.cue" with "Game.bin" and "Game.chd" installed,
    // the answer is "Game.chd". Without a CHD the match stays open and nothing is returned.
    auto chd = std::find_if(found.begin(), found.end(),
                            [](const std::string& name) { return lower(name).ends_with(".chd"); });
    if (chd != found.end()) return *chd;
    return std::nullopt;
}

// Must run when output already holds the finished discs and before _install moves them away,
// because the lines are matched against the names in output.
void GameInstaller::_place_playlists(const fs::path& content, const fs::path& output,
                                     std::vector<std::string>& to_scrape) {
    for (const std::string& name : list_names(content)) {
        if (disc_sheet_kind(name) != DiscSheetKind::playlist ||
            !fs::is_regular_file(content / name))
            continue;
        if (cancelled.load()) throw OperationCancelled();
        const std::vector<std::string> installed = list_names(output);
        auto resolve = [&](const std::string& listed) -> std::optional<std::string> {
            std::optional<std::string> disc = _installed_disc(listed, installed);
            // Only a disc that was really found is remembered; is_playlist_disc answers from this
            // set after the install.
            if (disc) playlist_discs_.insert(*disc);
            return disc;
        };
        const std::string playlist = plain_move_name(name);
        write_text_replacing(
            output / playlist,
            retarget_named_files(read_text(content / name), DiscSheetKind::playlist, resolve));
        fs::remove(content / name);
        to_scrape.push_back(playlist);
    }
}

// Moves entries, whole folders included, into "output" under their plain names. Both places lie in
// the content folder, so this is normally a mere rename and needs no stop check within an entry.
void GameInstaller::_plain_move(const fs::path& content, const std::vector<std::string>& names,
                                std::vector<std::string>& to_scrape) {
    for (const std::string& name : names) {
        if (cancelled.load()) throw OperationCancelled();
        std::string renamed = plain_move_name(name);
        move_entry_replacing(content / name, content / "output" / renamed);
        to_scrape.push_back(renamed);
    }
}

namespace {

// Playlists are held back here because _place_playlists writes them later, with their lines
// pointing at the installed discs.
bool is_game_file(const std::string& name) {
    return !ends_with_any(name, GameInstaller::SKIPPED_FILES) &&
           disc_sheet_kind(name) != DiscSheetKind::playlist;
}

}  // namespace

void GameInstaller::_prepare_disc_files(const fs::path& content,
                                        const std::vector<std::string>& names) {
    // Groups form the outer loop, so one kind of file is finished throughout before the next
    // begins. The names date from before the renames; a sheet made by ccd2cue is not among them
    // and is therefore corrected right after it is made.
    for (const std::string& group : DISC_FILE_GROUPS) {
        for (const std::string& name : names) {
            if (!lower(name).ends_with("." + group)) continue;
            fs::path file = content / name;
            std::string trimmed = _trim_file_name(name);
            if (group == "bin" || group == "img") {
                fs::rename(file, content / "temp.bin");
                fs::rename(content / "temp.bin", content / (trimmed + ".bin"));
                // Lets _find_disc_file follow the rename: "Game v1.1.img" is now "Game v1.bin",
                // while its sheet still names the old file.
                renamed_images_[name] = trimmed + ".bin";
            } else if (group == "ecm") {
                // Both extensions are trimmed, so "Game.bin.ecm" becomes "Game.bin" and not
                // "Game.bin.bin".
                _convert({"./ecm2bin", file.string(), (content / (trimmed + ".bin")).string()},
                         OPERATION_TO_BIN, file);
            } else if (group == "ccd") {
                _convert(
                    {"./ccd2cue", file.string(), "-o", (content / (trimmed + ".cue")).string()},
                    OPERATION_TO_CUE, file);
                // ccd2cue names the CloneCD image (".img"), which the "img" step above has
                // already renamed to ".bin"; without the fix chdman would not find it.
                if (fs::exists(content / (trimmed + ".cue")))
                    _retarget_sheet(content, trimmed + ".cue");
            } else {
                _retarget_sheet(content, name);
            }
        }
    }
}

bool GameInstaller::_convert_to_chd(const fs::path& content, const fs::path& output,
                                    std::vector<std::string>& to_scrape) {
    // Listed anew, because the preparation has created sheets and given others their trimmed
    // names.
    for (const std::string& name : list_names(content)) {
        if (!ends_with_any(lower(name), CHD_SHEETS)) continue;
        // Cue sheets were already corrected by _prepare_disc_files; "gdi" is not among its groups,
        // so that happens here. A GDI sheet keeps its name, so the path built next stays valid.
        if (disc_sheet_kind(name) == DiscSheetKind::gdi) _retarget_sheet(content, name);
        fs::path sheet = content / name;
        std::string chd_name = _trim_file_name(name) + ".chd";
        _convert({"./chdman", "createcd", "-i", sheet.string(), "-o", (output / chd_name).string(),
                  "-c", "zlib"},
                 OPERATION_TO_CHD, sheet);
        to_scrape.push_back(chd_name);
        logger().info("File " + name + " has been converted to CHD successfully");
    }
    // Judged by what lies in output, not by the sheets seen. A failed tool has already thrown, so
    // a disc set without any sheet gives false and install moves its files unconverted.
    auto output_names = list_names(output);
    return std::any_of(output_names.begin(), output_names.end(),
                       [](const std::string& name) { return lower(name).ends_with(".chd"); });
}

// Everything is gathered in "output" first, and only _install touches the ROM folder. A failure or
// cancel in the earlier steps therefore leaves the installed games unchanged.
std::vector<std::string> GameInstaller::install() {
    auto [content, names] = scan_folder(download_path);
    const fs::path output = content / "output";
    // Created after the scan, so that names does not list it and the plain move does not try to
    // move "output" into itself. The fresh listing further down has to exclude it by name.
    fs::create_directories(output);
    std::vector<std::string> to_scrape;

    if (_is_chd_platform()) {
        _prepare_disc_files(content, names);
        if (!_convert_to_chd(content, output, to_scrape)) {
            // The renames and conversions above changed the folder; install what is there now.
            std::vector<std::string> current;
            for (const std::string& name : list_names(content)) {
                if (name != "output" && is_game_file(name)) current.push_back(name);
            }
            _plain_move(content, current, to_scrape);
        }
    } else {
        std::vector<std::string> game_files;
        std::copy_if(names.begin(), names.end(), std::back_inserter(game_files), is_game_file);
        _plain_move(content, game_files, to_scrape);
    }
    _place_playlists(content, output, to_scrape);

    show_operation_(OPERATION_MOVING);
    std::set<std::string> skipped = _install(output);

    std::vector<std::string> unique;
    std::set<std::string> seen;
    for (std::string& name : to_scrape) {
        // Keeps the first mention of each name in its order and drops those _install refused.
        // insert copies the name before it is moved from.
        if (!skipped.count(name) && seen.insert(name).second) unique.push_back(std::move(name));
    }
    return unique;
}

std::set<std::string> GameInstaller::_front_end_names() const {
    std::set<std::string> names = {"gamelist.xml"};
    for (const char* folder : FRONT_END_FOLDERS) names.insert(folder);
    // The covers' folder, wherever IMGS_DIR puts it inside the platform folder.
    if (const char* covers = std::getenv("IMGS_DIR"); covers && *covers) {
        std::string folder_name = rom_path.filename().string();
        std::string cover_template = covers;
        // The search resumes behind the inserted text, so a folder name that itself contained
        // "{SYSTEM}" could not make the loop endless. The 8 below is the length of that
        // placeholder.
        for (auto at = cover_template.find("{SYSTEM}"); at != std::string::npos;
             at = cover_template.find("{SYSTEM}", at + folder_name.size())) {
            cover_template.replace(at, 8, folder_name);
        }
        // For the platform folder "/roms/nes", "/roms/{SYSTEM}/Covers/x.png" becomes
        // "/roms/nes/Covers/x.png"; its parent relative to the platform folder is "Covers", and
        // "covers" is added.
        fs::path inside = fs::path(cover_template)
                              .parent_path()
                              .lexically_normal()
                              .lexically_relative(rom_path.lexically_normal());
        // "." means the covers lie directly in the platform folder, ".." that they lie outside it,
        // and empty that the paths cannot be related. In none of these cases is there a folder to
        // protect.
        if (!inside.empty() && *inside.begin() != "." && *inside.begin() != "..")
            names.insert(lower(inside.begin()->string()));
    }
    return names;
}

std::set<std::string> GameInstaller::_install(const fs::path& output) {
    std::set<std::string> skipped;
    std::vector<std::string> finished = list_names(output);
    // With nothing to install, the platform's folder is not created either.
    if (finished.empty()) return skipped;
    fs::create_directories(rom_path);
    const std::set<std::string> front_end = _front_end_names();
    // Handed to the move so that a cancel also takes effect within a long copy, where it surfaces
    // as CancelledError.
    const StopCheck stop = [this] { return cancelled.load(); };
    for (const std::string& name : finished) {
        if (cancelled.load()) throw OperationCancelled();
        // Compared in lower case, since on a card that ignores letter case "Images" and "images"
        // are the same folder.
        if (front_end.count(lower(name))) {
            logger().warning("Skipped " + name + ": it would replace the front end's " + name +
                             " in " + rom_path.string());
            skipped.insert(name);
            continue;
        }
        // Entries are moved one by one. Those already in the ROM folder stay there when a later
        // one fails or is cancelled.
        move_entry_replacing(output / name, rom_path / name, rename_entry, stop);
    }
    return skipped;
}
