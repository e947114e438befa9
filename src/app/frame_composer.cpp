#include "app/frame_composer.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "app/download_coordinator.h"
#include "app/navigator.h"
#include "base/config.h"
#include "jobs/game_download_job.h"
#include "ui/alert_dialog.h"
#include "ui/alert_manager.h"
#include "ui/confirmation_dialog.h"
#include "ui/download_view.h"
#include "ui/games_layout.h"
#include "ui/games_view.h"
#include "ui/grid_layout.h"
#include "ui/keyboard_view.h"
#include "ui/platforms_view.h"
#include "ui/sources_view.h"
#include "ui/text_cache.h"
#include "ui/texture_manager.h"
#include "ui/theme.h"

namespace {

// The renderer draws only inside the area while this lives, whatever ends the drawing.
class ClipTo {
  public:
    ClipTo(SDL_Renderer* renderer, const SDL_Rect& area) : renderer_(renderer) {
        sdl_check(SDL_RenderSetClipRect(renderer_, &area), "SDL_RenderSetClipRect");
    }
    ~ClipTo() { SDL_RenderSetClipRect(renderer_, nullptr); }
    ClipTo(const ClipTo&) = delete;
    ClipTo& operator=(const ClipTo&) = delete;

  private:
    SDL_Renderer* renderer_;
};

// The overlay draws without dimming the screen again while this lives, whatever ends the drawing.
class DimmedAlready {
  public:
    explicit DimmedAlready(BaseView* overlay) : overlay_(overlay) {
        overlay_->set_dims_screen(false);
    }
    ~DimmedAlready() { overlay_->set_dims_screen(true); }
    DimmedAlready(const DimmedAlready&) = delete;
    DimmedAlready& operator=(const DimmedAlready&) = delete;

  private:
    BaseView* overlay_;
};

int scaled(double pixels) {
    return static_cast<int>(pixels * Config::SCALE_FACTOR);
}

// A grid card at `index` of its page with its glow and shadow, and its name, centred on the card
// from name_top down, which may reach past the card on a small screen or with a long name.
SDL_Rect grid_card_area(int index, TTF_Font* font, const std::string& name, int name_top) {
    const CardPosition at = grid_card_position(index % Config::CARDS_PER_PAGE);
    // The glow and the shadow; a source card's shadow stays 4 pixels at every size.
    const int margin = std::max(scaled(4), 4);
    SDL_Rect area{at.x - margin, at.y - margin, Config::CARD_WIDTH + 2 * margin,
                  Config::CARD_HEIGHT + 2 * margin};
    int width = 0, height = 0;
    if (!font || name.empty() || TTF_SizeUTF8(font, name.c_str(), &width, &height) != 0)
        return area;
    // Rendered text may be a pixel wider than measured; two spare on each side.
    const SDL_Rect text{at.x + Config::CARD_WIDTH / 2 - width / 2 - 2, at.y + name_top, width + 4,
                        height};
    SDL_UnionRect(&area, &text, &area);
    return area;
}

// A games row with its shadow.
SDL_Rect games_row_area(int row) {
    const GamesLayout layout = games_layout();
    const int margin = std::max(scaled(4), Config::GAME_LIST_SPACING / 2);
    return {layout.list_x - margin, layout.list_y + layout.row_step * row - margin,
            Config::GAME_LIST_WIDTH + 2 * margin, Config::GAME_LIST_ITEM_HEIGHT + 2 * margin};
}

// A line of text centred across the screen with its top at `top`, two spare pixels each side.
SDL_Rect centred_line_area(TTF_Font* font, const std::string& text, int top) {
    int width = 0, height = 0;
    if (!font || TTF_SizeUTF8(font, text.c_str(), &width, &height) != 0) {
        return {0, top, Config::SCREEN_WIDTH, Config::SCREEN_HEIGHT - top};
    }
    return {Config::SCREEN_WIDTH / 2 - width / 2 - 2, top, width + 4, height};
}

// The selected game's platform and source lines and its framed picture, to the screen's edge.
SDL_Rect games_panel_area() {
    const GamesLayout layout = games_layout();
    const int left = layout.image_x - Config::GAME_LIST_CARD_PADDING - scaled(4);
    const int top = layout.image_y - scaled(120) - scaled(4);
    const int bottom =
        layout.image_y + Config::GAME_LIST_IMAGE_SIZE + Config::GAME_LIST_CARD_PADDING + scaled(8);
    return {left, top, Config::SCREEN_WIDTH - left, bottom - top};
}

// The downloads card shown at `slot` (from the top of the screen), across the screen.
SDL_Rect download_card_band(int slot) {
    const int step = Config::DOWNLOAD_VIEW_ITEM_HEIGHT + Config::DOWNLOAD_VIEW_SPACING;
    const int half = Config::DOWNLOAD_VIEW_SPACING / 2;
    return {0, Config::DOWNLOAD_VIEW_START_Y + slot * step - half, Config::SCREEN_WIDTH,
            Config::DOWNLOAD_VIEW_ITEM_HEIGHT + 2 * half};
}

// What a new page of a screen draws anew: all below `top` but the button guides, which stay.
void invalidate_page(ScreenDamage& damage, int top, const ControlGroups& guides) {
    const SDL_Rect row = BaseView::_between_guides(guides);
    damage.invalidate(SDL_Rect{0, top, Config::SCREEN_WIDTH, row.y - top});
    damage.invalidate(row);
}

// The dialog box with its shadow.
SDL_Rect dialog_area() {
    const SDL_Rect box = BaseView::_dialog_box_rect();
    const int shadow = scaled(4);
    return {box.x, box.y, box.w + shadow, box.h + shadow};
}

}  // namespace

