// Download orchestration from the user's side: choosing a game and its size check, the three
// confirmations, the registry of downloads, the queue of four, pause, resume and cancel.
#include <algorithm>
#include <stdexcept>
#include <thread>

#include "app/game_downloader_app.h"
#include "utils/alert_manager.h"
#include "utils/config.h"
#include "utils/download_manager.h"
#include "utils/logger.h"
#include "utils/theme.h"

// Each choice gets its own job, SizeCheck and worker thread, while the members point only at the
// latest choice. The selection index is checked against the page first, so an empty list or an
// index out of range does nothing.
void GameDownloaderApp::_handle_game_selection() {
    const GamesPage& page = _get_current_games_list();
    const int selected = nav_state_.selected_game;
    if (page.games.empty() || selected < 0 || selected >= static_cast<int>(page.games.size()))
        return;
    // A copy, because the size field is overwritten below and again by _apply_size_check(), and
    // the page is const here.
    GameRecord game = page.games[static_cast<std::size_t>(selected)];
    if (downloads_.contains(text_of(game, "name"))) {
        game_to_download_ = std::move(game);
        // Without a check _apply_size_check() returns early, so a worker still running for an
        // earlier choice cannot put its size on this game.
        size_check_.reset();
        alert_manager_->show_alert(
            "Download in Progress",
            std::vector<ColoredLine>{
                {"This game is already being downloaded.", Theme::TEXT_SECONDARY}});
        return;
    }
    auto job = download_backend_->create_job(game);
    job->get_game_size_async();
    game["size"] = std::int64_t{0};
    game_to_download_ = std::move(game);
    download_manager_ = job;
    size_check_ = std::make_shared<SizeCheck>();
    _show_confirmation("download");

    // The worker holds this choice's job and result itself, so a later choice never changes what
    // it works on; the backend outlives it because cleanup joins every size worker.
    auto worker = std::make_unique<SizeWorker>();
    worker->thread = std::thread([job, check = size_check_, backend = download_backend_.get(),
                                  timeout = size_wait_seconds, finished = worker->finished] {
        update_size(job, check, *backend, timeout);
        // Set as the worker's last act, so the join in _reap_size_workers() hardly has to wait.
        finished->store(true);
    });
    size_workers_.push_back(std::move(worker));
}

// Runs on a size worker's thread. Results leave only through the fields of `check`, which the main
// thread picks up in _apply_size_check().
void GameDownloaderApp::update_size(std::shared_ptr<DownloadJob> job,
                                    std::shared_ptr<SizeCheck> check, DownloadBackend& backend,
                                    double timeout_seconds) {
    try {
        if (job->wait_for_size(timeout_seconds)) {
            const std::int64_t size = job->status->total_size.load();
            const std::int64_t free = backend.disk_space().second;
            // The shortage is stored before the size, so a reader that has seen the size also
            // finds the shortage. With 3000 bytes free, a size of 5000 stores 3000 here; a size of
            // exactly 3000 stores nothing, as it still fits.
            if (size > free) check->short_of_space_free.store(free);
            check->size.store(size);
            return;
        }
    } catch (const std::exception& e) {
        logger().error(std::string("Error checking game size: ") + e.what(), true);
    }
    // Reached both after a timeout and after an exception; -1 tells a failed check from a size of
    // 0.
    check->size.store(-1);
    logger().warning("Failed to get game size or timed out");
}

// What the current choice's size worker found becomes visible here, on the main thread.
void GameDownloaderApp::_apply_size_check() {
    if (!size_check_ || !game_to_download_) return;
    const std::int64_t size = size_check_->size.load();
    (*game_to_download_)["size"] = size;
    const std::int64_t free = size_check_->short_of_space_free.load();
    // A negative value means that no shortage was recorded. This runs on each update, so
    // alert_shown keeps the alert to one per check.
    if (free < 0 || size_check_->alert_shown) return;
    size_check_->alert_shown = true;
    // Only a download question is closed; a cancel question that is open by now stays.
    if (view_state_.confirmation_type == "download") view_state_.showing_confirmation = false;
    alert_manager_->show_alert(
        "Insufficient Disk Space",
        std::vector<ColoredLine>{
            {"Game Size: " + DownloadManager::format_size(size), Theme::TEXT_SECONDARY},
            {"Free Space: " + DownloadManager::format_size(free), Theme::ERROR},
            {"Please free up some disk space and try again.", Theme::TEXT_SECONDARY}});
}

// Joins only workers that have reported themselves finished, so the main thread is not held up by
// a slow size check. The join has to come before the erase, since destroying a joinable
// std::thread ends the program.
void GameDownloaderApp::_reap_size_workers() {
    std::erase_if(size_workers_, [](const std::unique_ptr<SizeWorker>& worker) {
        if (!worker->finished->load()) return false;
        worker->thread.join();
        return true;
    });
}

// Unlike _reap_size_workers(), this blocks until each worker returns, which can take as long as
// its size timeout.
void GameDownloaderApp::_join_size_workers() {
    for (auto& worker : size_workers_) {
        if (worker->thread.joinable()) worker->thread.join();
    }
    size_workers_.clear();
}

void GameDownloaderApp::_show_confirmation(const std::string& type) {
    view_state_.showing_confirmation = true;
    view_state_.confirmation_type = type;
    // The answer starts at "no", so OK pressed without moving the choice only closes the question.
    view_state_.confirmation_selected = false;
}

