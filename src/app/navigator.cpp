/*
 * Turns controller input into changes of the view, selection, search text and downloads, and tells
 * the screen how much of the picture each key changed. Buttons and hat positions are mapped to
 * keys, and handle_key compares snapshots taken before and after the key's work to choose the
 * narrowest redraw. Platforms, sources and games are read from the database on demand and cached,
 * so moves and drawing can share the same lists. The selected platform and source decide which
 * games are listed, which is why leaving for the platforms screen resets what depends on them. The
 * screen object must be set before the first visible change, because it is called without a null
 * test.
 */
#include "app/navigator.h"

#include <algorithm>

#include "app/navigation_rules.h"
#include "base/config.h"
#include "base/logger.h"
#include "ui/alert_manager.h"
#include "ui/keyboard_view.h"

// alerts may be null, and _handle_key then skips the alert layer.
Navigator::Navigator(ViewState& view, DownloadCoordinator& downloads, AlertManager* alerts)
    : view_(view), downloads_(downloads), alerts_(alerts) {}

// Only finds the key; handle_key does the work, so a button press gets the same redraw marking as
// a key press. An unmapped number returns true without taking a snapshot.
bool Navigator::handle_button(int button) {
    // Later rows win when two settings share a number, as the table order says.
    const std::pair<int, SDL_Keycode> mapping[] = {
        {Config::CONTROLLER_BUTTON_A, SDLK_RETURN},   {Config::CONTROLLER_BUTTON_B, SDLK_BACKSPACE},
        {Config::CONTROLLER_BUTTON_X, SDLK_d},        {Config::CONTROLLER_BUTTON_SELECT, SDLK_s},
        {Config::CONTROLLER_BUTTON_START, SDLK_p},    {Config::CONTROLLER_BUTTON_Y, SDLK_SPACE},
        {Config::CONTROLLER_BUTTON_L, SDLK_PAGEDOWN}, {Config::CONTROLLER_BUTTON_R, SDLK_PAGEUP},
    };
    SDL_Keycode key = SDLK_UNKNOWN;
    for (const auto& [number, mapped] : mapping) {
        if (number == button) key = mapped;
    }
    return key == SDLK_UNKNOWN ? true : handle_key(key);
}

// The hat value is compared as a whole with the four settings. A value that matches none of them
// is ignored and returns true.
bool Navigator::handle_hat(int hat_value) {
    const std::pair<int, SDL_Keycode> mapping[] = {
        {Config::CONTROLLER_BUTTON_UP, SDLK_UP},
        {Config::CONTROLLER_BUTTON_DOWN, SDLK_DOWN},
        {Config::CONTROLLER_BUTTON_LEFT, SDLK_LEFT},
        {Config::CONTROLLER_BUTTON_RIGHT, SDLK_RIGHT},
    };
    SDL_Keycode key = SDLK_UNKNOWN;
    for (const auto& [value, mapped] : mapping) {
        if (value == hat_value) key = mapped;
    }
    return key == SDLK_UNKNOWN ? true : handle_key(key);
}

// Wraps the real handler between two snapshots, so the handlers below need not report what they
// changed. The result is false only when the exit question is answered with Yes.
bool Navigator::handle_key(SDL_Keycode key) {
    const Shown before = _shown();
    const bool go_on = _handle_key(key);
    _mark_changes(before);
    return go_on;
}

// Collects the state that _mark_changes compares. It has to be a copy, since the key handlers
// modify the live members between the two snapshots. State left out of it cannot trigger a redraw
// through handle_key, so a new visible field belongs here too.
Navigator::Shown Navigator::_shown() const {
    return {view_,
            nav_,
            search_text_,
            is_image_loaded_,
            downloads_.selected(),
            downloads_.scroll_offset(),
            downloads_.entries().size()};
}

// Works on its own copy of the snapshot. The highlighted keyboard key is cleared along with the
// overlay flags because it shows only on the overlay, though it is stored with the navigation
// state.
Navigator::Shown Navigator::_under_overlays(Shown shown) {
    shown.view = under_overlays(shown.view);
    shown.nav.keyboard_selected_key = 0;
    return shown;
}

