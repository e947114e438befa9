// Start-up order and exit statuses; the interrupt signal stops the frame loop cleanly.
#include "app/entry.h"

#include <csignal>
#include <iostream>
#include <memory>

#include "app/game_downloader_app.h"
#include "base/allocator_tuning.h"
#include "base/config.h"
#include "base/env_file.h"
#include "base/logger.h"

namespace {

// Takes the program from its first call to its exit status: allocator, configuration and log
// first, then the signal handler, the environment file and the application's run. The handler and
// the main path share this flag, which tells an interrupted run from an ordinary end.
std::atomic<bool> interrupted{false};

void on_interrupt(int) {
    interrupted.store(true);
    GameDownloaderApp::request_stop();
}

void load_development_environment() {
#ifndef TILVANE_PACKAGED_RELEASE
    if (auto file = find_env_file(Config::BASE_DIR)) load_env_file(*file);
    logger().info("Environment variables have been loaded successfully from .env file");
#endif
}

}  // namespace

int run_tilvane(int argc, char** argv) {
    tune_allocator();
    try {
        Config::load(argc > 0 ? argv[0] : "");
        setup_logger();
    } catch (const std::exception& e) {
        // The log may not be set up yet here, so the message goes to standard error.
        std::cerr << e.what() << std::endl;
        return 1;
    }

    std::signal(SIGINT, on_interrupt);
    try {
        load_development_environment();
        auto app = std::make_unique<GameDownloaderApp>();
        app->run();
    } catch (const std::exception& e) {
        logger().error(std::string("Application failed to start: ") + e.what(), true);
    }
    if (interrupted.load()) logger().info("Application terminated by user");
    return 0;
}
