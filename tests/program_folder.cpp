/*
 * Points the program's global configuration and environment at one temporary folder, so that code
 * under test finds its usual layout there. The constructor loads the shipped settings, overrides
 * the paths, then creates the files and links. Config is shared by the whole process and is not
 * put back here, unlike the environment variables.
 */
#include "program_folder.h"

#include <cstdlib>

#include "base/config.h"
#include "base/logger.h"
#include "net/local_http_server.h"

namespace fs = std::filesystem;

namespace test_support {

ProgramFolder::ProgramFolder(const Options& options) {
    // Loading comes first, so that the assignments below replace the shipped paths.
    load_build_config();
    Config::BASE_DIR = dir_ / "app";
    Config::DOWNLOAD_DIR = Config::BASE_DIR / "downloads";
    Config::STATE_DIR = Config::BASE_DIR / "state";
    Config::IMAGES_CACHE_DIR = dir_ / "cache";
    Config::DEFAULT_IMAGE_PATH = dir_ / "default.png";
    fs::create_directories(Config::BASE_DIR);
    write_file(Config::DEFAULT_IMAGE_PATH,
               options.default_picture.empty() ? make_png(1, 2, 3) : options.default_picture);
    fs::create_directories(tools());
    for (const std::string& tool : options.tools)
        fs::create_symlink(fs::path("/usr/bin") / tool, tools() / tool);
    // The ScopedEnv members saved the old values before this body began.
    setenv("EXECUTABLES_DIR", tools().c_str(), 1);
    setenv("ROMS_DIR", roms().c_str(), 1);
    setenv("IMGS_DIR", (dir_ / options.covers).c_str(), 1);
    setup_logger(log_file());
}

void use_cover_account(const CoverServiceUser& user) {
    Config::SCRAPER_API_MEDIA_TYPE = "box-2D";
    Config::SCRAPER_API_SOFTNAME = "Tilvane";
    Config::SCRAPER_ENCODED_API_USERNAME = "MRDWY43ENVDHKWSXKJWGI3DHHU======";
    Config::SCRAPER_ENCODED_API_PASSWORD = "K5XEG45ZT9JSWSNGEO4TIX9TDNBIRJJ7";
    Config::SCRAPER_API_USERSSID = user.name;
    Config::SCRAPER_API_SSPASS = user.password;
}

}  // namespace test_support
