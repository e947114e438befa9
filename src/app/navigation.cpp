// Input mapping and navigation: controller buttons and d-pad positions become keys, and keys
// become moves, page changes, view switches, keyboard entry and dialog answers.
#include <algorithm>

#include "app/game_downloader_app.h"
#include "app/navigation_rules.h"
#include "base/config.h"
#include "base/logger.h"
#include "ui/alert_manager.h"
#include "ui/keyboard_view.h"
#include "ui/loading_screen.h"

// Looks the button number up in a table built from Config and passes the matching key to
// _handle_input_event, whose result it returns. A number in no row leaves key at SDLK_UNKNOWN and
// yields true, so an unmapped button changes nothing.
bool GameDownloaderApp::_handle_controller_button(int button) {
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
    return key == SDLK_UNKNOWN ? true : _handle_input_event(key);
}

// Works as the button lookup does, so d-pad and buttons end in the same key handler. The whole hat
// value must equal one of the four settings; any other value is ignored and yields true.
bool GameDownloaderApp::_handle_d_pad_controller_button(int hat_value) {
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
    return key == SDLK_UNKNOWN ? true : _handle_input_event(key);
}

// Offers the key to one layer at a time, topmost first: alert, pause key, confirmation dialog,
// on-screen keyboard, then the screen itself. False comes back only from the dialog, when the exit
// question is answered with Yes; every other path returns true.
bool GameDownloaderApp::_handle_input_event(SDL_Keycode key) {
    // A showing alert swallows every key, so nothing underneath reacts. The Return or Backspace
    // that dismisses it has no second effect.
    if (alert_manager_ && alert_manager_->is_showing()) {
        if (key == SDLK_RETURN || key == SDLK_BACKSPACE) alert_manager_->hide_alert();
        return true;
    }
    // Pause and resume come before the dialog, so they work while the cancel question is open.
    if (key == SDLK_p && view_state_.mode == Screen::downloads) {
        downloads_.toggle_pause();
        return true;
    }
    if (view_state_.showing_confirmation) return _handle_confirmation_input(key);
    if (view_state_.showing_keyboard && view_state_.mode == Screen::games) {
        _handle_onscreen_keyboard_input(key);
        return true;
    }
    return _handle_normal_input(key);
}

