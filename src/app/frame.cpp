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
    const bool alert_box = alert && alert->showing && alert_dialog_;
    if (view_state_.showing_confirmation) {
        // The alert's box covers the dialog's own, so only what lies around it need be drawn.
        const DrawCache::HiddenArea under_alert(alert_box ? draw_cache_.get() : nullptr,
                                                BaseView::_dialog_box_rect());
        _render_confirmation_dialog();
    }
    if (alert_box) alert_dialog_->render(alert->message, alert->additional_info);
}

void GameDownloaderApp::_present_frame() {
    if (draw_cache_) draw_cache_->end_frame();
    frame_times_.present_started();
    SDL_RenderPresent(renderer_.get());
    frame_times_.present_done();
}

void GameDownloaderApp::_render_platforms_view() {
    const auto& platforms = _platforms();
    if (platforms_view_) {
        platforms_view_->render(nav_state_.platform_page, nav_state_.selected_platform, platforms,
                                static_cast<int>(downloads_.entries().size()));
    }
}

void GameDownloaderApp::_render_sources_view() {
    const auto& sources = _sources(_get_current_platform_id());
    if (sources_view_)
        sources_view_->render(nav_state_.source_page, nav_state_.selected_source, sources);
}

void GameDownloaderApp::_render_games_view() {
    const GamesPage& page = _get_current_games_list();
    if (games_view_) {
        games_view_->render(nav_state_.game_page, page.total_games, nav_state_.selected_game,
                            is_image_loaded_, !search_text_.empty(), page.games,
                            static_cast<int>(downloads_.entries().size()));
    }
    if (view_state_.showing_keyboard && keyboard_view_)
        keyboard_view_->render(nav_state_.keyboard_selected_key, search_text_);
}

void GameDownloaderApp::_render_download_view() {
    if (!download_view_) return;
    std::vector<DownloadRow> rows;
    rows.reserve(downloads_.entries().size());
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

const std::vector<PlatformRecord>& GameDownloaderApp::_platforms() {
    if (!cached_platforms_) {
        cached_platforms_ = database_ ? database_->get_platforms() : std::vector<PlatformRecord>{};
    }
    return *cached_platforms_;
}

const std::vector<SourceRecord>& GameDownloaderApp::_sources(const std::string& platform_id) {
    auto it = cached_sources_.find(platform_id);
    if (it == cached_sources_.end()) {
        auto sources =
            database_ ? database_->get_sources(platform_id) : std::vector<SourceRecord>{};
        it = cached_sources_.emplace(platform_id, std::move(sources)).first;
    }
    return it->second;
}

const GamesPage& GameDownloaderApp::_get_current_games_list() {
    const std::string platform_id = _get_current_platform_id();
    const auto& sources = _sources(platform_id);
    const int selected = nav_state_.selected_source;
    // Outside the list, and on "All Sources", the id is 0: no source filter.
    std::int64_t source_id = 0;
    if (selected >= 0 && selected < static_cast<int>(sources.size())) {
        source_id = integer_of(sources[static_cast<std::size_t>(selected)], "id");
    }
    const int page = nav_state_.game_page;
    const std::string key = games_page_key(platform_id, source_id, search_text_, page);
    return cached_games_.get(key, [&]() -> GamesPage {
        if (database_) {
            auto [total, games] =
                database_->get_games(platform_id, source_id, search_text_, Config::GAMES_PER_PAGE,
                                     std::int64_t{page} * Config::GAMES_PER_PAGE);
            return {total, std::move(games)};
        }
        return {};
    });
}

ConfirmationContent GameDownloaderApp::_get_confirmation_content() {
    ConfirmationInputs inputs;
    inputs.confirmation_type = view_state_.confirmation_type;
    inputs.selected_download = downloads_.cancel_question_name();
    if (downloads_.game_to_download()) inputs.game_to_download = &*downloads_.game_to_download();
    inputs.disk_space = [this] {
        auto [total, free] = downloads_.disk_space();
        return std::pair<std::uint64_t, std::uint64_t>{static_cast<std::uint64_t>(total),
                                                       static_cast<std::uint64_t>(free)};
    };
    inputs.format_size = [](double bytes) {
        return GameDownloadJob::format_size(static_cast<std::int64_t>(bytes));
    };
    return build_confirmation_content(inputs);
}