FrameComposer::FrameComposer(const Target& target, const Model& model, Clock& clock,
                             FrameTimes& times)
    : target_(target), model_(model), clock_(clock), times_(times) {
    SDL_Renderer* renderer = target.renderer;
    TTF_Font* font = target.font;
    texts_ = std::make_unique<TextCache>();
    platforms_view_ = std::make_unique<PlatformsView>(renderer, font);
    games_view_ = std::make_unique<GamesView>(renderer, font, clock_);
    download_view_ = std::make_unique<DownloadView>(renderer, font, clock_);
    sources_view_ = std::make_unique<SourcesView>(renderer, font);
    keyboard_view_ = std::make_unique<KeyboardView>(renderer, font, clock_);
    confirmation_dialog_ = std::make_unique<ConfirmationDialog>(renderer, font, clock_);
    alert_dialog_ = std::make_unique<AlertDialog>(renderer, font);
    for (BaseView* view : std::initializer_list<BaseView*>{
             platforms_view_.get(), games_view_.get(), download_view_.get(), sources_view_.get(),
             keyboard_view_.get(), confirmation_dialog_.get(), alert_dialog_.get()}) {
        view->set_texture_manager(target.textures);
        view->set_text_cache(texts_.get());
        view->set_screen_damage(&damage_);
    }
    if (model_.alerts) {
        alert_revision_ = model_.alerts->revision();
        alert_showing_ = model_.alerts->is_showing();
    }
    damage_.invalidate_all();
}

FrameComposer::~FrameComposer() = default;

void FrameComposer::everything() {
    damage_.invalidate_all();
    under_.valid = false;
    overlay_switch_ = false;
}

void FrameComposer::overlay_changed() {
    // Anything else marked before makes it a frame drawn in full.
    overlay_switch_ = damage_.empty() || overlay_switch_;
    damage_.invalidate_all();
}

void FrameComposer::selection_moved(int from, int to) {
    overlay_switch_ = false;
    const ViewState& view = model_.view;
    // Keys move a selection in the topmost overlay, when one shows.
    if (view.showing_confirmation) {
        damage_.invalidate(dialog_area(), true);
        return;
    }
    for (const int index : {from, to}) {
        if (index < 0) continue;
        if (view.showing_keyboard && view.mode == Screen::games) {
            damage_.invalidate(_keyboard_key_area(index), true);
        } else if (view.mode == Screen::platforms || view.mode == Screen::sources) {
            damage_.invalidate(_grid_card_area(index));
        } else if (view.mode == Screen::games) {
            damage_.invalidate(games_row_area(index));
        } else if (view.mode == Screen::downloads) {
            download_entry(index);
        }
    }
    if (view.mode == Screen::games && !view.showing_keyboard)
        damage_.invalidate(games_panel_area());
}

