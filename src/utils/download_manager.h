// One download job (transfer, installation, covers) with pause, resume, cancel and a size check,
// plus the process-wide registry of jobs that numbers the queue and counts the active ones.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data/records.h"
#include "utils/cancel_token.h"
#include "utils/download_job.h"
#include "utils/download_status.h"

class GamesExtractorConverter;

namespace download_detail {
struct Completion;
}

// Jobs live in shared_ptr only (make_shared): the worker and the size check keep their job alive,
// so the application may drop a job while one of them still runs.
class DownloadManager : public DownloadJob,
                        public std::enable_shared_from_this<DownloadManager> {
  public:
    struct Timeouts {
        std::chrono::milliseconds download_connect{30000};
        std::chrono::milliseconds download_read{30000};  // longest silence while transferring
        std::chrono::milliseconds size_connect{10000};
        std::chrono::milliseconds size_read{10000};
    };
    // Read when a transfer or size check starts. Only tests change it, to make stalls quick.
    static Timeouts timeouts;

    // Longest wait of cancel() for the worker after asking it to stop.
    static constexpr std::chrono::seconds WORKER_STOP_WAIT{5};

    // Copies the eight game properties (throws std::invalid_argument naming a missing one) and
    // cleans the name for the job folder. Registers nothing and starts nothing.
    explicit DownloadManager(const GameRecord& game);
    ~DownloadManager() override;
    DownloadManager(const DownloadManager&) = delete;
    DownloadManager& operator=(const DownloadManager&) = delete;

    // UI thread: joins the registry (the job must be owned by a shared_ptr).
    void add_manager() override;
    // UI thread: true when the worker was started; otherwise the status says why.
    bool start_download() override;
    void pause() override;
    void resume() override;
    // UI thread. Stops the tool and the worker (at most 5 s each), deletes the job folder and
    // takes the job out of the registry; the state is "cancelled" on return.
    void cancel() override;

    void get_game_size_async() override;
    // timeout in seconds, none for no limit. True only when the size check finished in time
    // without an error; false at once when none was ever started.
    bool wait_for_size(std::optional<double> timeout = std::nullopt) override;
    std::optional<std::string> get_size_check_error() const;

    // The name of the downloaded file for an address (selective percent decoding, then the part
    // after the last slash).
    static std::string get_file_name_from_url(const std::string& url);
    // "1.50 KB": two decimals and the first unit (B, KB, MB, GB, TB) below 1024.
    static std::string format_size(std::int64_t size_bytes);
    // (total, free) bytes of the file system holding the program's folder; (0, 0) on failure.
    static std::pair<std::int64_t, std::int64_t> get_disk_space();
    // Jobs of the registry that are "downloading", "processing" or "scraping".
    static int get_active_download_count();
    // A copy of the registry, in order of registration.
    static std::vector<std::shared_ptr<DownloadManager>> all_managers();

    // Call once at exit, after cancelling the application's jobs and before tearing down the log:
    // aborts outstanding size checks and waits for every thread this class started (workers run
    // to their end). Also run by a static destructor as a last resort.
    static void shutdown_all();

    // Whether this job's worker thread has been started and not yet returned.
    bool is_worker_running() const;

    // The nine characters a folder name cannot carry are removed; nothing else changes.
    static std::string clean_name(const std::string& name);

    const GameProp game_prop;
    const std::filesystem::path download_path;
    SharedText filename;
    std::atomic<bool> cancel_download{false};
    std::atomic<bool> pause_download{false};
    std::atomic<bool> size_check_complete{false};

  private:
    void _download_worker(const std::string& url, Timeouts limits, CancelTokenPtr token);
    void _transfer(const std::string& url, const Timeouts& limits, const CancelTokenPtr& token);
    void _size_check_worker(const std::string& url, Timeouts limits, CancelTokenPtr token);
    static void _update_queue_positions();

    // Writes a state the worker reached unless cancel() has taken over the job.
    bool _set_worker_state(DownloadState state);
    bool _being_cancelled() const;
    // Why the job folder may not be used, or "" when it is a folder of its own under downloads.
    std::string _unsafe_folder_reason() const;
    // Deletes the job folder, logging a failure; never touches a folder other than its own.
    void _remove_job_folder();
    // Sleeps in 0.1 s steps while paused; false when cancelled meanwhile.
    bool _wait_while_paused();
    void _fail_start(const std::string& message);

    mutable std::mutex mutex_;  // guards the members below
    std::shared_ptr<GamesExtractorConverter> gameExtractorConverter;
    std::shared_ptr<download_detail::Completion> download_thread;
    CancelTokenPtr download_token_;
    std::shared_ptr<download_detail::Completion> size_check_thread;
    CancelTokenPtr size_check_token_;  // set from the first size check on
    std::optional<std::string> size_check_error;

    std::mutex wake_mutex_;
    std::condition_variable wake_;  // size check finished, or pause / cancel changed

    static std::mutex registry_mutex_;
    static std::vector<std::shared_ptr<DownloadManager>> _all_managers;
};
