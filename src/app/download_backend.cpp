// The download backend of the running program: DownloadManager jobs.
#include "app/download_backend.h"

#include "utils/download_manager.h"

namespace {

// Hands the coordinator's requests on to DownloadManager. Count and disk space come from its
// static functions, so this object keeps no state of its own.
class DownloadManagerBackend : public DownloadBackend {
  public:
    std::shared_ptr<DownloadJob> create_job(const GameRecord& game) override {
        return std::make_shared<DownloadManager>(game);
    }
    int active_download_count() override { return DownloadManager::get_active_download_count(); }
    std::pair<std::int64_t, std::int64_t> disk_space() override {
        return DownloadManager::get_disk_space();
    }
};

}  // namespace

// The caller owns the backend and must keep it until its jobs have ended.
std::unique_ptr<DownloadBackend> make_download_manager_backend() {
    return std::make_unique<DownloadManagerBackend>();
}
