// The download job: streamed transfer in blocks, installation, covers, and the threads
// behind it, which never outlive what they touch.
#include "jobs/game_download_job.h"

#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

#include "base/config.h"
#include "base/handles.h"
#include "base/logger.h"
#include "covers/cover_service.h"
#include "install/game_installer.h"
#include "install/process_runner.h"
#include "net/http_client.h"

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace download_detail {

// Set by a thread as its last act; others wait on it with a limit.
struct Completion {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;

    void finish() {
        {
            std::lock_guard lock(mutex);
            finished = true;
        }
        done.notify_all();
    }
    bool is_finished() {
        std::lock_guard lock(mutex);
        return finished;
    }
    bool wait_for(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        return done.wait_for(lock, limit, [this] { return finished; });
    }
    bool wait_until(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex);
        return done.wait_until(lock, deadline, [this] { return finished; });
    }
};

}  // namespace download_detail

namespace {

using download_detail::Completion;

// Every thread the jobs start, so that none is ever destroyed joinable and exit can wait for
// them. The std::thread objects live here rather than in the job: a job may be released by its
// own worker, which cannot join itself.
class JobThreads {
  public:
    // Jobs are background work: on a handheld's few cores a transfer at full speed, or the
    // converter it starts (children inherit it), would otherwise take the time the frame loop
    // and the display server need to show a frame every 33 ms.
    static constexpr int JOB_NICENESS = 10;
    static void _lower_priority() {
        // Linux gives each thread its own nice value; failing leaves the thread as it was. The
        // step is taken from the frame loop's thread (the process's first), so that jobs stay
        // below it when the program itself was started with a nice value.
        errno = 0;
        const int base = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
        if (errno != 0) return;
        setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)),
                    std::min(base + JOB_NICENESS, 19));
    }

    ~JobThreads() { shutdown(); }

    // abort_at_exit: stops the thread promptly at shutdown, from another thread; it must not
    // block for long.
    std::shared_ptr<Completion> launch(std::function<void()> body,
                                       std::function<void()> abort_at_exit) {
        auto done = std::make_shared<Completion>();
        std::vector<Entry> finished;
        bool closing = false;
        {
            std::lock_guard lock(mutex_);
            reap_locked(finished);
            closing = closing_;
            std::thread thread([body = std::move(body), done]() mutable {
                _lower_priority();
                try {
                    body();
                } catch (...) {
                    // The bodies catch their own errors; nothing may leave a thread.
                }
                // Captures (a job among them) go before the flag is set, so a finished thread
                // no longer holds anything.
                body = nullptr;
                done->finish();
            });
            entries_.push_back({std::move(thread), done, abort_at_exit});
        }
        // Outside the lock: the abort may take locks of its own.
        if (closing && abort_at_exit) abort_at_exit();
        for (auto& entry : finished) entry.thread.join();
        return done;
    }

    void shutdown() {
        for (;;) {
            std::vector<Entry> all;
            {
                std::lock_guard lock(mutex_);
                closing_ = true;
                all.swap(entries_);
            }
            if (all.empty()) {
                // Later launches (tests go on after a shutdown) run normally again.
                std::lock_guard lock(mutex_);
                closing_ = false;
                return;
            }
            for (auto& entry : all) {
                if (entry.abort_at_exit) entry.abort_at_exit();
            }
            for (auto& entry : all) entry.thread.join();
        }
    }

  private:
    struct Entry {
        std::thread thread;
        std::shared_ptr<Completion> done;
        std::function<void()> abort_at_exit;
    };

    void reap_locked(std::vector<Entry>& finished) {
        auto keep = std::partition(entries_.begin(), entries_.end(),
                                   [](Entry& entry) { return !entry.done->is_finished(); });
        std::move(keep, entries_.end(), std::back_inserter(finished));
        entries_.erase(keep, entries_.end());
    }

    std::mutex mutex_;
    std::vector<Entry> entries_;
    bool closing_ = false;
};

JobThreads& job_threads() {
    static JobThreads threads;
    return threads;
}

// The job folders of live jobs. A folder belongs to one job from its start until the job has
// deleted it, so two games whose names clean alike (or one game from two sources) never share
// one, and no job deletes a folder that another has started to use.
class JobFolders {
  public:
    fs::path claim(const fs::path& preferred) {
        std::lock_guard lock(mutex_);
        fs::path folder = preferred;
        for (int n = 2; held_.count(folder); ++n)
            folder = preferred.parent_path() /
                     (preferred.filename().string() + " (" + std::to_string(n) + ")");
        held_.insert(folder);
        return folder;
    }
    void release(const fs::path& folder) {
        std::lock_guard lock(mutex_);
        held_.erase(folder);
    }

  private:
    std::mutex mutex_;
    std::set<fs::path> held_;
};

JobFolders& job_folders() {
    static JobFolders folders;
    return folders;
}

// A transfer reads from the connection and writes to its file in blocks of this size. Its time
// goes to system calls, so pieces are gathered into blocks; a much larger block would not fit the
// processor's caches and would cost more in copying than it saves in calls.
constexpr std::size_t TRANSFER_BLOCK = 64 * 1024;

// Ends the transfer without an error: the job is being cancelled.
struct TransferStopped {};