void FrameComposer::download_entry(int index) {
    if (model_.view.mode != Screen::downloads) return;
    overlay_switch_ = false;
    const DownloadCoordinator& downloads = model_.downloads;
    const int first = std::max(0, downloads.scroll_offset());
    const int listed = static_cast<int>(downloads.entries().size());
    if (index < first || index >= std::min(listed, first + Config::VISIBLE_DOWNLOADS)) return;
    // Entries without a card (no job yet, or finished) leave no gap: the cards below close up.
    int slot = 0;
    for (int i = first; i < index; ++i) {
        const auto& [name, entry] = downloads.entries()[static_cast<std::size_t>(i)];
        const DownloadFigures* figures = entry.job ? downloads.shown_figures(name) : nullptr;
        if (figures && figures->state != DownloadState::completed) ++slot;
    }
    damage_.invalidate(download_card_band(slot));
}

void FrameComposer::page_turned() {
    overlay_switch_ = false;
    const ViewState& view = model_.view;
    switch (view.mode) {
        case Screen::platforms:
        case Screen::sources: {
            const SDL_Rect first = grid_card_area(0, nullptr, {}, 0);
            invalidate_page(
                damage_, first.y,
                view.mode == Screen::platforms ? PlatformsView::GUIDES : SourcesView::GUIDES);
            return;
        }
        case Screen::games: {
            // The rows, the picture panel, the line an empty list shows instead, and the page
            // line between the guides: what lies between them is background on every page.
            SDL_Rect rows = games_row_area(0);
            const SDL_Rect last = games_row_area(Config::GAMES_PER_PAGE - 1);
            SDL_UnionRect(&rows, &last, &rows);
            damage_.invalidate(rows);
            damage_.invalidate(games_panel_area());
            damage_.invalidate(
                centred_line_area(target_.font, GamesView::NO_GAMES, GamesView::no_games_top()));
            damage_.invalidate(BaseView::_between_guides(GamesView::GUIDES));
            // The typed text shows in the keyboard's field.
            if (view.showing_keyboard) {
                damage_.invalidate(keyboard_geometry(keyboard_view_->keyboard_layout).field);
            }
            return;
        }
        case Screen::downloads:
            break;
    }
    everything();
}

void FrameComposer::game_picture() {
    if (model_.view.mode != Screen::games) return;
    overlay_switch_ = false;
    damage_.invalidate(games_panel_area());
}

SDL_Rect FrameComposer::_grid_card_area(int index) const {
    Navigator& navigator = model_.navigator;
    if (model_.view.mode == Screen::platforms) {
        const auto& platforms = navigator.platforms();
        const std::string name = index >= 0 && index < static_cast<int>(platforms.size())
                                     ? platforms[static_cast<std::size_t>(index)].name
                                     : std::string();
        return grid_card_area(index, target_.font, name, Config::CARD_HEIGHT - scaled(30));
    }
    const auto& sources = navigator.sources(navigator.current_platform_id());
    const std::string name = index >= 0 && index < static_cast<int>(sources.size())
                                 ? sources[static_cast<std::size_t>(index)].source_name
                                 : std::string();
    return grid_card_area(index, target_.font, name, Config::CARD_HEIGHT / 2);
}

SDL_Rect FrameComposer::_keyboard_key_area(int index) const {
    const KeyboardGeometry g = keyboard_geometry(keyboard_view_->keyboard_layout);
    const auto [row, position] = keyboard_view_->get_keyboard_position(index);
    if (row < 0 || row >= static_cast<int>(g.keys.size())) return {};
    const auto& keys = g.keys[static_cast<std::size_t>(row)];
    if (position < 0 || position >= static_cast<int>(keys.size())) return {};
    const SDL_Rect key = keys[static_cast<std::size_t>(position)];
    const int margin = std::max(g.gap / 2, scaled(4));
    return {key.x - margin, key.y - margin, key.w + 2 * margin, key.h + 2 * margin};
}