// Finds the smallest redraw that covers the change, trying in turn a moved highlight, a changed
// overlay, a turned page and the whole screen. Each test puts the fields that its redraw covers
// back to their old values, or blanks them, and asks whether anything else differs. A field that
// no test covers, such as the downloads scroll offset, therefore leads to a full redraw.
void Navigator::_mark_changes(const Shown& before) {
    const Shown now = _shown();
    // A key that had no visible effect, such as Left on the first card, ends here and marks
    // nothing.
    if (now == before) return;
    // `now` with the selection put back as it was: equal to `before` when the selection of the
    // screen or overlay with the keys is all that changed.
    Shown unmoved = now;
    int from = 0, to = 0;
    // The branches follow the order in which _handle_key gives out keys, so the highlight compared
    // is the one that the arrows move.
    if (now.view.showing_confirmation) {
        unmoved.view.confirmation_selected = before.view.confirmation_selected;
        from = before.view.confirmation_selected;
        to = now.view.confirmation_selected;
    } else if (now.view.showing_keyboard && now.view.mode == Screen::games) {
        unmoved.nav.keyboard_selected_key = before.nav.keyboard_selected_key;
        from = before.nav.keyboard_selected_key;
        to = now.nav.keyboard_selected_key;
    } else if (now.view.mode == Screen::platforms) {
        unmoved.nav.selected_platform = before.nav.selected_platform;
        from = before.nav.selected_platform;
        to = now.nav.selected_platform;
    } else if (now.view.mode == Screen::sources) {
        unmoved.nav.selected_source = before.nav.selected_source;
        from = before.nav.selected_source;
        to = now.nav.selected_source;
    } else if (now.view.mode == Screen::games) {
        unmoved.nav.selected_game = before.nav.selected_game;
        // Moving to another row also clears the loaded picture flag. Without putting it back,
        // leaving a row whose picture was showing would not count as a plain selection move.
        unmoved.image_loaded = before.image_loaded;
        from = before.nav.selected_game;
        to = now.nav.selected_game;
    } else if (now.view.mode == Screen::downloads) {
        unmoved.download_selected = before.download_selected;
        // Downloads are selected by name, so the names are turned into list positions for the
        // screen, with -1 for no selection.
        from = before.download_selected ? downloads_.entries().index_of(*before.download_selected)
                                        : -1;
        to = now.download_selected ? downloads_.entries().index_of(*now.download_selected) : -1;
    }
    // `now` with the page, search text and selection put back as they were.
    Shown unpaged = now;
    // Putting back the whole navigation state covers page turns on all three lists. Typing in the
    // search also lands here, as it changes only the text, the page and the row.
    unpaged.nav = before.nav;
    unpaged.search_text = before.search_text;
    unpaged.image_loaded = before.image_loaded;
    // Going from platform 4 to 5 on one page passes this test and reports (4, 5). Going from 8 to
    // 9 with nine cards per page also changes platform_page, so it fails here and becomes a page
    // turn.
    if (unmoved == before) {
        // For the dialog the two numbers are 0 for No and 1 for Yes.
        screen_->selection_moved(from, to);
    } else if (_under_overlays(now) == _under_overlays(before)) {
        // Reached when a dialog or the keyboard opens or closes while the screen beneath stays the
        // same.
        screen_->overlay_changed();
    } else if (unpaged == before && !now.view.showing_confirmation &&
               now.view.mode != Screen::downloads) {
        screen_->page_turned();
    } else {
        screen_->everything();
    }
}

// The order of the tests is the order of the layers, and the first one that applies consumes the
// key. Moving a test changes which layer reacts when several are open.
bool Navigator::_handle_key(SDL_Keycode key) {
    if (alerts_ && alerts_->is_showing()) {
        if (key == SDLK_RETURN || key == SDLK_BACKSPACE) alerts_->hide_alert();
        return true;
    }
    // Pause and resume come before the dialog, so they work while the cancel question is open.
    if (key == SDLK_p && view_.mode == Screen::downloads) {
        downloads_.toggle_pause();
        return true;
    }
    if (view_.showing_confirmation) return _handle_confirmation_input(key);
    if (view_.showing_keyboard && view_.mode == Screen::games) {
        _handle_onscreen_keyboard_input(key);
        return true;
    }
    return _handle_normal_input(key);
}

