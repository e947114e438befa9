// One download job (transfer, installation, covers) with pause, resume, cancel and a size check.
// The application keeps the list of jobs; the threads every job starts are joined here at exit.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/cancel_token.h"
#include "catalog/records.h"
#include "jobs/download_job.h"
#include "jobs/download_status.h"

class GameInstaller;

namespace download_detail {
struct Completion;
}

// Jobs live in shared_ptr only (make_shared): the worker and the size check keep their job alive,
// so the application may drop a job while one of them still runs.
class GameDownloadJob : public DownloadJob, public std::enable_shared_from_this<GameDownloadJob> {
  public:
    // Longest wait of cancel() for the worker after asking it to stop.
    static constexpr std::chrono::seconds WORKER_STOP_WAIT{5};

    struct Timeouts {
        std::chrono::milliseconds download_connect{30000};
        std::chrono::milliseconds download_read{30000};  // longest silence while transferring
        std::chrono::milliseconds size_connect{10000};
        std::chrono::milliseconds size_read{10000};
        std::chrono::milliseconds worker_stop{WORKER_STOP_WAIT};  // read by cancel()
        // Waits before the reconnections of a broken transfer, one per attempt.
        std::array<std::chrono::milliseconds, TRANSFER_RETRIES> retry_waits{
            std::chrono::seconds(2), std::chrono::seconds(5), std::chrono::seconds(10)};
        // Once the reconnections have run out on a network failure: one try per interval until
        // bytes flow again or the limit has passed since the wait began.
        std::chrono::milliseconds network_wait_interval{std::chrono::seconds(30)};
        std::chrono::milliseconds network_wait_limit{std::chrono::minutes(30)};
    };
    // Read when a transfer, size check or cancel starts. Only tests change it, to make stalls
    // quick.
    static Timeouts timeouts;

    // Copies the eight game properties the job keeps and
    // cleans the name for the job folder. Registers nothing and starts nothing.
    explicit GameDownloadJob(const GameRecord& game);
    ~GameDownloadJob() override;
    GameDownloadJob(const GameDownloadJob&) = delete;
    GameDownloadJob& operator=(const GameDownloadJob&) = delete;

    // Before start_download: the job goes on with the file an earlier run of the program left in
    // its folder, which that start keeps. The worker starts paused and, once resumed, asks for
    // the bytes after the file's end with If-Range `validator`; without a validator or a file it
    // starts from byte 0. `bytes` and `total` are what the earlier run last knew.
    void restore(std::int64_t bytes, std::int64_t total, std::string validator);
    // UI thread: true when the worker was started; otherwise the status says why.
    bool start_download() override;
    void pause() override;
    void resume() override;
    // UI thread. Stops the tool and the worker (at most 5 s each), deletes the job folder; the
    // state is "cancelled" on return. A worker that has not
    // stopped in time (stuck in the file system) keeps its folder: it deletes it and records
    // "cancelled" itself when it returns, and the state reads "cancelling" until then.
    void cancel() override;
    // cancel() in two halves, for stopping many jobs at once. The first marks the job
    // "cancelling" and tells its tool (terminate) and worker to stop without waiting for either;
    // it returns the latest moment worth waiting for them.
    std::chrono::steady_clock::time_point request_cancel();
    // The second waits for the tool and the worker until `deadline` at the latest, then ends the
    // cancel as cancel() does.
    void finish_cancel(std::chrono::steady_clock::time_point deadline);
    // UI thread, at exit: cancels the jobs with every one told to stop before any is waited for,
    // and one bound for all the waits. A job whose cancel throws is passed to `failed` (inside the
    // catch) and the others are cancelled all the same.
    static void cancel_together(const std::vector<std::shared_ptr<GameDownloadJob>>& jobs,
                                const std::function<void(const std::exception&)>& failed);
    // From now on a cancel, or the stop at exit, leaves the job folder and its partial file in
    // place for a later run to go on with.
    void keep_files_on_stop();

    void get_game_size_async() override;
    // timeout in seconds, none for no limit. True only when the size check finished in time
    // without an error; false at once when none was ever started.
    bool wait_for_size(std::optional<double> timeout = std::nullopt) override;
    std::optional<std::string> get_size_check_error() const;

    // The name of the downloaded file for an address: without the query and fragment, selective
    // percent decoding, then the part after the last slash.
    static std::string get_file_name_from_url(const std::string& url);
    // "1.50 KB": two decimals and the first unit (B, KB, MB, GB, TB) below 1024.
    static std::string format_size(std::int64_t size_bytes);
    // (total, free) bytes of the file system holding the program's folder; (0, 0) on failure.
    static std::pair<std::int64_t, std::int64_t> get_disk_space();
    // Call once at exit, after cancelling the application's jobs and before tearing down the log:
    // aborts outstanding size checks, stops every worker still running (paused ones included) as
    // a cancel would, and waits for every thread this class started. Also run by a static
    // destructor as a last resort.
    static void shutdown_all();