// What changes outside the navigator and the coordinator: an alert raised or hidden by any
// thread, a picture that came in, and the views' own timers.
void FrameComposer::_note_outside_changes() {
    if (model_.alerts) {
        const std::uint64_t revision = model_.alerts->revision();
        if (revision != alert_revision_) {
            // An alert replaced by another changes its box alone; one that comes or goes, the
            // whole screen's dimming.
            const bool showing = model_.alerts->is_showing();
            if (showing && alert_showing_) {
                overlay_switch_ = false;
                damage_.invalidate(dialog_area(), true);
            } else {
                overlay_changed();
            }
            alert_showing_ = showing;
        }
        alert_revision_ = revision;
    }
    if (target_.textures && target_.textures->take_fetch_ended()) everything();
    damage_.advance(clock_.ticks_ms());
}

bool FrameComposer::compose() {
    // Something that moves by itself and is due now is drawn with the rest.
    const bool timer_due = damage_.due_by(clock_.ticks_ms());
    _note_outside_changes();
    if (damage_.empty()) return false;
    // Without a surface that keeps its pixels, every presented frame is drawn whole.
    if (!target_.software) damage_.invalidate_all();
    const bool switching = std::exchange(overlay_switch_, false) && target_.software && !timer_due;
    const std::vector<SDL_Rect> areas = damage_.take(Config::SCREEN_WIDTH, Config::SCREEN_HEIGHT);
    change_under_ = damage_.took_change_under();
    alert_.reset();
    if (model_.alerts) alert_ = model_.alerts->snapshot();
    if (!switching || !_switch_overlays()) {
        // Drawing marks the timed areas again, as they stand now: all of them, or the topmost
        // overlay's when the rest comes from the kept screen.
        damage_.restart_drawn(!_from_kept_screen());
        for (const SDL_Rect& area : areas) _draw(area);
    }
    _present(areas);
    shown_overlays_ = _showing_set();
    if (shown_overlays_ == 0) under_.valid = false;
    ++frames_drawn_;
    return true;
}

unsigned FrameComposer::_bit(Overlay overlay) {
    return overlay == Overlay::none ? 0u : 1u << (static_cast<int>(overlay) - 1);
}

unsigned FrameComposer::_showing_set() const {
    unsigned showing = 0;
    for (const Overlay overlay : {Overlay::keyboard, Overlay::question, Overlay::alert}) {
        if (_showing(overlay)) showing |= _bit(overlay);
    }
    return showing;
}

bool FrameComposer::_switch_overlays() {
    if (frames_drawn_ == 0) return false;
    const unsigned showing = _showing_set();
    const Overlay top = _topmost();
    // Opened over all the window shows.
    if (top != Overlay::none && showing == (shown_overlays_ | _bit(top)) &&
        _bit(top) > shown_overlays_)
        return _open_overlay(top);
    // The top one closed, the screen under it kept.
    unsigned was_top = shown_overlays_;
    while (was_top & (was_top - 1)) was_top &= was_top - 1;
    if (was_top != 0 && showing == (shown_overlays_ & ~was_top) && under_.valid) {
        _close_overlay();
        return true;
    }
    return false;
}

bool FrameComposer::_open_overlay(Overlay top) {
    if (before_drawing) before_drawing();
    const SDL_Rect screen{0, 0, Config::SCREEN_WIDTH, Config::SCREEN_HEIGHT};
    if (!_keep(under_, screen)) return false;
    const ClipTo clip(target_.renderer, screen);
    for (const Overlay overlay : {Overlay::keyboard, Overlay::question, Overlay::alert})
        _view_of(overlay)->set_on_top(overlay == top);
    // What was on top and moves by itself now moves under the new overlay.
    damage_.sink_overlay_timers();
    damage_.restart_drawn(false);
    _view_of(top)->_dim_screen();
    const DimmedAlready dimmed(_view_of(top));
    _draw_overlay(top);
    return true;
}

void FrameComposer::_close_overlay() {
    if (before_drawing) before_drawing();
    const SDL_Rect screen{0, 0, Config::SCREEN_WIDTH, Config::SCREEN_HEIGHT};
    _copy_from(under_, screen);
    // What lies under the overlay on top now is not kept.
    under_.valid = false;
}