bool Navigator::_handle_normal_input(SDL_Keycode key) {
    const Screen mode = view_.mode;
    switch (key) {
        case SDLK_UP:
        case SDLK_DOWN:
        case SDLK_LEFT:
        case SDLK_RIGHT:
            if (mode == Screen::platforms || mode == Screen::sources) {
                _handle_grid_navigation(key);
            } else if (mode == Screen::games && (key == SDLK_UP || key == SDLK_DOWN)) {
                _navigate_games(key == SDLK_UP ? -1 : 1);
            } else if (mode == Screen::downloads) {
                downloads_.move_selection(key);
            }
            break;
        case SDLK_PAGEUP:
            change_page(1);
            break;
        case SDLK_PAGEDOWN:
            change_page(-1);
            break;
        case SDLK_d:
            // From downloads itself the key is ignored; a switch would store downloads as its own
            // previous screen and leave Back with nowhere to go.
            if (mode != Screen::downloads) switch_view(Screen::downloads);
            break;
        case SDLK_s:
            if (mode == Screen::games) switch_view(Screen::sources);
            break;
        case SDLK_SPACE:
            if (mode == Screen::games) {
                view_.showing_keyboard = true;
                // Key 0 is highlighted whenever the keyboard opens, wherever it was left last
                // time.
                nav_.keyboard_selected_key = 0;
            }
            break;
        case SDLK_RETURN:
            if (mode == Screen::games) {
                _choose_selected_game();
            } else if (mode == Screen::downloads) {
                if (downloads_.selection_listed()) downloads_.ask(Question::cancel);
            } else {
                _handle_ok_button();
            }
            break;
        case SDLK_BACKSPACE:
            _handle_back_button();
            break;
        default:
            break;
    }
    return true;
}

void Navigator::_handle_ok_button() {
    if (view_.showing_confirmation) {
        downloads_.answer();
    } else if (view_.mode == Screen::platforms) {
        _handle_platform_selection();
    } else if (view_.mode == Screen::sources) {
        _handle_source_selection();
    }
}

void Navigator::_handle_back_button() {
    const Screen mode = view_.mode;
    if (mode == Screen::platforms) {
        downloads_.ask(Question::exit);
    } else if (mode == Screen::sources) {
        switch_view(Screen::games);
    } else if (mode == Screen::games) {
        switch_view(Screen::platforms);
    } else if (mode == Screen::downloads) {
        // previous_mode is empty until the first switch, so platforms stands in for it.
        switch_view(view_.previous_mode.value_or(Screen::platforms));
    }
}

bool Navigator::_handle_confirmation_input(SDL_Keycode key) {
    switch (key) {
        case SDLK_LEFT:
        case SDLK_RIGHT:
            view_.confirmation_selected = !view_.confirmation_selected;
            break;
        case SDLK_RETURN:
            // This is the only false in the class. It is returned before answer(), so the
            // coordinator is not told of a confirmed exit here.
            if (view_.confirmation_type == Question::exit && view_.confirmation_selected)
                return false;
            downloads_.answer();
            break;
        case SDLK_BACKSPACE:
            view_.showing_confirmation = false;
            view_.confirmation_selected = false;
            break;
        default:
            break;
    }
    return true;
}

void Navigator::_handle_onscreen_keyboard_input(SDL_Keycode key) {
    if (!keyboard_) return;
    switch (key) {
        case SDLK_LEFT:
        case SDLK_RIGHT:
        case SDLK_UP:
        case SDLK_DOWN:
            // The highlight is one flat index across all rows; keyboard_move works out the row and
            // the place in it.
            nav_.keyboard_selected_key = keyboard_move(key, *keyboard_, nav_.keyboard_selected_key);
            break;
        case SDLK_SPACE:
            if (!search_text_.empty()) search_text_.pop_back();
            break;
        case SDLK_BACKSPACE:
            view_.showing_keyboard = false;
            break;
        case SDLK_RETURN: {
            auto [row, position] = keyboard_->get_keyboard_position(nav_.keyboard_selected_key);
            const std::string& label =
                keyboard_->keyboard_layout[static_cast<std::size_t>(row)]
                                          [static_cast<std::size_t>(position)];
            // Labels other than these four are typed as they stand, so the layout's spelling of a
            // command must match the text here exactly.
            if (label == "<") {
                if (!search_text_.empty()) search_text_.pop_back();
            } else if (label == "Return") {
                view_.showing_keyboard = false;
            } else if (label == "Space") {
                search_text_ += ' ';
            } else if (label == "Clear") {
                search_text_.clear();
            } else {
                search_text_ += label;
            }
            // The search text is part of the games query, so after an edit the old page and row
            // may lie beyond the new results.
            nav_.game_page = 0;
            nav_.selected_game = 0;
            break;
        }
        default:
            break;
    }
}