bool GameDownloaderApp::_handle_normal_input(SDL_Keycode key) {
    const Screen mode = view_state_.mode;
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
                _handle_download_navigation(key);
            }
            break;
        // Page Up goes forward and Page Down goes back, so by the button table R means next page
        // and L means previous page.
        case SDLK_PAGEUP:
            _change_page(1);
            break;
        case SDLK_PAGEDOWN:
            _change_page(-1);
            break;
        case SDLK_d:
            // The test protects previous_mode. Switching from downloads to downloads would record
            // downloads as the previous screen, and Back would then never leave it.
            if (mode != Screen::downloads) _switch_view(Screen::downloads);
            break;
        case SDLK_s:
            if (mode == Screen::games) _switch_view(Screen::sources);
            break;
        case SDLK_SPACE:
            if (mode == Screen::games) {
                view_state_.showing_keyboard = true;
                // The highlight restarts at key 0 on each opening, while search text typed earlier
                // is kept for further editing.
                nav_state_.keyboard_selected_key = 0;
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

void GameDownloaderApp::_handle_ok_button() {
    if (view_state_.showing_confirmation) {
        downloads_.answer();
    } else if (view_state_.mode == Screen::platforms) {
        _handle_platform_selection();
    } else if (view_state_.mode == Screen::sources) {
        _handle_source_selection();
    }
}

// Platforms is the root screen, so Back asks the exit question there instead of switching.
// Downloads can be opened from each of the other screens, so it returns to the recorded
// previous_mode, or to platforms when none was recorded.
void GameDownloaderApp::_handle_back_button() {
    const Screen mode = view_state_.mode;
    if (mode == Screen::platforms) {
        downloads_.ask(Question::exit);
    } else if (mode == Screen::sources) {
        _switch_view(Screen::games);
    } else if (mode == Screen::games) {
        _switch_view(Screen::platforms);
    } else if (mode == Screen::downloads) {
        _switch_view(view_state_.previous_mode.value_or(Screen::platforms));
    }
}

bool GameDownloaderApp::_handle_confirmation_input(SDL_Keycode key) {
    switch (key) {
        case SDLK_LEFT:
        case SDLK_RIGHT:
            // With only two answers, Left and Right do the same thing: they flip the flag.
            view_state_.confirmation_selected = !view_state_.confirmation_selected;
            break;
        case SDLK_RETURN:
            // A confirmed exit bypasses downloads_.answer() and sends false up to the caller of
            // _handle_input_event. Return on the exit question with No highlighted still goes to
            // answer(), as do both answers to the other questions.
            if (view_state_.confirmation_type == Question::exit &&
                view_state_.confirmation_selected)
                return false;
            downloads_.answer();
            break;
        case SDLK_BACKSPACE:
            // Backspace closes the dialog without calling answer() and puts the highlight back on
            // No.
            view_state_.showing_confirmation = false;
            view_state_.confirmation_selected = false;
            break;
        default:
            break;
    }
    return true;
}

void GameDownloaderApp::_handle_onscreen_keyboard_input(SDL_Keycode key) {
    if (!keyboard_view_) return;
    switch (key) {
        case SDLK_LEFT:
        case SDLK_RIGHT:
        case SDLK_UP:
        case SDLK_DOWN:
            nav_state_.keyboard_selected_key =
                keyboard_move(key, *keyboard_view_, nav_state_.keyboard_selected_key);
            break;
        case SDLK_SPACE:
            // The empty test is needed because pop_back on an empty string is undefined behaviour.
            if (!search_text_.empty()) search_text_.pop_back();
            break;
        case SDLK_BACKSPACE:
            view_state_.showing_keyboard = false;
            break;
        case SDLK_RETURN: {
            // The highlight is stored as one flat index; the view converts it to a row and a place
            // in that row, which together index the layout.
            auto [row, position] =
                keyboard_view_->get_keyboard_position(nav_state_.keyboard_selected_key);
            const std::string& label =
                keyboard_view_->keyboard_layout[static_cast<std::size_t>(row)]
                                               [static_cast<std::size_t>(position)];
            // Four labels act as commands and any other label is appended as text, so a new
            // command key needs its own branch here or its name ends up in the search.
            if (label == "<") {
                if (!search_text_.empty()) search_text_.pop_back();
            } else if (label == "Return") {
                view_state_.showing_keyboard = false;
            } else if (label == "Space") {
                search_text_ += ' ';
            } else if (label == "Clear") {
                search_text_.clear();
            } else {
                search_text_ += label;
            }
            // A different search text can give a shorter list, so the old page and row may no
            // longer exist; both go back to the start.
            nav_state_.game_page = 0;
            nav_state_.selected_game = 0;
            break;
        }
        default:
            break;
    }
}

// Changes the screen and prepares the one being entered. The order matters: the animation test and
// previous_mode both need the old mode, so they come before it is overwritten.
void GameDownloaderApp::_switch_view(Screen mode) {
    if (view_state_.mode == Screen::platforms && mode == Screen::games) _play_loading_animation();
    view_state_.previous_mode = view_state_.mode;
    view_state_.mode = mode;
    if (mode == Screen::downloads) {
        // The downloads screen is entered with a fresh selection, not with the one from the last
        // visit.
        downloads_.select_first();
    } else if (mode == Screen::platforms) {
        // The source index belongs to one platform's list, so it is dropped on return to the
        // platforms, where another platform may be picked.
        nav_state_.selected_source = 0;
        nav_state_.source_page = 0;
        _reset_game_selection();
    }
}

// The games page is queried by the next frame, not here; the animation only covers the switch.
// Its frame is drawn on this thread during the wait, so the renderer never leaves its thread.
void GameDownloaderApp::_play_loading_animation() {
    if (loading_screen_) loading_screen_->render(0.5, "Retreiving Games List...");
    // The wait blocks for the full time even when there is no loading screen to draw.
    clock_.delay_ms(Config::LOADING_ANIMATION_SPEED);
}

void GameDownloaderApp::_reset_game_selection() {
    nav_state_.game_page = 0;
    nav_state_.selected_game = 0;
    search_text_.clear();
    view_state_.showing_keyboard = false;
    // Must follow the reset of selected_game, because it copies that row into last_selected_game_.
    _reset_game_image_state();
}

// Starts the wait for the game picture again. Recording the current row here keeps
// _update_game_image_timer from seeing a row change on its next call and spending that call on a
// second reset.
void GameDownloaderApp::_reset_game_image_state() {
    game_hold_timer_ = 0;
    is_image_loaded_ = false;
    last_selected_game_ = nav_state_.selected_game;
}

// Opens the games of the highlighted platform with an empty search and no cached pages. The games
// page needs no reset here, since _switch_view did that on the way back to the platforms.
void GameDownloaderApp::_handle_platform_selection() {
    search_text_.clear();
    view_state_.showing_keyboard = false;
    cached_games_.clear();
    _switch_view(Screen::games);
}

// Drops the cached pages but keeps the search text, so a search carries over to the newly chosen
// source.
void GameDownloaderApp::_handle_source_selection() {
    cached_games_.clear();
    _switch_view(Screen::games);
}

// Turns the page of the current screen's list, wrapping at both ends; an empty list is left alone.
// On the downloads screen it does nothing.
void GameDownloaderApp::_change_page(int direction) {
    const Screen mode = view_state_.mode;
    if (mode == Screen::platforms) {
        const auto count = static_cast<long long>(_platforms().size());
        if (count == 0) return;
        const int pages = page_count(count, Config::CARDS_PER_PAGE);
        nav_state_.platform_page = wrap_page(nav_state_.platform_page, direction, pages);
        // Platform and source selections index the whole list, so the first card of a page is page
        // times cards per page: with nine cards, page 2 starts at 18.
        nav_state_.selected_platform = nav_state_.platform_page * Config::CARDS_PER_PAGE;
    } else if (mode == Screen::games) {
        const std::int64_t total = _get_current_games_list().total_games;
        if (total == 0) return;
        const int pages = page_count(total, Config::GAMES_PER_PAGE);
        nav_state_.game_page = wrap_page(nav_state_.game_page, direction, pages);
        // Unlike the card grids, the games selection is a row within the page, so the first row is
        // 0 on every page.
        nav_state_.selected_game = 0;
        game_hold_timer_ = 0;
        is_image_loaded_ = false;
        last_selected_game_ = 0;
    } else if (mode == Screen::sources) {
        const auto count = static_cast<long long>(_sources(_get_current_platform_id()).size());
        if (count == 0) return;
        const int pages = page_count(count, Config::CARDS_PER_PAGE);
        nav_state_.source_page = wrap_page(nav_state_.source_page, direction, pages);
        nav_state_.selected_source = nav_state_.source_page * Config::CARDS_PER_PAGE;
    }
}

void GameDownloaderApp::_handle_grid_navigation(SDL_Keycode key) {
    if (view_state_.mode == Screen::platforms) {
        const int count = static_cast<int>(_platforms().size());
        const GridSelection next =
            grid_move(key, count, {nav_state_.selected_platform, nav_state_.platform_page});
        nav_state_.selected_platform = next.selected;
        nav_state_.platform_page = next.page;
        return;
    }
    // Reading the sources may throw. The selection is assigned only after the move has been worked
    // out, so a failure is logged and leaves the user where they were.
    try {
        const int count = static_cast<int>(_sources(_get_current_platform_id()).size());
        const GridSelection next =
            grid_move(key, count, {nav_state_.selected_source, nav_state_.source_page});
        nav_state_.selected_source = next.selected;
        nav_state_.source_page = next.page;
    } catch (const std::exception& e) {
        logger().error(std::string("Error handling sources navigation: ") + e.what(), true);
    }
}

// Moves one row up or down and runs over into the neighbouring page at either edge. As
// _change_page wraps, Up on the first row of the first page leads to the last row of the last
// page.
void GameDownloaderApp::_navigate_games(int direction) {
    const GamesPage& page = _get_current_games_list();
    if (page.games.empty() || page.total_games == 0) return;
    const int next = nav_state_.selected_game + direction;
    if (next < 0) {
        _change_page(-1);
        // The list is fetched again because page still refers to the page just left. The new one
        // may be shorter, so its own size gives the last row.
        const auto& rows = _get_current_games_list().games;
        if (!rows.empty()) nav_state_.selected_game = static_cast<int>(rows.size()) - 1;
    } else if (next >= static_cast<int>(page.games.size())) {
        _change_page(1);
    } else {
        nav_state_.selected_game = next;
    }
    _reset_game_image_state();
}

void GameDownloaderApp::_handle_download_navigation(SDL_Keycode key) {
    downloads_.move_selection(key);
}

// Counts how long the same row has stayed selected and sets is_image_loaded_ once that reaches
// IMAGE_LOAD_DELAY. A row change restarts the count, and the time passed in with that call is not
// credited to the new row.
void GameDownloaderApp::_update_game_image_timer(std::uint32_t delta_ms) {
    if (last_selected_game_ != nav_state_.selected_game) {
        game_hold_timer_ = 0;
        is_image_loaded_ = false;
        last_selected_game_ = nav_state_.selected_game;
        return;
    }
    game_hold_timer_ += delta_ms;
    if (game_hold_timer_ >= static_cast<std::uint32_t>(Config::IMAGE_LOAD_DELAY))
        is_image_loaded_ = true;
}

// Gives an empty string when the selection lies outside the list, as it does when there are no
// platforms.
std::string GameDownloaderApp::_get_current_platform_id() {
    const auto& platforms = _platforms();
    const int selected = nav_state_.selected_platform;
    if (selected < 0 || selected >= static_cast<int>(platforms.size())) return "";
    return text_of(platforms[static_cast<std::size_t>(selected)], "id");
}

void GameDownloaderApp::_choose_selected_game() {
    const GamesPage& page = _get_current_games_list();
    const int selected = nav_state_.selected_game;
    // The row is checked against the page at hand, since a page can hold fewer rows than the one
    // the selection was made on.
    if (page.games.empty() || selected < 0 || selected >= static_cast<int>(page.games.size()))
        return;
    downloads_.choose(page.games[static_cast<std::size_t>(selected)]);
}