void FrameComposer::draw_whole() {
    // A drawing for comparison leaves everything as it was: the views' timers go nowhere, and
    // it neither reads nor writes the kept screen, so that a stale one still shows in the next
    // frame.
    ScreenDamage scratch;
    std::swap(scratch, damage_);
    const bool kept_was_valid = std::exchange(under_.valid, false);
    const bool change_under = std::exchange(change_under_, true);
    comparing_ = true;
    alert_.reset();
    if (model_.alerts) alert_ = model_.alerts->snapshot();
    auto restore = [&] {
        std::swap(scratch, damage_);
        under_.valid = kept_was_valid;
        change_under_ = change_under;
        comparing_ = false;
    };
    try {
        _draw(SDL_Rect{0, 0, Config::SCREEN_WIDTH, Config::SCREEN_HEIGHT});
    } catch (...) {
        restore();
        throw;
    }
    restore();
}

void FrameComposer::_draw(const SDL_Rect& area) {
    if (before_drawing) before_drawing();
    SDL_Renderer* renderer = target_.renderer;
    const ClipTo clip(renderer, area);
    const Overlay top = _topmost();
    for (const Overlay overlay : {Overlay::keyboard, Overlay::question, Overlay::alert})
        _view_of(overlay)->set_on_top(overlay == top);
    if (_from_kept_screen()) {
        _copy_from(under_, area);
    } else {
        const SDL_Color bg = Theme::BG_DARK;
        sdl_check(SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE),
                  "SDL_SetRenderDrawBlendMode");
        set_draw_color(renderer, bg, bg.a);
        sdl_check(SDL_RenderFillRect(renderer, &area), "SDL_RenderFillRect");
        _draw_main_view();
        for (const Overlay overlay : {Overlay::keyboard, Overlay::question, Overlay::alert}) {
            if (overlay == top) break;
            if (_showing(overlay)) _draw_overlay(overlay);
        }
        if (top == Overlay::none) return;
        _keep(under_, area);
    }
    _view_of(top)->_dim_screen();
    const DimmedAlready dimmed(_view_of(top));
    _draw_overlay(top);
}

bool FrameComposer::_from_kept_screen() const {
    return _topmost() != Overlay::none && under_.valid && !change_under_;
}

FrameComposer::Overlay FrameComposer::_topmost() const {
    for (const Overlay overlay : {Overlay::alert, Overlay::question, Overlay::keyboard}) {
        if (_showing(overlay)) return overlay;
    }
    return Overlay::none;
}

bool FrameComposer::_showing(Overlay overlay) const {
    switch (overlay) {
        case Overlay::keyboard:
            return model_.view.mode == Screen::games && model_.view.showing_keyboard;
        case Overlay::question:
            return model_.view.showing_confirmation;
        case Overlay::alert:
            return alert_ && alert_->showing;
        case Overlay::none:
            break;
    }
    return false;
}

BaseView* FrameComposer::_view_of(Overlay overlay) const {
    switch (overlay) {
        case Overlay::keyboard:
            return keyboard_view_.get();
        case Overlay::question:
            return confirmation_dialog_.get();
        case Overlay::alert:
            return alert_dialog_.get();
        case Overlay::none:
            break;
    }
    return nullptr;
}

void FrameComposer::_draw_overlay(Overlay overlay) {
    switch (overlay) {
        case Overlay::keyboard:
            keyboard_view_->render(model_.navigator.nav_state().keyboard_selected_key,
                                   model_.navigator.search_text());
            break;
        case Overlay::question:
            _draw_question();
            break;
        case Overlay::alert:
            alert_dialog_->render(alert_->message, alert_->additional_info);
            break;
        case Overlay::none:
            break;
    }
}

bool FrameComposer::_keep(KeptScreen& kept, const SDL_Rect& area) {
    const bool whole = area.x == 0 && area.y == 0 && area.w == Config::SCREEN_WIDTH &&
                       area.h == Config::SCREEN_HEIGHT;
    // A part kept into a screen that is not whole yet would still leave the rest stale.
    if (comparing_ || (!whole && !kept.valid)) return false;
    SDL_Renderer* renderer = target_.renderer;
    const Uint32 format = SDL_GetWindowPixelFormat(target_.window);
    if (!kept.texture) {
        kept.texture.reset(SDL_CreateTexture(renderer, format, SDL_TEXTUREACCESS_STREAMING,
                                             Config::SCREEN_WIDTH, Config::SCREEN_HEIGHT));
        if (!kept.texture) return false;
        SDL_SetTextureBlendMode(kept.texture.get(), SDL_BLENDMODE_NONE);
    }
    // Read straight into the texture's own pixels.
    void* pixels = nullptr;
    int pitch = 0;
    bool read = SDL_LockTexture(kept.texture.get(), &area, &pixels, &pitch) == 0;
    if (read) {
        read = SDL_RenderReadPixels(renderer, &area, format, pixels, pitch) == 0;
        SDL_UnlockTexture(kept.texture.get());
    }
    if (!read) {
        kept.valid = false;
        return false;
    }
    if (whole) kept.valid = true;
    return true;
}