// The downloaded file as the answers fill it: emptied by an answer that starts from byte 0,
// appended to by one that resumes.
class DownloadFile {
  public:
    explicit DownloadFile(fs::path target) : target_(std::move(target)) {}

    void start_over() {
        // The stream of an earlier answer goes first: closed after the file is opened again, it
        // would write what it still buffers into the new content. Its bytes are thrown away, so
        // how its close ends does not matter.
        if (file_) std::fclose(file_.release());
        // Close-on-exec: a tool another job starts meanwhile must not hold this file open.
        file_.reset(std::fopen(target_.c_str(), "wbe"));
        if (!file_) fail("Cannot create ");
        // The pieces reach the disk a block at a time. The buffer is given: one the C library
        // makes itself has the file system's block size, whatever size is asked for.
        if (!buffer_) buffer_ = std::make_unique<char[]>(TRANSFER_BLOCK);
        std::setvbuf(file_.get(), buffer_.get(), _IOFBF, TRANSFER_BLOCK);
        size_ = 0;
    }

    // Goes on with the `size` bytes an earlier run left in the file.
    void continue_from(std::int64_t size) {
        if (file_) std::fclose(file_.release());
        file_.reset(std::fopen(target_.c_str(), "abe"));
        if (!file_) fail("Cannot open ");
        if (!buffer_) buffer_ = std::make_unique<char[]>(TRANSFER_BLOCK);
        std::setvbuf(file_.get(), buffer_.get(), _IOFBF, TRANSFER_BLOCK);
        size_ = size;
    }

    void append(std::string_view piece) {
        if (std::fwrite(piece.data(), 1, piece.size(), file_.get()) != piece.size())
            fail("Cannot write ");
        size_ += static_cast<std::int64_t>(piece.size());
    }

    // Bytes received into the file.
    std::int64_t size() const { return size_; }

    // Closes the file, which must then hold exactly the bytes received.
    void finish() {
        if (file_ && std::fclose(file_.release()) != 0) fail("Cannot write ");
        std::error_code error;
        const auto on_disk = fs::file_size(target_, error);
        if (error || on_disk != static_cast<std::uintmax_t>(size_)) {
            throw std::runtime_error("Received " + std::to_string(size_) + " bytes, but " +
                                     target_.string() + " holds " +
                                     (error ? error.message() : std::to_string(on_disk)));
        }
    }

  private:
    [[noreturn]] void fail(const char* what) const {
        throw std::runtime_error(what + target_.string() + ": " + std::strerror(errno));
    }

    fs::path target_;
    std::unique_ptr<char[]> buffer_;  // before file_, so it outlives the stream that uses it
    FilePtr file_;
    std::int64_t size_ = 0;
};

// Reconnections a transfer may make: TRANSFER_RETRIES in a row that take the file no further than
// it has been. Bytes sent again after a start from zero are no headway.
class ReconnectBudget {
  public:
    // True, and the attempts are all there again, when the file is further than it has ever been.
    bool note_headway(std::int64_t size) {
        if (size <= furthest_) return false;
        furthest_ = size;
        used_ = 0;
        return true;
    }
    // The number of the next attempt, or 0 when none is left.
    int take_attempt() { return used_ < TRANSFER_RETRIES ? ++used_ : 0; }

  private:
    int used_ = 0;
    std::int64_t furthest_ = 0;
};

// A transfer waiting for the network to come back.
struct NetworkWait {
    SteadyClock::time_point deadline;  // gives up after this
    SteadyClock::time_point next_try;
};

GameProp game_prop_from(const GameRecord& game) {
    GameProp prop;
    prop.platform_id = game.platform_id;
    prop.name = GameDownloadJob::clean_name(game.name);
    prop.game_url = game.game_url;
    prop.image_url = game.image_url;
    prop.isExtractable = game.isExtractable;
    prop.canBeRenamed = game.canBeRenamed;
    prop.source_name = game.source_name;
    prop.attributes = game.attributes;
    return prop;
}

// The Content-Length header; nothing when it is absent or not a length.
std::optional<std::int64_t> declared_length(const HttpResponse& response) {
    auto text = response.header("content-length");
    if (!text) return std::nullopt;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size() || value < 0)
        return std::nullopt;
    return value;
}

std::int64_t content_length(const HttpResponse& response) {
    return declared_length(response).value_or(0);
}

// What If-Range may carry: a strong ETag, else Last-Modified; "" when the answer gave neither,
// and then a broken transfer starts over rather than join parts of two versions of the file.
std::string resume_validator(const HttpResponse& response) {
    if (auto tag = response.header("etag"); tag && !tag->empty() && !tag->starts_with("W/"))
        return *tag;
    if (auto modified = response.header("last-modified"); modified && !modified->empty())
        return *modified;
    return "";
}

struct ContentRange {
    std::int64_t first = 0;
    std::int64_t total = -1;  // -1 for "*"
};

