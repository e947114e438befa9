// What the download job tests put around a job.
#pragma once

#include <memory>
#include <string>

#include "base/config.h"
#include "jobs/game_download_job.h"
#include "net/local_http_server.h"
#include "program_folder.h"
#include "test_support.h"

namespace test_support {

// A program folder whose tools are the real 7z and chdman.
inline ProgramFolder::Options job_folder_options() {
    return {.default_picture = make_png(1, 1, 1), .tools = {"7z", "chdman"}};
}

// PS and NES games in the stock layout, their covers from the service at cover_service_base.
inline void use_job_settings(const std::string& cover_service_base) {
    Config::SYSTEMS_MAPPING = {{"PS", "psx"}, {"NES", "nes"}};
    Config::SYSTEMS_OS = "stock";
    Config::SCRAPER_API_BASE_URL = cover_service_base;
    use_cover_account();
}

// Waits until the job has ended, completed or failed, and its worker, which clears its folder
// after writing the final state, has finished too.
inline bool ends(const std::shared_ptr<GameDownloadJob>& job) {
    return eventually([&] {
        const DownloadState state = job->status->state.load();
        return (state == DownloadState::completed || state == DownloadState::error) &&
               !job->is_worker_running();
    });
}

}  // namespace test_support
