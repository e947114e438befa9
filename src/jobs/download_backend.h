// Where the controller gets its download jobs and the figures it shares with them: the real
// download jobs in the program, scripted stand-ins in the orchestration tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "catalog/records.h"
#include "jobs/download_job.h"

class DownloadBackend {
  public:
    virtual ~DownloadBackend() = default;
    // A new job for the game, registered nowhere and not started.
    virtual std::shared_ptr<DownloadJob> create_job(const GameRecord& game) = 0;
    // A job for a download an earlier run of the program left unfinished, its status showing
    // `bytes` of `total`. Started, it holds paused before its first request: once resumed it goes
    // on with the partial file in its folder, asking for the bytes after it with If-Range
    // `validator`. With `start` false it waits to be started like any queued job. Here a new job
    // whose status shows it so.
    virtual std::shared_ptr<DownloadJob> restore_job(const GameRecord& game, std::int64_t bytes,
                                                     std::int64_t total,
                                                     const std::string& validator, bool start);
    // (total, free) bytes where downloads are written.
    virtual std::pair<std::int64_t, std::int64_t> disk_space() = 0;
    // Cancels every job given, logging WARNING "Failed to cancel download: {error}" for one that
    // fails and going on with the others. Here one after another; the real jobs are all told to
    // stop before any is waited for.
    virtual void cancel_jobs(const std::vector<std::shared_ptr<DownloadJob>>& jobs);
    // At exit, for a later run to go on with them: stops the jobs as cancel_jobs does but leaves
    // their folders and partial files. Here the same as cancel_jobs.
    virtual void keep_jobs(const std::vector<std::shared_ptr<DownloadJob>>& jobs) {
        cancel_jobs(jobs);
    }
    // At exit, once the jobs were cancelled: waits for every thread the jobs started.
    virtual void shut_down() {}
};

// GameDownloadJob jobs.
std::unique_ptr<DownloadBackend> make_game_download_backend();