void FrameComposer::_copy_from(const KeptScreen& kept, const SDL_Rect& area) {
    sdl_check(SDL_RenderCopy(target_.renderer, kept.texture.get(), &area, &area), "SDL_RenderCopy");
}

void FrameComposer::_present(const std::vector<SDL_Rect>& areas) {
    times_.present_started();
    if (target_.software && target_.window) {
        SDL_RenderFlush(target_.renderer);
        SDL_UpdateWindowSurfaceRects(target_.window, areas.data(), static_cast<int>(areas.size()));
    } else {
        SDL_RenderPresent(target_.renderer);
    }
    times_.present_done();
}

void FrameComposer::_draw_main_view() {
    switch (model_.view.mode) {
        case Screen::platforms:
            _draw_platforms();
            break;
        case Screen::games:
            _draw_games();
            break;
        case Screen::sources:
            _draw_sources();
            break;
        case Screen::downloads:
            _draw_downloads();
            break;
    }
}

void FrameComposer::_draw_platforms() {
    const NavigationState& nav = model_.navigator.nav_state();
    platforms_view_->render(nav.platform_page, nav.selected_platform, model_.navigator.platforms(),
                            static_cast<int>(model_.downloads.entries().size()));
}

void FrameComposer::_draw_sources() {
    Navigator& navigator = model_.navigator;
    const NavigationState& nav = navigator.nav_state();
    sources_view_->render(nav.source_page, nav.selected_source,
                          navigator.sources(navigator.current_platform_id()));
}

void FrameComposer::_draw_games() {
    Navigator& navigator = model_.navigator;
    const NavigationState& nav = navigator.nav_state();
    const GamesPage& page = navigator.current_games();
    games_view_->render(nav.game_page, page.total_games, nav.selected_game,
                        navigator.is_image_loaded(), !navigator.search_text().empty(), page.games,
                        static_cast<int>(model_.downloads.entries().size()), page.installed);
}

void FrameComposer::_draw_downloads() {
    const DownloadCoordinator& downloads = model_.downloads;
    std::vector<DownloadRow> rows;
    rows.reserve(downloads.entries().size());
    for (const auto& [name, entry] : downloads.entries()) {
        const DownloadFigures* figures = entry.job ? downloads.shown_figures(name) : nullptr;
        rows.push_back({name, figures ? std::optional(*figures) : std::nullopt});
    }
    download_view_->render(rows, downloads.selected(), downloads.scroll_offset());
}

void FrameComposer::_draw_question() {
    const ConfirmationContent content = confirmation_content();
    confirmation_dialog_->render(content.message, model_.view.confirmation_selected, {"Yes", "No"},
                                 content.lines);
}

ConfirmationContent FrameComposer::confirmation_content() const {
    const DownloadCoordinator& downloads = model_.downloads;
    ConfirmationInputs inputs;
    inputs.confirmation_type = model_.view.confirmation_type;
    inputs.selected_download = downloads.cancel_question_name();
    if (downloads.game_to_download()) inputs.game_to_download = &*downloads.game_to_download();
    inputs.game_size = downloads.game_size();
    inputs.already_installed = downloads.question_game_installed();
    inputs.disk_space = [&downloads] {
        auto [total, free] = downloads.question_disk_space();
        return std::pair<std::uint64_t, std::uint64_t>{static_cast<std::uint64_t>(total),
                                                       static_cast<std::uint64_t>(free)};
    };
    inputs.format_size = [](double bytes) {
        return GameDownloadJob::format_size(static_cast<std::int64_t>(bytes));
    };
    return build_confirmation_content(inputs);
}
