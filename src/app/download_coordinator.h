// The downloads from the user's side: the game being confirmed and its size check, the questions
// of the confirmation dialog, the one registry of downloads, the queue of four, pause, resume and
// cancel, and the selection on the downloads screen. Main thread only; the size workers it starts
// touch only what they are handed.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/navigation_state.h"
#include "app/screen_invalidation.h"
#include "base/clock.h"
#include "catalog/records.h"
#include "install/frontend_reload.h"
#include "jobs/download_backend.h"
#include "jobs/download_registry.h"
#include "jobs/size_check.h"
#include "jobs/state_store.h"

class AlertManager;

class DownloadCoordinator {
  public:
    // Questions open and close through `view`, which the navigation shares.
    DownloadCoordinator(ViewState& view, AlertManager* alerts, Clock& clock = system_clock());
    ~DownloadCoordinator();
    DownloadCoordinator(const DownloadCoordinator&) = delete;
    DownloadCoordinator& operator=(const DownloadCoordinator&) = delete;

    // Where jobs come from, and who is told of installed games; either may be left out.
    void use_backend(std::unique_ptr<DownloadBackend> backend) { backend_ = std::move(backend); }
    void use_frontend_reload(std::unique_ptr<FrontendReload> reload) {
        frontend_reload_ = std::move(reload);
    }
    // Where completed installs are remembered, and asked whether a game is installed already;
    // also where the confirmed downloads are written down while they are listed.
    void use_state_store(StateStore* store) { state_store_ = store; }
    // At start, with the backend and the state store in place: the downloads an earlier run left
    // queued, downloading or paused are listed again, paused (past the fourth, queued, holding
    // paused once started), going on from their partial files once resumed; the rows of any
    // others are dropped.
    void restore_jobs();
    // Told of each game a job installed, after the store has it.
    std::function<void(const GameRecord&)> on_installed;
    double size_wait_seconds = 10.0;
    // Told what each update changed on the screen; nothing is told without one.
    void use_invalidation(ScreenInvalidation* screen) { screen_ = screen ? screen : &nothing_; }
    // A job's progress, size and speed show anew at most this often; a new state at once.
    static constexpr std::uint32_t FIGURES_PACE_MS = 500;
    // A listed job's row in the state store is written anew at most this often.
    static constexpr std::uint32_t JOB_ROW_PACE_MS = 1000;

    // A on a game: the download question with its size check, or the alert that the game is
    // already being downloaded.
    void choose(const GameRecord& game);
    // Opens the dialog with this question; the cancel question is about the entry selected now.
    void ask(Question type);
    void close_question();
    // OK on the dialog: "Yes" starts or cancels a download; the question closes either way.
    void answer();
    // START: pauses or resumes the selected entry.
    void toggle_pause();
    // On entering the downloads screen: the first entry is selected.
    void select_first();
    // Up and down on the downloads screen.
    void move_selection(SDL_Keycode key);
    // The selection and the first entry shown, as set from outside the keys (tests).
    void select(std::optional<std::string> name, int scroll_offset);
    // Whether the selection names a listed entry, which a cancel question could be about.
    bool selection_listed() const;

    // Once per frame before drawing: size results, the queue's numbers and starts, completed
    // entries leave, the front end hears of installs, the figures the screen shows are read.
    void update();
    // At exit: every job cancelled and its row dropped, or with Config::KEEP_ON_EXIT the queued
    // and downloading ones stopped with their files kept and their rows left "paused"; every
    // thread of the jobs and size checks waited for.
    void shut_down();
    // Waits for every size worker started so far.
    void join_size_workers();
    // Whether a job or size check is under way, whose news no event brings: update() finds it.
    bool busy() const { return !downloads_.empty() || !size_workers_.empty(); }

    const DownloadRegistry& entries() const { return downloads_; }
    const std::optional<std::string>& selected() const { return selected_download_; }
    int scroll_offset() const { return scroll_offset_; }
    // The game the download question is about, and its size as found so far: 0 while it is
    // being fetched, -1 when fetching it failed.
    const std::optional<GameRecord>& game_to_download() const { return game_to_download_; }
    std::int64_t game_size() const { return game_size_; }
    // The listed name the open cancel question is about.
    std::optional<std::string> cancel_question_name() const;
    // (total, free) bytes where downloads are written; (0, 0) without a backend.
    std::pair<std::int64_t, std::int64_t> disk_space() const;
    // The disk space the download question shows: read when it opens and when its size came.
    std::pair<std::int64_t, std::int64_t> question_disk_space() const { return question_space_; }
    // Whether the game of the download question was installed before and its files are there,
    // read when the question opens.
    bool question_game_installed() const { return question_game_installed_; }
    // What the screen shows of the listed job of that name, as update() last read it.
    const DownloadFigures* shown_figures(const std::string& name) const;
    // Entries whose job holds one of the places that run at once.
    int active_count() const;

