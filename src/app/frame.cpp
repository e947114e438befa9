// Frame composition: clear, the current mode's view, the overlays, present; and what each view
// is handed, including the one-page games cache the games list reads through.
#include <stdexcept>

#include "app/game_downloader_app.h"
#include "base/config.h"
#include "jobs/game_download_job.h"
#include "ui/alert_dialog.h"
#include "ui/alert_manager.h"
#include "ui/confirmation_dialog.h"
#include "ui/download_view.h"
#include "ui/draw_cache.h"
#include "ui/games_view.h"
#include "ui/keyboard_view.h"
#include "ui/platforms_view.h"
#include "ui/sources_view.h"
#include "ui/theme.h"

// Draws one frame from the current state and shows it. The view for the current mode is drawn
// first and the overlays over it, so later drawing covers earlier. The view methods collect what
// they need from the navigator and the downloads and hand it to view objects, skipping those that
// do not exist. The optional draw cache spans the whole frame: it begins in the clearing step and
// ends just before presenting. An exception while drawing leaves the frame unpresented.
void GameDownloaderApp::_render() {
    try {
        _clear_screen();
        _render_main_view();
        _render_overlays();
        _present_frame();
    } catch (const std::exception&) {
        // The frame loop logs it, as a drawing error, once for a run of identical failures.
        render_failed_ = true;
        throw;
    }
}

void GameDownloaderApp::_clear_screen() {
    const SDL_Color bg = Theme::BG_DARK;
    SDL_SetRenderDrawColor(renderer_.get(), bg.r, bg.g, bg.b, bg.a);
    if (!draw_cache_) {
        SDL_RenderClear(renderer_.get());
        return;
    }
    // The cache clears, only where the frame does not cover the screen anyway.
    draw_cache_->set_screen(software_renderer_ ? SDL_GetWindowSurface(window_.get()) : nullptr);
    // The cache gets its surface before the frame begins. The surface is asked for each frame
    // because SDL replaces it when the window changes size.
    draw_cache_->begin_frame(bg);
}

void GameDownloaderApp::_render_main_view() {
    const Screen mode = view_state_.mode;
    if (mode == Screen::platforms) {
        _render_platforms_view();
    } else if (mode == Screen::games) {
        _render_games_view();
    } else if (mode == Screen::sources) {
        _render_sources_view();
    } else if (mode == Screen::downloads) {
        _render_download_view();
    }
}

void GameDownloaderApp::_render_overlays() {
    // One snapshot, so the box never shows the message of one alert with the lines of another.
    std::optional<AlertManager::Snapshot> alert;
    if (alert_manager_ && alert_manager_->is_showing()) alert = alert_manager_->snapshot();
    // Another thread may hide the alert between the check above and the snapshot, so the
    // snapshot's own flag decides.
    const bool alert_box = alert && alert->showing && alert_dialog_;
    if (view_state_.showing_confirmation) {
        // The alert's box covers the dialog's own, so only what lies around it need be drawn.
        const DrawCache::HiddenArea under_alert(alert_box ? draw_cache_.get() : nullptr,
                                                BaseView::_dialog_box_rect());
        // The hidden area lasts until the end of this block, so it is gone before the alert itself
        // is drawn.
        _render_confirmation_dialog();
    }
    if (alert_box) alert_dialog_->render(alert->message, alert->additional_info);
}

void GameDownloaderApp::_present_frame() {
    // The cache finishes before the timing starts, so the measured time covers SDL_RenderPresent
    // alone.
    if (draw_cache_) draw_cache_->end_frame();
    frame_times_.present_started();
    SDL_RenderPresent(renderer_.get());
    frame_times_.present_done();
}

void GameDownloaderApp::_render_platforms_view() {
    const NavigationState& nav = navigator_.nav_state();
    const auto& platforms = navigator_.platforms();
    if (platforms_view_) {
        platforms_view_->render(nav.platform_page, nav.selected_platform, platforms,
                                static_cast<int>(downloads_.entries().size()));
    }
}

void GameDownloaderApp::_render_sources_view() {
    const NavigationState& nav = navigator_.nav_state();
    const auto& sources = navigator_.sources(navigator_.current_platform_id());
    if (sources_view_) sources_view_->render(nav.source_page, nav.selected_source, sources);
}

void GameDownloaderApp::_render_games_view() {
    const NavigationState& nav = navigator_.nav_state();
    const std::string& search = navigator_.search_text();
    const GamesPage& page = navigator_.current_games();
    if (games_view_) {
        // The total comes from the page record beside its games, so the view gets the count and
        // the list from the same lookup.
        games_view_->render(nav.game_page, page.total_games, nav.selected_game,
                            navigator_.is_image_loaded(), !search.empty(), page.games,
                            static_cast<int>(downloads_.entries().size()));
    }
    // Drawn after the list so that it lies on top; a confirmation or an alert still covers it, as
    // overlays come later.
    if (view_state_.showing_keyboard && keyboard_view_)
        keyboard_view_->render(nav.keyboard_selected_key, search);
}

void GameDownloaderApp::_render_download_view() {
    if (!download_view_) return;
    std::vector<DownloadRow> rows;
    rows.reserve(downloads_.entries().size());
    // An entry without a job still gets a row, with a null status. Rows therefore match the
    // entries one for one, and the selected index and scroll offset stay valid for them.
    for (const auto& [name, entry] : downloads_.entries())
        rows.push_back({name, entry.job ? entry.job->status : nullptr});
    download_view_->render(rows, downloads_.selected(), downloads_.scroll_offset());
}

void GameDownloaderApp::_render_confirmation_dialog() {
    ConfirmationContent content = _get_confirmation_content();
    if (confirmation_dialog_) {
        confirmation_dialog_->render(content.message, view_state_.confirmation_selected,
                                     {"Yes", "No"}, content.lines);
    }
}

ConfirmationContent GameDownloaderApp::_get_confirmation_content() {
    ConfirmationInputs inputs;
    inputs.confirmation_type = view_state_.confirmation_type;
    inputs.selected_download = downloads_.cancel_question_name();
    // Points into the coordinator's own optional without copying the game, which is enough because
    // the inputs are used only within this call.
    if (downloads_.game_to_download()) inputs.game_to_download = &*downloads_.game_to_download();
    inputs.game_size = downloads_.game_size();
    // Passed as a function, so the disk is asked only if the content being built needs the
    // figures. The pair is total first, then free.
    inputs.disk_space = [this] {
        auto [total, free] = downloads_.disk_space();
        return std::pair<std::uint64_t, std::uint64_t>{static_cast<std::uint64_t>(total),
                                                       static_cast<std::uint64_t>(free)};
    };
    inputs.format_size = [](double bytes) {
        // The cast drops any fraction of a byte: 1536.7 is formatted as 1536.
        return GameDownloadJob::format_size(static_cast<std::int64_t>(bytes));
    };
    return build_confirmation_content(inputs);
}