    // Whether this job's worker thread has been started and not yet returned.
    bool is_worker_running() const;

    // The nine characters a folder name cannot carry are removed; nothing else changes.
    static std::string clean_name(const std::string& name);

    // The folder the last start works in: download_path, or download_path followed by " (2)",
    // " (3)" ... while another live job holds that folder (two games whose names clean alike, or
    // one game from two sources).
    std::filesystem::path job_folder() const;

    const GameProp game_prop;
    // DOWNLOAD_DIR + the cleaned name: the job folder unless another live job holds it.
    const std::filesystem::path download_path;
    SharedText filename;
    std::atomic<bool> cancel_download{false};
    std::atomic<bool> pause_download{false};
    std::atomic<bool> size_check_complete{false};

  private:
    // Where an earlier run of the program left the job's file.
    struct Restored {
        std::int64_t bytes = 0;  // of the file in the job folder
        std::int64_t total = 0;
        std::string validator;
    };

    // `restored`: the file in `folder` to go on with, once the job is resumed.
    void _download_worker(const std::string& url, const std::filesystem::path& folder,
                          Timeouts limits, CancelTokenPtr token, std::optional<Restored> restored);
    void _transfer(const std::string& url, const std::filesystem::path& folder,
                   const Timeouts& limits, const CancelTokenPtr& token,
                   const std::optional<Restored>& restored);
    // The size the transfer's answers tell; from then on the size check's answer no longer
    // replaces it.
    void _set_transfer_total(std::int64_t total);
    // The worker's last act: clears its folder, or leaves it to a cancel() still waiting, or ends
    // a cancel() that stopped waiting for it.
    void _worker_ends();
    void _size_check_worker(const std::string& url, Timeouts limits, CancelTokenPtr token);

    // Writes a state the worker reached unless cancel() has taken over the job.
    bool _set_worker_state(DownloadState state);
    bool _being_cancelled() const;
    // Why the job folder may not be used, or "" when it is a folder of its own under downloads.
    std::string _unsafe_folder_reason() const;
    // Deletes the folder this job holds and gives it up, logging a failure; does nothing when the
    // job holds none, so a folder another live job uses is never touched.
    void _release_job_folder();
    // At exit: stops a running worker the way cancel() does, without waiting; the worker then
    // finishes the cancel itself.
    void _abort_for_exit();
    // Sets the stop flag, wakes a paused worker, cuts its transfer or lookup short, and stops a
    // converter published since the caller stopped `stopped`.
    void _signal_worker_stop(const std::shared_ptr<GameInstaller>& stopped);
    static void _cancel_converter(const std::shared_ptr<GameInstaller>& converter);
    // Starts _cancel_converter on a thread of its own; what it returns is set once the tool has
    // ended. Null when there is no converter.
    static std::shared_ptr<download_detail::Completion> _stop_converter(
        const std::shared_ptr<GameInstaller>& converter);
    // Sleeps in 0.1 s steps while paused; false when cancelled meanwhile.
    bool _wait_while_paused();
    // Sleeps until `wait` has passed or the job is cancelled; false when cancelled.
    bool _sleep_unless_cancelled(std::chrono::milliseconds wait);
    // Waits before a reconnection, then while paused; false as soon as the job is cancelled.
    bool _wait_before_retry(std::chrono::milliseconds wait);
    void _fail_start(const std::string& message);

    mutable std::mutex mutex_;  // guards the members below
    std::shared_ptr<GameInstaller> installer;
    std::shared_ptr<download_detail::Completion> download_thread;
    // The tool's stop that request_cancel started, for finish_cancel to wait for.
    std::shared_ptr<download_detail::Completion> tool_stop_;
    CancelTokenPtr download_token_;
    std::shared_ptr<download_detail::Completion> size_check_thread;
    CancelTokenPtr size_check_token_;  // set from the first size check on
    std::optional<std::string> size_check_error;
    std::filesystem::path job_folder_;     // of the last start
    bool holds_folder_ = false;            // job_folder_ is still this job's, and still there
    bool worker_done_ = true;              // no worker, or it has passed its last look at the job
    bool worker_finishes_cancel_ = false;  // cancel() stopped waiting; the worker ends the cancel
    bool transfer_sets_total_ = false;     // total_size is the transfer's, not the size check's
    bool keep_files_ = false;              // giving up the folder leaves it on disk
    std::optional<Restored> restored_;     // set by restore(), taken by the next start

    std::mutex wake_mutex_;
    std::condition_variable wake_;  // size check finished, or pause / cancel changed
};