// Expects the old mode to be still in place for its first two steps: the hook fires only on the
// way from platforms to games, and previous_mode takes the screen being left. It does not notify
// the screen itself; for keys, the comparison in handle_key does.
void Navigator::switch_view(Screen mode) {
    if (view_.mode == Screen::platforms && mode == Screen::games && on_games_opening)
        on_games_opening();
    view_.previous_mode = view_.mode;
    view_.mode = mode;
    if (mode == Screen::downloads) {
        downloads_.select_first();
    } else if (mode == Screen::platforms) {
        nav_.selected_source = 0;
        nav_.source_page = 0;
        // Clears the search as well, so the next platform opens on its full list.
        _reset_game_selection();
    }
}

void Navigator::_reset_game_selection() {
    nav_.game_page = 0;
    nav_.selected_game = 0;
    search_text_.clear();
    view_.showing_keyboard = false;
    _reset_game_image_state();
}

void Navigator::_reset_game_image_state() {
    game_hold_timer_ = 0;
    is_image_loaded_ = false;
    // Copies the row, so callers must set selected_game before they call this.
    last_selected_game_ = nav_.selected_game;
}

void Navigator::_handle_platform_selection() {
    search_text_.clear();
    view_.showing_keyboard = false;
    // The pages are dropped before the switch, so the games screen never starts from a page cached
    // on an earlier visit.
    cached_games_.clear();
    switch_view(Screen::games);
}

void Navigator::_handle_source_selection() {
    cached_games_.clear();
    switch_view(Screen::games);
}

// Wraps round at both ends and selects the first entry of the new page. Card selections count
// through the whole list, so page 1 with nine cards selects 9, while the games selection counts
// within the page and becomes 0.
void Navigator::change_page(int direction) {
    const Screen mode = view_.mode;
    if (mode == Screen::platforms) {
        const auto count = static_cast<long long>(platforms().size());
        if (count == 0) return;
        const int pages = page_count(count, Config::CARDS_PER_PAGE);
        nav_.platform_page = wrap_page(nav_.platform_page, direction, pages);
        nav_.selected_platform = nav_.platform_page * Config::CARDS_PER_PAGE;
    } else if (mode == Screen::games) {
        // The total covers all pages of the current search, not only the one held, so the number
        // of pages can be derived from it.
        const std::int64_t total = current_games().total_games;
        if (total == 0) return;
        const int pages = page_count(total, Config::GAMES_PER_PAGE);
        nav_.game_page = wrap_page(nav_.game_page, direction, pages);
        nav_.selected_game = 0;
        _reset_game_image_state();
    } else if (mode == Screen::sources) {
        const auto count = static_cast<long long>(sources(current_platform_id()).size());
        if (count == 0) return;
        const int pages = page_count(count, Config::CARDS_PER_PAGE);
        nav_.source_page = wrap_page(nav_.source_page, direction, pages);
        nav_.selected_source = nav_.source_page * Config::CARDS_PER_PAGE;
    }
}

void Navigator::_handle_grid_navigation(SDL_Keycode key) {
    if (view_.mode == Screen::platforms) {
        const int count = static_cast<int>(platforms().size());
        const GridSelection next =
            grid_move(key, count, {nav_.selected_platform, nav_.platform_page});
        nav_.selected_platform = next.selected;
        nav_.platform_page = next.page;
        return;
    }
    // If the sources cannot be read, the exception is logged and the selection and page keep their
    // values, because both are assigned after the last call that can fail.
    try {
        const int count = static_cast<int>(sources(current_platform_id()).size());
        const GridSelection next = grid_move(key, count, {nav_.selected_source, nav_.source_page});
        nav_.selected_source = next.selected;
        nav_.source_page = next.page;
    } catch (const std::exception& e) {
        logger().error(std::string("Error handling sources navigation: ") + e.what(), true);
    }
}

void Navigator::_navigate_games(int direction) {
    const GamesPage& page = current_games();
    if (page.games.empty() || page.total_games == 0) return;
    const int next = nav_.selected_game + direction;
    if (next < 0) {
        change_page(-1);
        // After the page turn, current_games() answers for another page, so the last row is taken
        // from a fresh call. If only one page exists, the wrap leads back to it and Up on row 0
        // selects its last row.
        const auto& rows = current_games().games;
        if (!rows.empty()) nav_.selected_game = static_cast<int>(rows.size()) - 1;
    } else if (next >= static_cast<int>(page.games.size())) {
        change_page(1);
    } else {
        nav_.selected_game = next;
    }
    // Runs after the selection is final, so the timer starts from zero for the row now
    // highlighted.
    _reset_game_image_state();
}