    // Body of the size worker of one game choice; touches only what it is handed.
    static void update_size(std::shared_ptr<DownloadJob> job, std::shared_ptr<SizeCheck> check,
                            DownloadBackend& backend, double timeout_seconds);

  private:
    // Everything of the downloads a screen shows apart from a job's figures.
    struct Shown {
        ViewState view;
        std::int64_t game_size = 0;
        std::vector<std::string> names;
        std::optional<std::string> selected;
        int scroll_offset = 0;
        bool operator==(const Shown&) const = default;
    };
    Shown _shown() const;
    // Reads every listed job's figures; tells the screen of those that changed.
    void _read_figures();
    void _start_download();
    void _cancel_asked_download();
    // Shows the size the current choice's worker found.
    void _apply_size_check();
    // Joins the finished size workers and acts on what each found.
    void _reap_size_workers();
    void _check_sizes_learned_late();
    // A game larger than the free space, or than what the confirmed downloads leave of it: its
    // question closes, or its download, confirmed before the size was known, is cancelled; the
    // alert says which, and how much the others need.
    void _handle_game_size(const std::shared_ptr<DownloadJob>& job, const SizeCheck& check);
    std::optional<std::string> _download_name_of(const std::shared_ptr<DownloadJob>& job) const;
    // Cancels a listed download that has not finished its transfer; false when it had.
    // for_others: it fits the free space, but not beside what the confirmed downloads need.
    bool _cancel_download_too_large(const std::string& name,
                                    const std::shared_ptr<DownloadJob>& job, bool for_others);
    // Takes the entry off the list; a selection on it moves to the first entry left.
    void _remove_download(const std::string& name);
    // The first entry left is selected, or none, and an empty list starts at its top.
    void _select_first_left();
    // The entry the open cancel question is about, while it is still listed; else null.
    const DownloadEntry* _cancel_question_entry() const;
    void _close_cancel_question_if_gone();
    bool _installed_before(const GameRecord& game) const;
    // A completed entry's game and files into the state store, before the entry leaves.
    void _remember_install(const std::string& name, bool tell = true);
    void _cancel_all_downloads();
    void _keep_downloads_for_next_run();
    // The state store's rows of the listed jobs follow their figures, paced; rows of entries no
    // longer listed go.
    void _record_jobs();
    RememberedJob _job_row(const std::string& name, const DownloadEntry& entry) const;
    void _write_job_row(RememberedJob row);
    void _forget_job(const std::string& name);

    ViewState& view_;
    AlertManager* alerts_;
    Clock& clock_;
    NoInvalidation nothing_;
    ScreenInvalidation* screen_ = &nothing_;
    std::pair<std::int64_t, std::int64_t> question_space_{0, 0};
    bool question_game_installed_ = false;
    StateStore* state_store_ = nullptr;
    struct ShownFigures {
        DownloadFigures figures;
        std::uint32_t read_at = 0;
    };
    std::map<std::string, ShownFigures> shown_figures_;
    struct WrittenRow {
        RememberedJob row;
        std::uint32_t written_at = 0;  // last written, or last found unchanged
    };
    std::map<std::string, WrittenRow> job_rows_;  // as last written to the state store
    std::unique_ptr<DownloadBackend> backend_;
    std::unique_ptr<FrontendReload> frontend_reload_;

    DownloadRegistry downloads_;
    std::optional<std::string> selected_download_;
    int scroll_offset_ = 0;
    std::optional<GameRecord> game_to_download_;
    std::int64_t game_size_ = 0;
    std::shared_ptr<DownloadJob> confirming_job_;
    std::shared_ptr<SizeCheck> size_check_;  // of the current choice
    // The entry the cancel question was opened for: by the time of the answer the selection may
    // have moved on to another entry.
    struct CancelQuestion {
        std::string name;
        std::shared_ptr<DownloadJob> job;
    };
    std::optional<CancelQuestion> cancel_question_;
    std::vector<std::unique_ptr<SizeWorker>> size_workers_;
    // Jobs whose size check failed, until a confirmed one's transfer tells the size.
    std::vector<std::weak_ptr<DownloadJob>> sizes_to_learn_;
    bool shut_down_ = false;
};
