/*
 * Takes a chosen game through its size check and question into the download list, where its job is
 * started or queued. Each frame, update() acts on what the size workers found, fills free slots
 * from the queue and turns completed jobs into remembered installs. A size worker touches only its
 * job, its SizeCheck and the backend, never the list. Listed jobs are mirrored as rows in the
 * state store, from which restore_jobs() brings unfinished ones back; it needs store and backend
 * set first. shut_down() joins the workers while the backend still exists.
 */
#include "app/download_coordinator.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "app/navigation_rules.h"
#include "base/config.h"
#include "base/logger.h"
#include "jobs/game_download_job.h"
#include "jobs/space_reservation.h"
#include "ui/alert_manager.h"
#include "ui/theme.h"

namespace {

// An entry without a job does not count as failed, so choose() treats it as a download under way.
bool has_failed(const DownloadEntry& entry) {
    return entry.job && entry.job->status->state.load() == DownloadState::error;
}

}  // namespace

DownloadCoordinator::DownloadCoordinator(ViewState& view, AlertManager* alerts, Clock& clock)
    : view_(view), alerts_(alerts), clock_(clock) {}

// A thread still joinable when it is destroyed ends the program, so the workers are joined even if
// shut_down() was never called.
DownloadCoordinator::~DownloadCoordinator() {
    join_size_workers();
}

// Opens the download question at once and leaves the size to a worker thread, so the frame never
// waits for it. A game already listed and not failed only gets an alert, and dropping the size
// check there keeps an earlier choice's result from being shown for this one.
void DownloadCoordinator::choose(const GameRecord& chosen) {
    if (!backend_) return;
    // A download that failed may be chosen again: "Yes" then replaces its entry.
    const DownloadEntry* listed = downloads_.find(chosen.name);
    // Starts at 0 for each choice; _apply_size_check() puts in the bytes found, or -1 after a
    // failed check.
    game_size_ = 0;
    if (listed && !has_failed(*listed)) {
        game_to_download_ = chosen;
        size_check_.reset();
        if (alerts_)
            alerts_->show_alert("Download in Progress",
                                std::vector<ColoredLine>{{"This game is already being downloaded.",
                                                          Theme::TEXT_SECONDARY}});
        return;
    }
    auto job = backend_->create_job(chosen);
    job->get_game_size_async();
    game_to_download_ = chosen;
    confirming_job_ = job;
    size_check_ = std::make_shared<SizeCheck>();
    // Comes after game_to_download_ is set, because ask() looks that game up among the installed
    // ones.
    ask(Question::download);

    // The worker holds this choice's job and result itself, so a later choice never changes what
    // it works on; the backend outlives it because cleanup joins every size worker.
    auto worker = std::make_unique<SizeWorker>();
    worker->job = job;
    worker->check = size_check_;
    // The finished flag is stored last, so when _reap_size_workers() sees it, joining the thread
    // costs next to no time.
    worker->thread = std::thread([job, check = size_check_, backend = backend_.get(),
                                  timeout = size_wait_seconds, finished = worker->finished] {
        update_size(job, check, *backend, timeout);
        finished->store(true);
    });
    size_workers_.push_back(std::move(worker));
}

// Runs on the worker's thread. It ends with found() holding the size and the free space, or, after
// a timeout or an exception, with a size of -1.
void DownloadCoordinator::update_size(std::shared_ptr<DownloadJob> job,
                                      std::shared_ptr<SizeCheck> check, DownloadBackend& backend,
                                      double timeout_seconds) {
    try {
        if (job->wait_for_size(timeout_seconds)) {
            // A download confirmed before the size was known has written part of the game
            // already, and only the rest must still fit.
            check->found(job->status->total_size.load(), job->status->current_size.load(),
                         backend.disk_space().second);
            return;
        }
    } catch (const std::exception& e) {
        logger().error(std::string("Error checking game size: ") + e.what(), true);
    }
    check->size.store(-1);
    logger().warning("Failed to get game size or timed out");
}

// The size the current choice's worker found shows in its question from the next frame on.
void DownloadCoordinator::_apply_size_check() {
    if (!size_check_ || !game_to_download_) return;
    const std::int64_t found = size_check_->size.load();
    // Past this line the size is new, so the free space is read again only when the size changes
    // and not in every frame.
    if (found == game_size_) return;
    game_size_ = found;
    question_space_ = disk_space();
}