void Navigator::update_image_timer(std::uint32_t delta_ms) {
    // Remembered so that the screen is told only when the flag flips, not on every call while a
    // row stays selected.
    const bool was_loaded = is_image_loaded_;
    // Catches row changes made without a reset of the picture state, such as the return to row 0
    // after a keyboard entry.
    if (last_selected_game_ != nav_.selected_game) {
        game_hold_timer_ = 0;
        is_image_loaded_ = false;
        last_selected_game_ = nav_.selected_game;
    } else {
        game_hold_timer_ += delta_ms;
        if (game_hold_timer_ >= static_cast<std::uint32_t>(Config::IMAGE_LOAD_DELAY))
            is_image_loaded_ = true;
    }
    if (is_image_loaded_ != was_loaded) screen_->game_picture();
}

std::string Navigator::current_platform_id() {
    const auto& listed = platforms();
    const int selected = nav_.selected_platform;
    // An empty platform list leaves the selection at 0, which is already out of range; the empty
    // id is returned for such cases.
    if (selected < 0 || selected >= static_cast<int>(listed.size())) return "";
    return listed[static_cast<std::size_t>(selected)].id;
}

void Navigator::_choose_selected_game() {
    const GamesPage& page = current_games();
    const int selected = nav_.selected_game;
    if (page.games.empty() || selected < 0 || selected >= static_cast<int>(page.games.size()))
        return;
    downloads_.choose(page.games[static_cast<std::size_t>(selected)]);
}

// Reads the list on first use and keeps it, even when it is empty. If the read throws, nothing is
// stored and the next call tries again.
const std::vector<PlatformRecord>& Navigator::platforms() {
    if (!cached_platforms_) {
        cached_platforms_ = database_ ? database_->get_platforms() : std::vector<PlatformRecord>{};
    }
    return *cached_platforms_;
}

const std::vector<SourceRecord>& Navigator::sources(const std::string& platform_id) {
    auto it = cached_sources_.find(platform_id);
    if (it == cached_sources_.end()) {
        // The read finishes before the entry is made, so a failed read does not leave an empty
        // list cached for the platform.
        auto read = database_ ? database_->get_sources(platform_id) : std::vector<SourceRecord>{};
        it = cached_sources_.emplace(platform_id, std::move(read)).first;
    }
    return it->second;
}

const GamesPage& Navigator::current_games() {
    const std::string platform_id = current_platform_id();
    const auto& listed = sources(platform_id);
    const int selected = nav_.selected_source;
    // Outside the list, and on "All Sources", the id is 0: no source filter.
    std::int64_t source_id = 0;
    // The id comes from the list and not from the index itself, as the selection is only a
    // position in this platform's sources.
    if (selected >= 0 && selected < static_cast<int>(listed.size())) {
        source_id = listed[static_cast<std::size_t>(selected)].id;
    }
    const int page = nav_.game_page;
    // The key holds every input of the query that can vary, so a change of platform, source,
    // search text or page cannot pick up another query's rows.
    const std::string key = games_page_key(platform_id, source_id, search_text_, page);
    return cached_games_.get(key, [&]() -> GamesPage {
        if (!database_) return {};
        // The offset is worked out in 64 bits: page is widened before the multiplication, so a
        // high page number cannot overflow an int. Page 0 skips nothing and page 2 skips two pages
        // of rows.
        auto [total, games] =
            database_->get_games(platform_id, source_id, search_text_, Config::GAMES_PER_PAGE,
                                 std::int64_t{page} * Config::GAMES_PER_PAGE);
        GamesPage read{total, std::move(games), {}};
        // The hook is optional, and without it the installed part stays empty. It is asked once
        // for all ids of the page instead of once per game.
        if (installed_among) {
            std::vector<std::int64_t> ids;
            for (const GameRecord& game : read.games) ids.push_back(game.id);
            read.installed = installed_among(ids);
        }
        return read;
    });
}

// Cached pages carry their installed marks, and the cache key does not reflect installs, so the
// pages have to be dropped for the marks to be worked out again.
void Navigator::installs_changed() {
    cached_games_.clear();
    screen_->everything();
}

// May be called more than once, since the pointer is cleared after closing. Later reads find no
// database and give empty lists, while platforms and sources already cached are still returned.
void Navigator::close_database() {
    if (!database_) return;
    database_->close();
    database_.reset();
}