void GameDownloaderApp::_reset_confirmation_state() {
    view_state_.showing_confirmation = false;
    view_state_.confirmation_type.reset();
    view_state_.confirmation_selected = false;
}

void GameDownloaderApp::_handle_confirmation_ok() {
    if (view_state_.confirmation_selected) {
        if (view_state_.confirmation_type == "download") {
            _start_download();
        } else if (view_state_.confirmation_type == "cancel") {
            _cancel_selected_download();
        }
    }
    // Comes last because it clears the type and the answer that the branches above read.
    _reset_confirmation_state();
}

void GameDownloaderApp::_start_download() {
    // Checked before anything is registered, so a throw leaves the registry as it was.
    if (!game_to_download_ || text_of(*game_to_download_, "game_url").empty() ||
        !download_manager_) {
        throw std::runtime_error("Invalid game data for download");
    }
    const std::string name = text_of(*game_to_download_, "name");
    download_manager_->add_manager();
    // Listed whether or not it starts now: a job over the limit stays in the registry, where
    // _update_downloads() finds it once a place is free. The name is the key that
    // _handle_game_selection() looks up to refuse a second download.
    downloads_.set(name, DownloadEntry{download_manager_, *game_to_download_});
    if (download_backend_->active_download_count() >= Config::MAX_CONCURRENT_DOWNLOADS) {
        logger().info("Added game to download queue: " + name);
    } else {
        download_manager_->start_download();
        logger().info("Started download for game: " + name);
    }
}

void GameDownloaderApp::_cancel_selected_download() {
    if (!selected_download_) return;
    const DownloadEntry* entry = downloads_.find(*selected_download_);
    if (!entry) return;
    // Held here so the job outlives its cancel even once the registry lets go of it.
    std::shared_ptr<DownloadJob> job = entry->manager;
    job->cancel();
    // `entry` belongs to the registry and must not be used after this.
    downloads_.erase(*selected_download_);
    if (downloads_.empty()) {
        selected_download_.reset();
        scroll_offset_ = 0;
    } else {
        // The selection moves to the first entry left, so it does not go on naming the erased one.
        selected_download_ = downloads_[0].first;
    }
}

void GameDownloaderApp::_handle_pause_resume() {
    if (downloads_.empty() || !selected_download_) return;
    const DownloadEntry* entry = downloads_.find(*selected_download_);
    // The selected name may no longer be listed, in which case nothing happens.
    if (!entry || !entry->manager) return;
    if (entry->manager->status->is_paused.load()) {
        entry->manager->resume();
    } else {
        entry->manager->pause();
    }
}

void GameDownloaderApp::_update_downloads() {
    // Reaping first loses no result: size_check_ shares ownership of the current check, so it
    // outlives its worker.
    _reap_size_workers();
    _apply_size_check();
    try {
        int active = download_backend_ ? download_backend_->active_download_count() : 0;
        // Names are collected and erased after the loop, so the registry does not change while it
        // is being walked.
        std::vector<std::string> completed;
        std::vector<std::pair<std::string, std::shared_ptr<DownloadJob>>> queued;
        for (const auto& [name, entry] : downloads_) {
            if (!entry.manager) continue;
            const DownloadState state = entry.manager->status->state.load();
            if (state == DownloadState::completed) completed.push_back(name);
            if (state == DownloadState::queued) queued.emplace_back(name, entry.manager);
        }
        // Stable, so jobs with equal positions keep their order in the registry.
        std::stable_sort(queued.begin(), queued.end(), [](const auto& a, const auto& b) {
            return a.second->status->queue_position.load() <
                   b.second->status->queue_position.load();
        });
        // Closes the gaps left by jobs that have gone: positions 2, 5 and 7 become 1, 2 and 3.
        for (std::size_t i = 0; i < queued.size(); ++i)
            queued[i].second->status->queue_position.store(static_cast<int>(i) + 1);
        for (const auto& [name, job] : queued) {
            if (active >= Config::MAX_CONCURRENT_DOWNLOADS) break;
            // Read again, as the state may have changed since the list was collected.
            if (job->status->state.load() != DownloadState::queued) continue;
            job->start_download();
            // The backend was asked only once, so starts are counted here. With a limit of four
            // and three active, one queued job starts and the rest wait for a later update.
            ++active;
            logger().info("Starting queued download: " + name);
        }
        for (const auto& name : completed) {
            if (frontend_reload_) frontend_reload_->game_installed();
            downloads_.erase(name);
            if (selected_download_ == name) {
                if (downloads_.empty()) {
                    selected_download_.reset();
                    scroll_offset_ = 0;
                } else {
                    selected_download_ = downloads_[0].first;
                }
            }
        }
        // `active` includes the jobs just started above.
        if (frontend_reload_) frontend_reload_->update(active);
    } catch (const std::exception& e) {
        logger().error(std::string("Error updating downloads: ") + e.what(), true);
    }
}

void GameDownloaderApp::_cancel_all_downloads() {
    for (const auto& [name, entry] : downloads_) {
        if (!entry.manager) continue;
        // Caught per job, so one failing cancel does not keep the remaining jobs from being
        // cancelled. The entries themselves stay listed.
        try {
            entry.manager->cancel();
        } catch (const std::exception& e) {
            logger().warning(std::string("Failed to cancel download: ") + e.what());
        }
    }
}