// "bytes 100-199/200"; nothing when the text is anything else.
std::optional<ContentRange> parse_content_range(std::string_view text) {
    auto number = [&](std::int64_t& value) {
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || value < 0) return false;
        text.remove_prefix(static_cast<std::size_t>(end - text.data()));
        return true;
    };
    ContentRange range;
    std::int64_t last = 0;
    if (!text.starts_with("bytes ")) return std::nullopt;
    text.remove_prefix(6);
    if (!number(range.first) || !text.starts_with('-')) return std::nullopt;
    text.remove_prefix(1);
    if (!number(last) || last < range.first || !text.starts_with('/')) return std::nullopt;
    text.remove_prefix(1);
    if (text == "*") return range;
    if (!number(range.total) || !text.empty() || range.total <= last) return std::nullopt;
    return range;
}

std::string seconds_text(std::chrono::milliseconds wait) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(wait.count()) / 1000.0);
    return text;
}

}  // namespace

GameDownloadJob::Timeouts GameDownloadJob::timeouts{};

GameDownloadJob::GameDownloadJob(const GameRecord& game)
    : game_prop(game_prop_from(game)), download_path(Config::DOWNLOAD_DIR / game_prop.name) {}

GameDownloadJob::~GameDownloadJob() {
    // Only a start that never got its worker going could leave a folder behind; nothing else
    // uses it any more.
    _release_job_folder();
}

fs::path GameDownloadJob::job_folder() const {
    std::lock_guard lock(mutex_);
    return job_folder_.empty() ? download_path : job_folder_;
}

std::string GameDownloadJob::clean_name(const std::string& name) {
    std::string cleaned;
    cleaned.reserve(name.size());
    for (char c : name) {
        if (std::string_view("<>:\"/\\|?*").find(c) == std::string_view::npos) cleaned.push_back(c);
    }
    return cleaned;
}

