// The download backend of the running program: GameDownloadJob jobs.
#include "jobs/download_backend.h"

#include <exception>
#include <string>

#include "base/logger.h"
#include "jobs/game_download_job.h"

namespace {

void log_failed_cancel(const std::exception& error) {
    logger().warning(std::string("Failed to cancel download: ") + error.what());
}

class GameDownloadBackend : public DownloadBackend {
  public:
    std::shared_ptr<DownloadJob> create_job(const GameRecord& game) override {
        return std::make_shared<GameDownloadJob>(game);
    }
    std::shared_ptr<DownloadJob> restore_job(const GameRecord& game, std::int64_t bytes,
                                             std::int64_t total, const std::string& validator,
                                             bool start) override {
        auto job = std::make_shared<GameDownloadJob>(game);
        job->restore(bytes, total, validator);
        // What its row keeps while it waits in the queue.
        job->status->current_size.store(bytes);
        job->status->total_size.store(total);
        job->status->resume_validator.set(validator);
        if (start) job->start_download();
        return job;
    }
    std::pair<std::int64_t, std::int64_t> disk_space() override {
        return GameDownloadJob::get_disk_space();
    }
    // At exit every tool's grace period and every worker's stop then run side by side, so exit
    // waits about as long as the slowest job, not the sum of them all.
    void cancel_jobs(const std::vector<std::shared_ptr<DownloadJob>>& jobs) override {
        std::vector<std::shared_ptr<GameDownloadJob>> managers;
        std::vector<std::shared_ptr<DownloadJob>> others;
        for (const auto& job : jobs) {
            // Every job this backend makes is a GameDownloadJob; anything else is cancelled alone.
            if (auto manager = std::dynamic_pointer_cast<GameDownloadJob>(job)) {
                managers.push_back(std::move(manager));
            } else if (job) {
                others.push_back(job);
            }
        }
        GameDownloadJob::cancel_together(managers, log_failed_cancel);
        DownloadBackend::cancel_jobs(others);
    }
    void keep_jobs(const std::vector<std::shared_ptr<DownloadJob>>& jobs) override {
        for (const auto& job : jobs) {
            if (auto manager = std::dynamic_pointer_cast<GameDownloadJob>(job))
                manager->keep_files_on_stop();
        }
        cancel_jobs(jobs);
    }
    void shut_down() override { GameDownloadJob::shutdown_all(); }
};

}  // namespace

void DownloadBackend::cancel_jobs(const std::vector<std::shared_ptr<DownloadJob>>& jobs) {
    for (const auto& job : jobs) {
        if (!job) continue;
        try {
            job->cancel();
        } catch (const std::exception& error) {
            log_failed_cancel(error);
        }
    }
}

std::shared_ptr<DownloadJob> DownloadBackend::restore_job(const GameRecord& game,
                                                          std::int64_t bytes, std::int64_t total,
                                                          const std::string& validator,
                                                          bool start) {
    auto job = create_job(game);
    if (start) {
        job->start_download();
        job->pause();
    }
    job->status->current_size.store(bytes);
    job->status->total_size.store(total);
    job->status->resume_validator.set(validator);
    return job;
}

std::unique_ptr<DownloadBackend> make_game_download_backend() {
    return std::make_unique<GameDownloadBackend>();
}