// Takes only workers that have finished and leaves the others for a later frame, so it does not
// wait for a lookup. Joining each thread before reading its check makes sure that all it wrote is
// there.
void DownloadCoordinator::_reap_size_workers() {
    std::vector<std::unique_ptr<SizeWorker>> finished;
    for (auto it = size_workers_.begin(); it != size_workers_.end();) {
        if ((*it)->finished->load()) {
            finished.push_back(std::move(*it));
            it = size_workers_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& worker : finished) {
        if (worker->thread.joinable()) worker->thread.join();
        // A failed check puts the job on the list of sizes still to learn. That list holds weak
        // pointers, so it does not keep a job alive that was never confirmed.
        if (worker->check->size.load() < 0) sizes_to_learn_.push_back(worker->job);
        _handle_game_size(worker->job, *worker->check);
    }
    _check_sizes_learned_late();
}

// A game whose size check failed may still be confirmed; its transfer then learns the size from
// the answer, and that size must fit as well as one known before.
void DownloadCoordinator::_check_sizes_learned_late() {
    // Returning true drops the job from the list: it is gone, it is past its transfer, or its size
    // has now been checked. It stays while it is unconfirmed or its size is still unknown.
    std::erase_if(sizes_to_learn_, [this](const std::weak_ptr<DownloadJob>& waiting) {
        const std::shared_ptr<DownloadJob> job = waiting.lock();
        if (!job) return true;
        if (!_download_name_of(job)) return false;  // not confirmed (yet)
        const DownloadState state = job->status->state.load();
        if (state != DownloadState::queued && state != DownloadState::downloading) return true;
        const std::int64_t size = job->status->total_size.load();
        if (size <= 0) return false;
        SizeCheck check;
        check.found(size, job->status->current_size.load(), disk_space().second);
        _handle_game_size(job, check);
        return true;
    });
}

void DownloadCoordinator::join_size_workers() {
    // Joined only: what they found is acted on by the next update, as for any finished worker.
    for (auto& worker : size_workers_) {
        // A thread joined before is no longer joinable, so a second call and the next reaping skip
        // it.
        if (worker->thread.joinable()) worker->thread.join();
    }
}

// Tells the player when a found size does not fit, and cancels the download if it was already
// confirmed. A short_of_space_free of 0 or more means that the game alone is too large; a negative
// one leads on to weighing it against the other downloads.
void DownloadCoordinator::_handle_game_size(const std::shared_ptr<DownloadJob>& job,
                                            const SizeCheck& check) {
    std::int64_t free = check.short_of_space_free.load();
    std::int64_t reserved = 0;
    if (free < 0) {
        // It fits the free space alone; it must also leave what the confirmed ones still need.
        free = check.free_space.load();
        if (free < 0) return;
        reserved = space_reserved(downloads_, job.get());
        // Only the part not yet written counts. A game of 900 MB with 100 MB written needs 800 MB:
        // with 1000 MB free and 300 MB reserved by others just 700 MB are left, so it is refused;
        // with 200 MB reserved it fits exactly and passes.
        const std::int64_t needed = check.size.load() - job->status->current_size.load();
        if (reserved <= 0 || needed <= free - reserved) return;
    }
    std::vector<ColoredLine> lines{
        {"Game Size: " + GameDownloadJob::format_size(check.size.load()), Theme::TEXT_SECONDARY},
        {"Free Space: " + GameDownloadJob::format_size(free), Theme::ERROR}};
    if (reserved > 0) {
        lines.push_back({"Downloads on their way need: " + GameDownloadJob::format_size(reserved),
                         Theme::WARNING});
    }
    lines.push_back({"Please free up some disk space and try again.", Theme::TEXT_SECONDARY});
    if (const std::optional<std::string> name = _download_name_of(job)) {
        // Answered "Yes" before the size was known: left running, the download would fill the
        // card that the front end and the games' saves live on.
        if (_cancel_download_too_large(*name, job, reserved > 0))
            lines.push_back({"The download has been cancelled.", Theme::TEXT_SECONDARY});
    } else if (job != confirming_job_) {
        return;  // an earlier choice that was never confirmed
    } else if (view_.confirmation_type == Question::download) {
        // The alert takes the place of the download question; a cancel question opened in the
        // meantime stays.
        view_.showing_confirmation = false;
    }
    if (alerts_) alerts_->show_alert("Insufficient Disk Space", lines);
}

// Compares the job and not the game's name, so a newer job listed under the same name does not
// match. An empty result means the job was not confirmed or has left the list.
std::optional<std::string> DownloadCoordinator::_download_name_of(
    const std::shared_ptr<DownloadJob>& job) const {
    for (const auto& [name, entry] : downloads_) {
        if (entry.job == job) return name;
    }
    return std::nullopt;
}

// The state is read again because the job may have moved on since its size was found. A job past
// its transfer is left alone and gives false; true means it was cancelled and taken off the list.
bool DownloadCoordinator::_cancel_download_too_large(const std::string& name,
                                                     const std::shared_ptr<DownloadJob>& job,
                                                     bool for_others) {
    const DownloadState state = job->status->state.load();
    if (state != DownloadState::queued && state != DownloadState::downloading) return false;
    job->cancel();
    logger().info("Download of " + name +
                  (for_others ? " cancelled: the downloads on their way need the free disk space"
                              : " cancelled: the game is larger than the free disk space"));
    _remove_download(name);
    return true;
}

// The name must not refer into the list's own entry, as the erase would end it before the later
// lines use it. The selection moves only if it stood on the removed entry.
void DownloadCoordinator::_remove_download(const std::string& name) {
    downloads_.erase(name);
    _forget_job(name);
    if (selected_download_ == name) _select_first_left();
}

void DownloadCoordinator::_select_first_left() {
    select_first();
    if (downloads_.empty()) scroll_offset_ = 0;
}

// Name and job must both match: a failed download may have been replaced by a new one under the
// same name, and the question about the old job must not reach the new one.
const DownloadEntry* DownloadCoordinator::_cancel_question_entry() const {
    if (!cancel_question_) return nullptr;
    const DownloadEntry* entry = downloads_.find(cancel_question_->name);
    return entry && entry->job == cancel_question_->job ? entry : nullptr;
}

// Called after update() has removed entries, so a cancel question about a download that just
// finished closes by itself.
void DownloadCoordinator::_close_cancel_question_if_gone() {
    if (!view_.showing_confirmation || view_.confirmation_type != Question::cancel) return;
    if (!_cancel_question_entry()) close_question();
}

// Without a store, or after a read error, the game counts as not installed, and the question still
// opens.
bool DownloadCoordinator::_installed_before(const GameRecord& game) const {
    if (!state_store_) return false;
    try {
        return state_store_->is_installed(game.id);
    } catch (const std::exception& e) {
        logger().error(std::string("Error reading installed games: ") + e.what());
        return false;
    }
}

// Must run while the entry is still listed, because the game and its installed files are read from
// it. A failed write is only logged. With tell set to false, on_installed is not called.
void DownloadCoordinator::_remember_install(const std::string& name, bool tell) {
    const DownloadEntry* entry = downloads_.find(name);
    if (!entry || !entry->job) return;
    try {
        if (state_store_)
            state_store_->record_install(entry->game, entry->job->status->installed_files());
    } catch (const std::exception& e) {
        logger().error("Error remembering the install of " + name + ": " + e.what());
    }
    if (tell && on_installed) on_installed(entry->game);
}

void DownloadCoordinator::ask(Question type) {
    // The cancel question is about the entry selected now, whatever is selected by the answer.
    cancel_question_.reset();
    if (type == Question::cancel && selected_download_) {
        if (const DownloadEntry* entry = downloads_.find(*selected_download_))
            cancel_question_ = CancelQuestion{*selected_download_, entry->job};
    }
    if (type == Question::download) {
        // Both are taken when the question opens; the space is read once more when the size
        // becomes known.
        question_space_ = disk_space();
        question_game_installed_ = game_to_download_ && _installed_before(*game_to_download_);
    }
    view_.showing_confirmation = true;
    view_.confirmation_type = type;
    // "No" is the answer selected at first, so confirming without moving the selection starts and
    // cancels nothing.
    view_.confirmation_selected = false;
}

void DownloadCoordinator::close_question() {
    view_.showing_confirmation = false;
    view_.confirmation_type.reset();
    view_.confirmation_selected = false;
    cancel_question_.reset();
}

void DownloadCoordinator::answer() {
    if (view_.confirmation_selected) {
        if (view_.confirmation_type == Question::download) {
            _start_download();
        } else if (view_.confirmation_type == Question::cancel) {
            _cancel_asked_download();
        }
    }
    // Closes the question last, because _cancel_asked_download() still needs cancel_question_,
    // which closing resets.
    close_question();
}

// Lists the confirmed job under the game's name and starts it if a slot is free, or else queues
// it. Without a chosen game, a download address or a job it throws before the list is touched.
void DownloadCoordinator::_start_download() {
    if (!game_to_download_ || game_to_download_->game_url.empty() || !confirming_job_) {
        throw std::runtime_error("Invalid game data for download");
    }
    const std::string name = game_to_download_->name;
    // Only a failed download of the same game can be listed here; the new one takes its place.
    if (const DownloadEntry* previous = downloads_.find(name);
        previous && previous->job && previous->job != confirming_job_) {
        const std::shared_ptr<DownloadJob> failed = previous->job;
        failed->cancel();
    }
    // Behind every job already waiting, whatever numbers they carry now.
    int last_in_queue = 0;
    for (const auto& [listed, entry] : downloads_) {
        if (entry.job && entry.job->status->state.load() == DownloadState::queued)
            last_in_queue = std::max(last_in_queue, entry.job->status->queue_position.load());
    }
    downloads_.set(name, DownloadEntry{confirming_job_, *game_to_download_});
    if (active_count() >= Config::MAX_CONCURRENT_DOWNLOADS) {
        // If the waiting jobs carry the numbers 1 and 3, the new one gets 4; update() later closes
        // the gap.
        confirming_job_->status->queue_position.store(last_in_queue + 1);
        logger().info("Added game to download queue: " + name);
    } else {
        confirming_job_->start_download();
        logger().info("Started download for game: " + name);
    }
    // Written at once and not left to the next _record_jobs(), so the download is remembered even
    // if the program ends before then.
    if (const DownloadEntry* entry = downloads_.find(name)) _write_job_row(_job_row(name, *entry));
}

void DownloadCoordinator::_cancel_asked_download() {
    // The entry the question was opened for; gone from the list, it has nothing left to cancel.
    if (!_cancel_question_entry()) return;
    const CancelQuestion question = *cancel_question_;
    // Held here so the job outlives its cancel even once the registry lets go of it.
    question.job->cancel();
    downloads_.erase(question.name);
    _forget_job(question.name);
    _select_first_left();
}

void DownloadCoordinator::toggle_pause() {
    if (!selected_download_) return;
    const DownloadEntry* entry = downloads_.find(*selected_download_);
    if (!entry || !entry->job) return;
    if (entry->job->status->is_paused.load()) {
        entry->job->resume();
    } else {
        entry->job->pause();
    }
}

// A copy of the values the screen depends on. update() takes one before and one after its work and
// compares them to find out what to redraw.
DownloadCoordinator::Shown DownloadCoordinator::_shown() const {
    return {view_, game_size_, downloads_.keys(), selected_download_, scroll_offset_};
}

// Keeps the figures last shown for each download and marks its entry for redrawing only when they
// differ. When same_but_numbers() holds, the change waits until FIGURES_PACE_MS has passed since
// the last reading; any other change is shown at once.
void DownloadCoordinator::_read_figures() {
    std::erase_if(shown_figures_,
                  [&](const auto& shown) { return !downloads_.contains(shown.first); });
    const std::uint32_t now = clock_.ticks_ms();
    int index = 0;
    for (const auto& [name, entry] : downloads_) {
        // Counted before entries without a job are skipped, so the index stays the entry's place
        // in the list.
        const int at = index++;
        if (!entry.job) continue;
        DownloadFigures figures = entry.job->status->figures();
        auto shown = shown_figures_.find(name);
        if (shown == shown_figures_.end()) {
            shown_figures_.emplace(name, ShownFigures{std::move(figures), now});
            screen_->download_entry(at);
            continue;
        }
        ShownFigures& last = shown->second;
        if (figures == last.figures) continue;
        if (figures.same_but_numbers(last.figures) && now - last.read_at < FIGURES_PACE_MS)
            continue;
        last = ShownFigures{std::move(figures), now};
        screen_->download_entry(at);
    }
}

// Null until _read_figures() has read the download once. The pointer ends when the download's
// figures are dropped, so it should not be kept across frames.
const DownloadFigures* DownloadCoordinator::shown_figures(const std::string& name) const {
    auto shown = shown_figures_.find(name);
    return shown == shown_figures_.end() ? nullptr : &shown->second.figures;
}

// The order matters: size results come first, as they can cancel a download and free its slot
// before the queue is served, and rows, front end and figures come last, so they see the final
// list. An error is logged and the comparison for redrawing still takes place.
void DownloadCoordinator::update() {
    const Shown before = _shown();
    try {
        _reap_size_workers();
        _apply_size_check();
        int active = active_count();
        // Names and jobs are gathered first and acted on after the loop, because removing an entry
        // changes the list being walked.
        std::vector<std::string> completed;
        std::vector<std::pair<std::string, std::shared_ptr<DownloadJob>>> queued;
        for (const auto& [name, entry] : downloads_) {
            if (!entry.job) continue;
            const DownloadState state = entry.job->status->state.load();
            if (state == DownloadState::completed) completed.push_back(name);
            if (state == DownloadState::queued) queued.emplace_back(name, entry.job);
        }
        // Sorts by queue number and then renumbers from 1 without gaps. The stable sort keeps the
        // list's order between equal numbers, so 2, 5, 5 become 1, 2, 3.
        std::stable_sort(queued.begin(), queued.end(), [](const auto& a, const auto& b) {
            return a.second->status->queue_position.load() <
                   b.second->status->queue_position.load();
        });
        for (std::size_t i = 0; i < queued.size(); ++i)
            queued[i].second->status->queue_position.store(static_cast<int>(i) + 1);
        for (const auto& [name, job] : queued) {
            if (active >= Config::MAX_CONCURRENT_DOWNLOADS) break;
            // The state may have changed since the job was gathered, so it is read again before
            // the start.
            if (job->status->state.load() != DownloadState::queued) continue;
            job->start_download();
            // Counts the jobs started in this loop towards the limit: with a limit of 4 and 3
            // active, one queued job starts and the next one waits.
            ++active;
            logger().info("Starting queued download: " + name);
        }
        for (const auto& name : completed) {
            _remember_install(name);
            if (frontend_reload_) frontend_reload_->game_installed();
            _remove_download(name);
        }
        _close_cancel_question_if_gone();
        _record_jobs();
        if (frontend_reload_) frontend_reload_->update(active);
        _read_figures();
    } catch (const std::exception& e) {
        logger().error(std::string("Error updating downloads: ") + e.what(), true);
    }
    const Shown now = _shown();
    if (now == before) return;
    // The question's lines and whether it shows lie over the screen; the list lies under it.
    auto under = [](Shown shown) {
        shown.view = under_overlays(shown.view);
        shown.game_size = 0;
        return shown;
    };
    // Equal once the question and the game size are blanked out, the two snapshots differ only in
    // what lies on top, and the list below need not be drawn again.
    if (under(now) == under(before)) {
        screen_->overlay_changed();
    } else {
        screen_->everything();
    }
}

// Counted from the job states on each call, since jobs change state on their own and a stored
// number would fall behind.
int DownloadCoordinator::active_count() const {
    return static_cast<int>(
        std::count_if(downloads_.begin(), downloads_.end(), [](const auto& item) {
            return item.second.job && is_active(item.second.job->status->state.load());
        }));
}

void DownloadCoordinator::_cancel_all_downloads() {
    std::vector<std::shared_ptr<DownloadJob>> jobs;
    for (const auto& [name, entry] : downloads_) {
        if (entry.job) jobs.push_back(entry.job);
    }
    if (backend_) backend_->cancel_jobs(jobs);
}

// "paused" is no state of the job itself but a downloading job with its pause flag set; a queued
// job with that flag is still written as queued. An entry without a job gives a row with just its
// name and game.
RememberedJob DownloadCoordinator::_job_row(const std::string& name,
                                            const DownloadEntry& entry) const {
    RememberedJob row;
    row.name = name;
    row.game = entry.game;
    if (!entry.job) return row;
    const DownloadStatus& status = *entry.job->status;
    const DownloadState state = status.state.load();
    row.state = state == DownloadState::downloading && status.is_paused.load()
                    ? "paused"
                    : std::string(download_state_text(state));
    row.bytes = status.current_size.load();
    row.total = status.total_size.load();
    row.validator = status.resume_validator.get();
    return row;
}

void DownloadCoordinator::_write_job_row(RememberedJob row) {
    if (!state_store_) return;
    // Copied because the row is moved from in the statement that uses the name as its key.
    const std::string name = row.name;
    try {
        state_store_->remember_job(row);
        // Reached only when the store took the row, so after a failed write of a new download
        // _record_jobs() tries again.
        job_rows_[name] = WrittenRow{std::move(row), clock_.ticks_ms()};
    } catch (const std::exception& e) {
        logger().error("Error remembering the download of " + name + ": " + e.what());
    }
}

void DownloadCoordinator::_forget_job(const std::string& name) {
    if (!state_store_) return;
    job_rows_.erase(name);
    try {
        state_store_->forget_job(name);
    } catch (const std::exception& e) {
        logger().error("Error forgetting the download of " + name + ": " + e.what());
    }
}

// Brings the store in line with the list: rows of names no longer listed are forgotten, a download
// without a row gets one at once, and the others are written when their pace has passed and their
// figures differ.
void DownloadCoordinator::_record_jobs() {
    if (!state_store_) return;
    // The names are copied out first, since _forget_job() erases from job_rows_, which would end
    // the iterator and the key it is given.
    std::vector<std::string> gone;
    for (const auto& [name, written] : job_rows_) {
        if (!downloads_.contains(name)) gone.push_back(name);
    }
    for (const std::string& name : gone) _forget_job(name);
    const std::uint32_t now = clock_.ticks_ms();
    for (const auto& [name, entry] : downloads_) {
        auto written = job_rows_.find(name);
        // A row is looked at again only once its pace has passed, so that a frame builds none.
        if (written != job_rows_.end() && now - written->second.written_at < JOB_ROW_PACE_MS)
            continue;
        RememberedJob row = _job_row(name, entry);
        if (written != job_rows_.end() && written->second.row.same_figures(row)) {
            // An unchanged row counts as looked at, so the next comparison waits a full pace
            // again.
            written->second.written_at = now;
            continue;
        }
        _write_job_row(std::move(row));
    }
}

// Meant for start-up, before the first update(). Rows that are not unfinished, have no download
// address or whose name is already listed are forgotten. An error with one job is logged and costs
// only that job, and the next row is still tried.
void DownloadCoordinator::restore_jobs() {
    if (!state_store_ || !backend_) return;
    std::vector<RememberedJob> rows;
    try {
        rows = state_store_->remembered_jobs();
    } catch (const std::exception& e) {
        logger().error(std::string("Error reading the downloads of the last run: ") + e.what());
        return;
    }
    int queued = 0;
    for (const RememberedJob& row : rows) {
        const bool unfinished =
            row.state == "queued" || row.state == "downloading" || row.state == "paused";
        if (!unfinished || row.game.game_url.empty() || downloads_.contains(row.name)) {
            _forget_job(row.name);
            continue;
        }
        try {
            // Four at once, as for any download: the rest wait their turn in the queue.
            const bool start = active_count() < Config::MAX_CONCURRENT_DOWNLOADS;
            auto job = backend_->restore_job(row.game, row.bytes, row.total, row.validator, start);
            // Numbers the waiting jobs in the order of their rows: with six usable rows and a
            // limit of 4, the last two get 1 and 2.
            if (!start) job->status->queue_position.store(++queued);
            downloads_.set(row.name, DownloadEntry{job, row.game});
            logger().info("Restored download of " + row.name + (start ? ", paused" : ", queued") +
                          " at byte " + std::to_string(job->status->current_size.load()));
            // Written again from the job's own status, so the store holds what was really
            // restored.
            _write_job_row(_job_row(row.name, *downloads_.find(row.name)));
        } catch (const std::exception& e) {
            logger().error("Error restoring the download of " + row.name + ": " + e.what());
            _forget_job(row.name);
        }
    }
}

// Only transfers can go on in a later run; a job past its transfer is cancelled as at any exit.
void DownloadCoordinator::_keep_downloads_for_next_run() {
    std::vector<std::shared_ptr<DownloadJob>> kept, cancelled;
    std::vector<std::string> kept_names;
    for (const auto& [name, entry] : downloads_) {
        if (!entry.job) continue;
        const DownloadState state = entry.job->status->state.load();
        if (state == DownloadState::queued || state == DownloadState::downloading) {
            kept.push_back(entry.job);
            kept_names.push_back(name);
        } else {
            cancelled.push_back(entry.job);
            // Touches the store and job_rows_ but not the list, so the loop over the list stays
            // valid.
            _forget_job(name);
        }
    }
    if (backend_) {
        backend_->keep_jobs(kept);
        backend_->cancel_jobs(cancelled);
    }
    // The rows are built after keep_jobs(), so they carry the byte counts the jobs have once the
    // backend has dealt with them. Queued jobs are saved as paused too, a state restore_jobs()
    // accepts as unfinished.
    for (const std::string& name : kept_names) {
        RememberedJob row = _job_row(name, *downloads_.find(name));
        row.state = "paused";
        _write_job_row(std::move(row));
    }
}

// Works once. Finished installs are recorded first, while their entries are still there; then jobs
// are kept or cancelled, and only after that do the backend, the size workers and the front-end
// reload end, in this order.
void DownloadCoordinator::shut_down() {
    if (shut_down_) return;
    shut_down_ = true;
    // A game that finished since the last frame counts as installed too.
    for (const std::string& name : downloads_.keys()) {
        const DownloadEntry* entry = downloads_.find(name);
        if (!entry->job || entry->job->status->state.load() != DownloadState::completed) continue;
        _remember_install(name, false);
        if (frontend_reload_) frontend_reload_->game_installed();
    }
    if (Config::KEEP_ON_EXIT && state_store_) {
        _keep_downloads_for_next_run();
    } else {
        // With nothing to be kept, the rows go as well, so the next start does not bring the
        // cancelled downloads back.
        _cancel_all_downloads();
        for (const std::string& name : downloads_.keys()) _forget_job(name);
    }
    // Workers keep running past their job's cancel wait only when blocked; none may outlive the
    // log and curl, so every started worker and size check is waited for here. Aborted size
    // checks also end the size workers' waits, which are joined next.
    if (backend_) backend_->shut_down();
    join_size_workers();
    size_workers_.clear();
    if (frontend_reload_) {
        frontend_reload_->at_exit();
        frontend_reload_.reset();
    }
}

void DownloadCoordinator::select_first() {
    selected_download_ =
        downloads_.empty() ? std::nullopt : std::optional<std::string>(downloads_[0].first);
}

// Selection and scroll offset come out of one result and are set together, so that they always
// belong to the same move.
void DownloadCoordinator::move_selection(SDL_Keycode key) {
    const DownloadListSelection next = download_list_move(
        key, downloads_.keys(), {selected_download_, scroll_offset_}, Config::VISIBLE_DOWNLOADS);
    selected_download_ = next.selected;
    scroll_offset_ = next.scroll_offset;
}

void DownloadCoordinator::select(std::optional<std::string> name, int scroll_offset) {
    selected_download_ = std::move(name);
    scroll_offset_ = scroll_offset;
}

// Also false when the selected name has since left the list.
bool DownloadCoordinator::selection_listed() const {
    return selected_download_ && downloads_.contains(*selected_download_);
}

std::optional<std::string> DownloadCoordinator::cancel_question_name() const {
    if (!cancel_question_) return std::nullopt;
    return cancel_question_->name;
}

// The second number is the free space that sizes are checked against. Without a backend both are
// 0.
std::pair<std::int64_t, std::int64_t> DownloadCoordinator::disk_space() const {
    return backend_ ? backend_->disk_space() : std::pair<std::int64_t, std::int64_t>{0, 0};
}