std::string GameDownloadJob::get_file_name_from_url(const std::string& url) {
    static const char* hex = "0123456789ABCDEF";
    // The query and fragment are for the server; kept, "Game.nes?dl=1" would become the file's
    // name and its extension. An escaped "%3F" or "%23" is part of the name and stays.
    std::string text = url.substr(0, url.find_first_of("?#"));
    for (int code = 0x20; code <= 0x7E; ++code) {
        bool letter_or_digit = (code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z') ||
                               (code >= 'a' && code <= 'z');
        if (letter_or_digit) continue;
        const std::string escape = {'%', hex[code >> 4], hex[code & 15]};
        const char plain = static_cast<char>(code);
        std::string decoded;
        decoded.reserve(text.size());
        for (std::size_t at = 0; at < text.size();) {
            if (text.compare(at, 3, escape) == 0) {
                decoded.push_back(plain);
                at += 3;
            } else {
                decoded.push_back(text[at++]);
            }
        }
        text = std::move(decoded);
    }
    auto slash = text.rfind('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

std::string GameDownloadJob::format_size(std::int64_t size_bytes) {
    static const char* const UNITS[] = {"B", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(size_bytes);
    std::size_t unit = 0;
    while (unit < 4 && !(value < 1024)) {
        value /= 1024;
        ++unit;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %s", value, UNITS[unit]);
    return text;
}

std::pair<std::int64_t, std::int64_t> GameDownloadJob::get_disk_space() {
    struct statvfs stats {};
    if (::statvfs(Config::BASE_DIR.c_str(), &stats) != 0) {
        logger().error("Error getting disk space: " + std::string(std::strerror(errno)) + ": " +
                       Config::BASE_DIR.string());
        return {0, 0};
    }
    return {static_cast<std::int64_t>(stats.f_blocks) * static_cast<std::int64_t>(stats.f_frsize),
            static_cast<std::int64_t>(stats.f_bavail) * static_cast<std::int64_t>(stats.f_frsize)};
}

void GameDownloadJob::shutdown_all() {
    job_threads().shutdown();
}

bool GameDownloadJob::is_worker_running() const {
    std::shared_ptr<Completion> worker;
    {
        std::lock_guard lock(mutex_);
        worker = download_thread;
    }
    return worker && !worker->is_finished();
}

std::string GameDownloadJob::_unsafe_folder_reason() const {
    const std::string& name = game_prop.name;
    // Such a name would make the job folder downloads itself or a folder above it.
    if (name.find_first_not_of(". ") == std::string::npos)
        return "The game name \"" + name + "\" cannot name a download folder";
    return "";
}

void GameDownloadJob::_release_job_folder() {
    fs::path folder;
    {
        std::lock_guard lock(mutex_);
        if (!holds_folder_) return;
        holds_folder_ = false;
        folder = job_folder_;
    }
    std::error_code error;
    bool keep = false;
    {
        std::lock_guard lock(mutex_);
        keep = keep_files_;
    }
    if (!keep && fs::symlink_status(folder, error).type() != fs::file_type::not_found) {
        fs::remove_all(folder, error);
        if (error) logger().error("Error cleaning up download directory: " + error.message());
    }
    // Given up only once it is gone, so a job that claims it next starts on an empty place.
    job_folders().release(folder);
}

void GameDownloadJob::_fail_start(const std::string& message) {
    logger().error("Download failed: " + message);
    status->error_message.set(message);
    status->state.store(DownloadState::error);
}

void GameDownloadJob::restore(std::int64_t bytes, std::int64_t total, std::string validator) {
    std::lock_guard lock(mutex_);
    restored_ = Restored{bytes, total, std::move(validator)};
}

void GameDownloadJob::keep_files_on_stop() {
    std::lock_guard lock(mutex_);
    keep_files_ = true;
}

bool GameDownloadJob::start_download() {
    Logger& log = logger();
    std::optional<Restored> restored;
    {
        std::lock_guard lock(mutex_);
        restored = std::exchange(restored_, std::nullopt);
    }
    if (status->state.load() == DownloadState::downloading || is_worker_running()) {
        // A worker still busy with the previous start would share the folder with a new one.
        log.warning("Download already in progress");
        return false;
    }
    const std::string url = game_prop.game_url;
    const std::string name = get_file_name_from_url(url);
    filename.set(name);
    if (url.empty()) {
        log.error("Could not retrieve download URL");
        status->state.store(DownloadState::error);
        status->error_message.set("Could not retrieve download URL");
        return false;
    }
    if (std::string reason = _unsafe_folder_reason(); !reason.empty()) {
        _fail_start(reason);
        return false;
    }
    if (name.empty() || name == "." || name == "..") {
        _fail_start("The download address names no file: " + strip_query(url));
        return false;
    }

    status->state.store(DownloadState::downloading);
    status->progress.store(0.0);
    status->current_size.store(0);
    status->queue_position.store(0);
    status->error_message.set("");
    status->is_paused.store(false);
    status->retry_attempt.store(0);
    status->waiting_for_network.store(false);
    cancel_download.store(false);
    // A pause left over from an earlier, failed start would hold the new transfer unseen.
    pause_download.store(false);

    // The folder of an earlier start is gone by now unless that start never got going.
    _release_job_folder();
    const fs::path folder = job_folders().claim(download_path);
    {
        std::lock_guard lock(mutex_);
        job_folder_ = folder;
        holds_folder_ = true;
    }
    try {
        const fs::path kept = folder / name;
        std::error_code error;
        // Only a folder of the job's own name can hold what an earlier run left for it. The file
        // on disk, not the count the earlier run last wrote down, says where to go on: a kill
        // loses what was still buffered. A file already at its size asks for nothing, which no
        // server can answer; it comes anew.
        const auto on_disk = fs::is_regular_file(kept, error)
                                 ? static_cast<std::int64_t>(fs::file_size(kept, error))
                                 : 0;
        if (restored && folder == download_path && !restored->validator.empty() && !error &&
            on_disk > 0 && (restored->total <= 0 || on_disk < restored->total)) {
            restored->bytes = on_disk;
        } else {
            if (restored) restored->bytes = 0;
            // Left over from an earlier run of the program; no live job uses it.
            fs::remove_all(folder);
        }
        fs::create_directories(folder);
    } catch (const std::exception& error) {
        _fail_start(error.what());
        _release_job_folder();
        return false;
    }

    if (restored) {
        // Held before its first request, set before the worker can look: the user decides when the
        // transfer goes on.
        pause_download.store(true);
        status->is_paused.store(true);
        status->current_size.store(restored->bytes);
        status->total_size.store(restored->total);
        status->progress.store(restored->total > 0
                                   ? static_cast<double>(restored->bytes) /
                                         static_cast<double>(restored->total) * 100.0
                                   : 0.0);
        status->resume_validator.set(restored->validator);
    }

    auto token = std::make_shared<CancelToken>();
    Timeouts limits = timeouts;
    {
        std::lock_guard lock(mutex_);
        download_token_ = token;
        installer.reset();
        worker_done_ = false;
        worker_finishes_cancel_ = false;
    }
    std::shared_ptr<Completion> worker;
    try {
        auto body = [self = shared_from_this(), url, folder, limits, token, restored] {
            self->_download_worker(url, folder, limits, token, restored);
        };
        // At exit a running or paused worker is stopped as a cancel would stop it.
        auto abort_at_exit = [job = weak_from_this()] {
            if (auto self = job.lock()) self->_abort_for_exit();
        };
        worker = job_threads().launch(std::move(body), std::move(abort_at_exit));
    } catch (const std::exception& error) {
        {
            std::lock_guard lock(mutex_);
            worker_done_ = true;
        }
        _fail_start(error.what());
        _release_job_folder();
        return false;
    }
    std::lock_guard lock(mutex_);
    download_thread = worker;
    return true;
}

bool GameDownloadJob::_being_cancelled() const {
    auto state = status->state.load();
    return cancel_download.load() || state == DownloadState::cancelling ||
           state == DownloadState::cancelled;
}

bool GameDownloadJob::_set_worker_state(DownloadState state) {
    auto current = status->state.load();
    do {
        if (current == DownloadState::cancelling || current == DownloadState::cancelled)
            return false;
    } while (!status->state.compare_exchange_weak(current, state));
    return true;
}

bool GameDownloadJob::_wait_while_paused() {
    std::unique_lock lock(wake_mutex_);
    while (pause_download.load() && !cancel_download.load())
        wake_.wait_for(lock, std::chrono::milliseconds(100));
    return !cancel_download.load();
}

bool GameDownloadJob::_sleep_unless_cancelled(std::chrono::milliseconds wait) {
    std::unique_lock lock(wake_mutex_);
    wake_.wait_for(lock, wait, [this] { return cancel_download.load(); });
    return !cancel_download.load();
}

bool GameDownloadJob::_wait_before_retry(std::chrono::milliseconds wait) {
    return _sleep_unless_cancelled(wait) && _wait_while_paused();
}

void GameDownloadJob::_set_transfer_total(std::int64_t total) {
    std::lock_guard lock(mutex_);
    transfer_sets_total_ = true;
    status->total_size.store(total);
}

void GameDownloadJob::_transfer(const std::string& url, const fs::path& folder,
                                const Timeouts& limits, const CancelTokenPtr& token,
                                const std::optional<Restored>& restored) {
    Logger& log = logger();
    HttpSession session(token);
    const std::string& name = game_prop.name;
    DownloadFile file(folder / filename.get());
    SteadyClock::time_point started;
    bool answered = false;  // an answer has started the file
    bool ever_received = false;
    std::string validator;       // of the answer that started the file; "" when it gave none
    std::int64_t own_total = 0;  // the size the answers gave; 0 while none did
    ReconnectBudget budget;
    std::optional<NetworkWait> waiting;  // set while the network is waited for
    // The card goes back to its figures however the transfer ends.
    struct RetryShown {
        DownloadStatus& status;
        ~RetryShown() {
            status.retry_attempt.store(0);
            status.waiting_for_network.store(false);
        }
    } retry_shown{*status};

    auto stop = [&] {
        log.info("Download cancelled");
        throw TransferStopped{};
    };
    if (restored && restored->bytes > 0) {
        // The earlier run's answer started the file: the next request asks for the rest of it.
        file.continue_from(restored->bytes);
        answered = true;
        started = SteadyClock::now();
        validator = restored->validator;
        budget.note_headway(restored->bytes);
        if (restored->total > 0) {
            own_total = restored->total;
            _set_transfer_total(own_total);
        }
    }
    auto resumable = [&] { return answered && file.size() > 0 && !validator.empty(); };
    auto announce_request = [&] {
        log.info(resumable() ? "Resuming " + name + " from byte " + std::to_string(file.size())
                             : "Restarting " + name + " from its start");
    };
    auto end_wait = [&] {
        waiting.reset();
        status->waiting_for_network.store(false);
    };
    // Begins the wait for the network or goes on with it: holds until the next try is due, then
    // through a pause. False once the limit has passed.
    auto wait_for_network = [&] {
        const auto now = SteadyClock::now();
        if (!waiting) {
            waiting =
                NetworkWait{now + limits.network_wait_limit, now + limits.network_wait_interval};
            status->retry_attempt.store(0);
            status->waiting_for_network.store(true);
            log.info("Waiting for network to download " + name);
        }
        if (now >= waiting->deadline) {
            log.warning("Gave up waiting for network for " + name);
            end_wait();
            return false;
        }
        // Rounded up: the last try comes at the limit, not in a run of tries just before it.
        const auto hold = std::chrono::ceil<std::chrono::milliseconds>(std::max(
            std::min(waiting->next_try, waiting->deadline) - now, SteadyClock::duration::zero()));
        if (!_sleep_unless_cancelled(hold)) stop();
        if (pause_download.load()) {
            // The time the user held the job paused is not time the network was given.
            const auto paused_from = SteadyClock::now();
            if (!_wait_while_paused()) stop();
            waiting->deadline += SteadyClock::now() - paused_from;
        }
        const auto tried = SteadyClock::now();
        // Tries keep their pace however long each takes to fail.
        waiting->next_try = tried + limits.network_wait_interval;
        log.info("Trying " + name + " again after a network failure");
        announce_request();
        return true;
    };
    // Before asking again after an answer that ended early: a failed attempt waits its turn,
    // then a pause is waited out. When no attempt is left, a network that is gone is waited for;
    // false when it is not, or no longer.
    auto may_ask_again = [&](bool failed, bool network_gone = false) {
        if (failed) {
            const int attempt = budget.take_attempt();
            if (attempt == 0) {
                if (network_gone) return wait_for_network();
                log.warning("Giving up on " + name + " after " + std::to_string(TRANSFER_RETRIES) +
                            " reconnection attempts");
                return false;
            }
            status->retry_attempt.store(attempt);
            const auto wait = limits.retry_waits[static_cast<std::size_t>(attempt - 1)];
            log.info("Reconnecting " + name + " in " + seconds_text(wait) + " s (attempt " +
                     std::to_string(attempt) + "/" + std::to_string(TRANSFER_RETRIES) + ")");
            if (!_wait_before_retry(wait)) stop();
        }
        if (!_wait_while_paused()) stop();
        announce_request();
        return true;
    };

    // A restored job asks nothing before the user resumes it.
    if (restored) {
        if (!_wait_while_paused()) stop();
        announce_request();
    }
    for (;;) {
        HttpRequest request;
        request.connect_timeout = limits.download_connect;
        request.read_timeout = limits.download_read;
        request.fail_on_error_status = true;
        // Offsets and sizes must count the bytes that travel, which a compressed answer's decoded
        // bytes do not.
        request.accept_compressed = false;
        request.read_size = TRANSFER_BLOCK;
        const std::int64_t resume_from = file.size();
        const bool ranged = resumable();
        if (ranged) {
            request.headers = {{"Range", "bytes=" + std::to_string(resume_from) + "-"},
                               {"If-Range", validator}};
        }
        bool held = false;  // this answer was held by a pause

        auto on_headers = [&](const HttpResponse& response) {
            if (answered && response.status == 206) {
                const std::string shown = response.header("content-range").value_or("none");
                auto range = parse_content_range(shown);
                if (!ranged || !range || range->first != resume_from ||
                    (own_total > 0 && range->total != own_total)) {
                    throw std::runtime_error("Server resumed " + strip_query(url) +
                                             " at the wrong place (Content-Range: " + shown + ")");
                }
                if (own_total <= 0 && range->total > 0) {
                    own_total = range->total;
                    _set_transfer_total(own_total);
                }
                log.info("Download of " + name + " resumed at byte " + std::to_string(resume_from));
            } else {
                if (answered) {
                    log.warning("Server sent " + name + " from its start: downloading it anew");
                }
                // The size check's answer stands only until an answer of the transfer tells the
                // size. One without a length leaves the size as it was known: the file is whole
                // at that size or not at all.
                if (const auto length = declared_length(response)) {
                    own_total = *length;
                    _set_transfer_total(own_total);
                }
                file.start_over();
                status->current_size.store(0);
                status->progress.store(0.0);
                validator = resume_validator(response);
                status->resume_validator.set(validator);
                if (!answered) started = SteadyClock::now();
                answered = true;
            }
            status->retry_attempt.store(0);
        };
        auto on_data = [&](std::string_view piece) {
            if (cancel_download.load()) stop();
            if (pause_download.load()) {
                held = true;
                if (!_wait_while_paused()) throw TransferStopped{};
            }
            if (piece.empty()) return;
            file.append(piece);
            ever_received = true;
            if (waiting) {
                log.info("Network is back for " + name);
                end_wait();
            }
            const std::int64_t received = file.size();
            status->current_size.store(received);
            std::int64_t total = status->total_size.load();
            status->progress.store(total > 0 ? static_cast<double>(received) / total * 100.0 : 0.0);
            double elapsed = std::chrono::duration<double>(SteadyClock::now() - started).count();
            if (elapsed > 0) status->download_speed.store(received / elapsed);
        };

        try {
            session.get(url, request, on_data, on_headers);
        } catch (const CancelledError&) {
            stop();
        } catch (const HttpError& error) {
            // Only a connection that broke or fell silent after bytes arrived, or a server that
            // asks to come back later, is worth another try; other error statuses (416 among
            // them) and a server never reached fail the job.
            const bool network = error.network_failure();
            if ((error.kind() == HttpErrorKind::request && !network) || !ever_received ||
                cancel_download.load())
                throw;
            budget.note_headway(file.size());
            log.warning("Transfer of " + name + " broke after " + std::to_string(file.size()) +
                        " bytes: " + error.what());
            // The server gave up on a connection the pause left idle: expected, not a fault.
            if (held) log.info("Connection of " + name + " closed while paused; reconnecting");
            // Once waiting, only bytes end the wait (they already have when they came). Before,
            // only a request that no answer came back to says the network is gone: an answer
            // that broke shows a fault of the server or the way, which waiting would not mend.
            if (waiting && network) {
                if (!wait_for_network()) throw;
                continue;
            }
            end_wait();
            if (!may_ask_again(!held, network && !error.answer_began())) throw;
            continue;
        }
        // The answer ended as the server meant it to; the file is whole only at the known size.
        const std::int64_t total = status->total_size.load();
        const std::int64_t received = file.size();
        if (total <= 0 || received == total) break;
        if (received > total) {
            throw std::runtime_error("Received " + std::to_string(received) + " bytes of " +
                                     strip_query(url) + ", whose size is " + std::to_string(total));
        }
        log.warning("Answer for " + name + " ended at byte " + std::to_string(received) + " of " +
                    std::to_string(total));
        // A server that sends a range in parts is asked for the rest at once; an answer that
        // brought nothing new counts as a failed attempt.
        if (!may_ask_again(!budget.note_headway(received))) {
            throw std::runtime_error("Received only " + std::to_string(received) + " of the " +
                                     std::to_string(total) + " bytes of " + strip_query(url));
        }
    }
    file.finish();
}

void GameDownloadJob::_download_worker(const std::string& url, const fs::path& folder,
                                       Timeouts limits, CancelTokenPtr token,
                                       std::optional<Restored> restored) {
    Logger& log = logger();
    bool post_processing = false;
    auto on_failure = [&](const std::string& text) {
        if (post_processing && cancel_download.load()) {
            log.info("Operation cancelled during processing");
        } else if (cancel_download.load()) {
            log.info("Operation cancelled");
        } else if (_set_worker_state(DownloadState::error)) {
            log.error("Download failed: " + text);
            status->error_message.set(text);
        } else {
            // cancel() stopped the tool before raising the flag: its error is the cancel.
            log.info("Operation cancelled during processing");
        }
    };
    try {
        _transfer(url, folder, limits, token, restored);
        if (!cancel_download.load()) {
            status->progress.store(100.0);
            post_processing = true;
            if (_set_worker_state(DownloadState::processing)) {
                auto converter = std::make_shared<GameInstaller>(
                    InstallTarget{game_prop.platform_id, game_prop.isExtractable}, folder,
                    [status = status](const std::string& operation) {
                        status->current_operation.set(operation);
                    });
                {
                    std::lock_guard lock(mutex_);
                    installer = converter;
                }
                // cancel() may have looked for the converter just before it was published.
                if (cancel_download.load()) converter->cancel();
                std::vector<std::string> names = converter->install();
                log.info(game_prop.name + " has been moved successfully");
                std::vector<fs::path> installed;
                for (const std::string& name : names)
                    installed.push_back(converter->rom_path / name);
                status->set_installed_files(std::move(installed));

                if (_set_worker_state(DownloadState::scraping)) {
                    status->current_operation.set("Scraping Cover Images");
                    CoverService scraper(token);
                    std::optional<std::string> image_url;
                    if (!game_prop.image_url.empty()) image_url = game_prop.image_url;
                    for (const std::string& name : names) {
                        if (cancel_download.load()) break;
                        log.info(scraper.scrape_rom(image_url, name, game_prop.platform_id,
                                                    converter->is_playlist_disc(name)));
                    }
                    if (!cancel_download.load() && _set_worker_state(DownloadState::completed))
                        status->current_operation.set("");
                }
            }
        }
    } catch (const TransferStopped&) {
    } catch (const std::exception& error) {
        on_failure(error.what());
    } catch (...) {
        on_failure("unknown error");
    }
    _worker_ends();
}

void GameDownloadJob::_worker_ends() {
    bool finish_cancel = false;
    {
        std::lock_guard lock(mutex_);
        worker_done_ = true;
        finish_cancel = worker_finishes_cancel_;
    }
    if (finish_cancel) {
        _release_job_folder();
        status->state.store(DownloadState::cancelled);
        status->current_operation.set("");
    } else if (!_being_cancelled()) {
        _release_job_folder();
    }
    // Otherwise cancel() is still waiting for this thread and finishes the job itself.
}

void GameDownloadJob::pause() {
    if (status->state.load() != DownloadState::downloading) return;
    pause_download.store(true);
    status->is_paused.store(true);
    logger().info("Download paused: " + game_prop.name);
}

void GameDownloadJob::resume() {
    if (status->state.load() != DownloadState::downloading || !status->is_paused.load()) return;
    {
        std::lock_guard lock(wake_mutex_);
        pause_download.store(false);
    }
    wake_.notify_all();
    status->is_paused.store(false);
    logger().info("Download resumed: " + game_prop.name);
}

void GameDownloadJob::_cancel_converter(const std::shared_ptr<GameInstaller>& converter) {
    if (!converter) return;
    try {
        converter->cancel();
    } catch (const std::exception& error) {
        logger().error(std::string("Error cancelling extraction: ") + error.what());
    }
}

void GameDownloadJob::_signal_worker_stop(const std::shared_ptr<GameInstaller>& stopped) {
    CancelTokenPtr token;
    {
        std::lock_guard lock(mutex_);
        token = download_token_;
    }
    {
        std::lock_guard lock(wake_mutex_);
        cancel_download.store(true);
    }
    wake_.notify_all();
    if (token) token->cancel();
    // The worker may have published its converter after the caller looked; raised flag or not,
    // it then went on into its tools.
    std::shared_ptr<GameInstaller> late;
    {
        std::lock_guard lock(mutex_);
        late = installer;
    }
    if (late != stopped) _cancel_converter(late);
}

std::shared_ptr<Completion> GameDownloadJob::_stop_converter(
    const std::shared_ptr<GameInstaller>& converter) {
    if (!converter) return nullptr;
    // Stopping a tool may take its whole grace period; on a thread of its own, the grace periods
    // of several jobs' tools run side by side instead of one after another.
    try {
        return job_threads().launch([converter] { _cancel_converter(converter); }, nullptr);
    } catch (const std::exception&) {
        _cancel_converter(converter);
        return nullptr;
    }
}

SteadyClock::time_point GameDownloadJob::request_cancel() {
    status->state.store(DownloadState::cancelling);

    std::shared_ptr<GameInstaller> converter;
    std::shared_ptr<Completion> worker;
    CancelTokenPtr size_token;
    {
        std::lock_guard lock(mutex_);
        converter = installer;
        worker = download_thread;
        size_token = size_check_token_;
    }
    std::shared_ptr<Completion> tool_stop = _stop_converter(converter);
    {
        std::lock_guard lock(mutex_);
        tool_stop_ = tool_stop;
    }
    if (worker && !worker->is_finished()) {
        try {
            _signal_worker_stop(converter);
        } catch (const std::exception& error) {
            logger().error(std::string("Error waiting for download thread: ") + error.what());
        }
    }
    // A size check of a cancelled job has no one left to tell.
    if (size_token) size_token->cancel();
    // A stubborn tool is killed after its grace; its worker then still needs its own wait.
    std::chrono::milliseconds bound = timeouts.worker_stop;
    if (tool_stop) bound += ProcessRunner::TERMINATE_GRACE;
    return SteadyClock::now() + bound;
}

void GameDownloadJob::finish_cancel(SteadyClock::time_point deadline) {
    // The caller's list may hold the last reference, and this call goes on after it lets go.
    const std::shared_ptr<GameDownloadJob> keep_alive = weak_from_this().lock();
    Logger& log = logger();
    std::shared_ptr<Completion> tool_stop;
    std::shared_ptr<Completion> worker;
    {
        std::lock_guard lock(mutex_);
        tool_stop = std::exchange(tool_stop_, nullptr);
        worker = download_thread;
    }
    try {
        if (tool_stop) tool_stop->wait_until(deadline);
        if (worker) worker->wait_until(deadline);
    } catch (const std::exception& error) {
        log.error(std::string("Error waiting for download thread: ") + error.what());
    }

    bool worker_gone = false;
    {
        std::lock_guard lock(mutex_);
        worker_gone = worker_done_;
        // A worker stuck in the file system still uses its folder: deleting it now would pull it
        // from under the worker, which would go on installing after this call returned.
        if (!worker_gone) worker_finishes_cancel_ = true;
    }
    if (worker_gone) {
        _release_job_folder();
        status->state.store(DownloadState::cancelled);
        status->current_operation.set("");
    } else {
        log.warning("Download worker of " + game_prop.name +
                    " is still stopping; it finishes the cancel itself");
    }
}

void GameDownloadJob::cancel() {
    const std::shared_ptr<GameDownloadJob> keep_alive = weak_from_this().lock();
    finish_cancel(request_cancel());
}

void GameDownloadJob::cancel_together(const std::vector<std::shared_ptr<GameDownloadJob>>& jobs,
                                      const std::function<void(const std::exception&)>& failed) {
    // Every job is told to stop before any is waited for, and the waits share one bound: the
    // whole takes about as long as the slowest job, not the sum of them all.
    SteadyClock::time_point deadline = SteadyClock::now();
    std::vector<std::shared_ptr<GameDownloadJob>> stopping;
    for (const auto& job : jobs) {
        try {
            deadline = std::max(deadline, job->request_cancel());
            stopping.push_back(job);
        } catch (const std::exception& error) {
            failed(error);
        }
    }
    for (const auto& job : stopping) {
        try {
            job->finish_cancel(deadline);
        } catch (const std::exception& error) {
            failed(error);
        }
    }
}

void GameDownloadJob::_abort_for_exit() {
    {
        std::lock_guard lock(mutex_);
        if (worker_done_) return;
        worker_finishes_cancel_ = true;
        // Under the lock, so the worker's final "cancelled" cannot come before it.
        status->state.store(DownloadState::cancelling);
    }
    std::shared_ptr<GameInstaller> converter;
    {
        std::lock_guard lock(mutex_);
        converter = installer;
    }
    // Not waited for here: exit joins every thread once all jobs have been told to stop.
    _stop_converter(converter);
    _signal_worker_stop(converter);
}

void GameDownloadJob::get_game_size_async() {
    std::lock_guard lock(mutex_);
    if (size_check_thread && !size_check_thread->is_finished()) return;
    size_check_complete.store(false);
    size_check_error.reset();
    auto token = std::make_shared<CancelToken>();
    size_check_token_ = token;
    try {
        size_check_thread = job_threads().launch(
            [self = shared_from_this(), url = game_prop.game_url, limits = timeouts, token] {
                self->_size_check_worker(url, limits, token);
            },
            [token] { token->cancel(); });
    } catch (const std::exception& error) {
        size_check_error = error.what();
        size_check_complete.store(true);
    }
}

void GameDownloadJob::_size_check_worker(const std::string& url, Timeouts limits,
                                         CancelTokenPtr token) {
    std::optional<std::string> error;
    try {
        filename.set(get_file_name_from_url(url));
        if (url.empty()) {
            error = "Could not get download URL";
        } else {
            HttpSession session(token);
            HttpRequest request;
            request.connect_timeout = limits.size_connect;
            request.read_timeout = limits.size_read;
            // The length of the file as the download receives it, not of a compressed form.
            request.accept_compressed = false;
            HttpResponse response = session.head(url, request);
            if (response.status == 200) {
                std::lock_guard lock(mutex_);
                if (!transfer_sets_total_) status->total_size.store(content_length(response));
            } else {
                error = "HTTP error: " + std::to_string(response.status);
            }
        }
    } catch (const CancelledError& cancelled) {
        // Shut down or cancelled: nobody waits for this answer any more.
        error = cancelled.what();
    } catch (const std::exception& failure) {
        logger().error(std::string("Error getting game size: ") + failure.what());
        error = failure.what();
    } catch (...) {
        logger().error("Error getting game size: unknown error");
        error = "unknown error";
    }
    {
        std::lock_guard lock(mutex_);
        size_check_error = error;
    }
    {
        std::lock_guard lock(wake_mutex_);
        size_check_complete.store(true);
    }
    wake_.notify_all();
}

bool GameDownloadJob::wait_for_size(std::optional<double> timeout) {
    {
        std::lock_guard lock(mutex_);
        if (!size_check_token_) return false;  // no size check was ever started
    }
    {
        std::unique_lock lock(wake_mutex_);
        auto done = [this] { return size_check_complete.load(); };
        if (timeout) {
            auto limit = std::chrono::duration_cast<SteadyClock::duration>(
                std::chrono::duration<double>(std::max(0.0, *timeout)));
            if (!wake_.wait_for(lock, limit, done)) return false;
        } else {
            wake_.wait(lock, done);
        }
    }
    return !get_size_check_error().has_value();
}

std::optional<std::string> GameDownloadJob::get_size_check_error() const {
    std::lock_guard lock(mutex_);
    return size_check_error;
}
