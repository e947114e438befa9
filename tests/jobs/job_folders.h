// What the download job tests put around a job.
#pragma once

#include <string>

#include "base/config.h"
#include "net/local_http_server.h"
#include "program_folder.h"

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

}  // namespace test_support
