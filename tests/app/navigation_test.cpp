// Keys and buttons to navigation: grid, list, downloads-list and keyboard moves, page wrap, view
// switches, dialogs and alerts, the image hold timer, and the pad through a virtual joystick.
#include <gtest/gtest.h>

#include "app/navigation_rules.h"
#include "app_fixture.h"
#include "ui/keyboard_view.h"

using app_fixture::AppTest;

// Checks navigation at two levels. The first tests call the move rules directly, as functions from
// a key and a position to a new position; the later ones send keys or pad events to a whole
// program and read its navigator. There key() handles one key press and returns whether the
// program goes on. Some tests write a position straight into the navigator's state to start from a
// place that would take many presses to reach.
TEST(GridMove, TenEntriesNeverWrapAndCrossPagesInTheSameRow) {
    struct Case {
        SDL_Keycode key;
        // A selection is the entry's index over all pages, then the page. Nine cards fill a page
        // in rows of three, so of ten entries index 9 stands alone on page 1. Right from index 2
        // goes to 9, the start of row 0 there; from 5 it would need index 12, which does not
        // exist, so the selection stays. Left from 9 returns to 2, the last card of row 0.
        GridSelection from, to;
    } cases[] = {
        {SDLK_RIGHT, {2, 0}, {9, 1}},  // row 0 of page 1 exists
        {SDLK_RIGHT, {5, 0}, {5, 0}},  // row 1 of page 1 does not
        {SDLK_RIGHT, {8, 0}, {8, 0}},  {SDLK_DOWN, {9, 1}, {9, 1}}, {SDLK_LEFT, {9, 1}, {2, 0}},
        {SDLK_LEFT, {0, 0}, {0, 0}},   {SDLK_UP, {4, 0}, {1, 0}},   {SDLK_UP, {1, 0}, {1, 0}},
        {SDLK_DOWN, {1, 0}, {4, 0}},   {SDLK_DOWN, {7, 0}, {7, 0}}, {SDLK_RIGHT, {0, 0}, {1, 0}},
        {SDLK_PAGEUP, {3, 0}, {3, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(grid_move(c.key, 10, c.from), c.to)
            << SDL_GetKeyName(c.key) << " from " << c.from.selected;
    }
    // With no entries there is nothing to move to, and the selection stays at zero.
    EXPECT_EQ(grid_move(SDLK_RIGHT, 0, {0, 0}), (GridSelection{0, 0}));
}

TEST(PageWrap, FirstAndLastPagesWrap) {
    // Arguments are the page, the step and the number of pages: 0 - 1 wraps to 2, 2 + 1 wraps to
    // 0, and a single page leads back to itself.
    EXPECT_EQ(wrap_page(0, -1, 3), 2);
    EXPECT_EQ(wrap_page(2, 1, 3), 0);
    EXPECT_EQ(wrap_page(0, 1, 1), 0);
    // Rounds up, so a part-filled last page counts: 23 entries at 10 a page need 3 pages.
    EXPECT_EQ(page_count(23, 10), 3);
    EXPECT_EQ(page_count(10, 9), 2);
}

TEST(DownloadListMove, SevenEntriesScrollWithTheSelection) {
    const std::vector<std::string> names{"a", "b", "c", "d", "e", "f", "g"};
    struct Case {
        SDL_Keycode key;
        // The selection is held by name, or empty when nothing is selected; the number is the
        // first visible row. With five rows showing, "e" at index 4 is the last one visible from
        // scroll 0, so moving to "f" scrolls to 1. The largest scroll is 7 - 5 = 2, which is what
        // a scroll of 9 is cut to.
        DownloadListSelection from, to;
    } cases[] = {
        {SDLK_DOWN, {"e", 0}, {"f", 1}},
        {SDLK_UP, {"b", 1}, {"a", 0}},
        {SDLK_DOWN, {std::nullopt, 2}, {"a", 2}},  // first press only selects
        {SDLK_UP, {"a", 0}, {"a", 0}},
        {SDLK_DOWN, {"g", 2}, {"g", 2}},
        {SDLK_DOWN, {"c", 9}, {"d", 2}},  // out-of-range scroll is clamped
        {SDLK_LEFT, {"c", 0}, {"c", 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(download_list_move(c.key, names, c.from, 5), c.to)
            << SDL_GetKeyName(c.key) << " from " << c.from.selected.value_or("-");
    }
    // Down on an empty list has no first entry to select, so the selection stays empty.
    EXPECT_EQ(download_list_move(SDLK_DOWN, {}, {std::nullopt, 0}, 5),
              (DownloadListSelection{std::nullopt, 0}));
}

TEST_F(AppTest, PlatformPagesWrapAndSelectTheFirstCard) {
    // Ten platforms at nine a page make pages 0 and 1, and index 9 is the first card of page 1.
    key(SDLK_PAGEDOWN);  // from page 0 to the last page
    EXPECT_EQ(app->navigator().nav_state().platform_page, 1);
    EXPECT_EQ(app->navigator().nav_state().selected_platform, 9);
    key(SDLK_PAGEUP);
    EXPECT_EQ(app->navigator().nav_state().platform_page, 0);
    EXPECT_EQ(app->navigator().nav_state().selected_platform, 0);
}

TEST_F(AppTest, GamesListWrapsAcrossPagesAtBothEnds) {
    open_ps_games();
    EXPECT_EQ(selected_game_name(), "Game 01");
    // The 23 games leave rows 0 to 2 on page 2, and row 2 there is entry 2 * 10 + 2, counted from
    // zero: "Game 23".
    key(SDLK_UP);  // row 0 of page 0 -> last row of the last page
    EXPECT_EQ(app->navigator().nav_state().game_page, 2);
    EXPECT_EQ(app->navigator().nav_state().selected_game, 2);
    EXPECT_EQ(selected_game_name(), "Game 23");
    key(SDLK_DOWN);
    EXPECT_EQ(app->navigator().nav_state().game_page, 0);
    EXPECT_EQ(app->navigator().nav_state().selected_game, 0);
    // Nine presses reach row 9 and the tenth moves to row 0 of page 1, which is "Game 11".
    for (int i = 0; i < 10; ++i) key(SDLK_DOWN);  // down off row 9 goes to the next page
    EXPECT_EQ(app->navigator().nav_state().game_page, 1);
    EXPECT_EQ(selected_game_name(), "Game 11");
    // Page Down goes back a page here, so two presses lead from page 1 to 0 and then round to 2.
    key(SDLK_PAGEDOWN);
    key(SDLK_PAGEDOWN);
    EXPECT_EQ(app->navigator().nav_state().game_page, 2)
        << "page -1 from the first page is the last";
}

TEST_F(AppTest, ViewSwitchesKeepOrResetTheGamesListAsTheyShould) {
    open_ps_games();
    // Leaves the first page and ends below row 0, so a reset of either would show in the
    // comparisons below.
    keys({SDLK_DOWN, SDLK_DOWN, SDLK_PAGEUP, SDLK_DOWN});
    app->navigator().search_text() = "Ga";
    // A copy, because the navigator's own state goes on changing.
    const NavigationState before = app->navigator().nav_state();

    key(SDLK_s);  // sources: page, row and search survive a source change
    EXPECT_EQ(app->navigator().view_state().mode, Screen::sources);
    // Right moves to source 1 and Return picks it, which leads back to the games list.
    keys({SDLK_RIGHT, SDLK_RETURN});
    EXPECT_EQ(app->navigator().view_state().mode, Screen::games);
    EXPECT_EQ(app->navigator().nav_state().selected_source, 1);
    EXPECT_EQ(app->navigator().nav_state().game_page, before.game_page);
    EXPECT_EQ(app->navigator().nav_state().selected_game, before.selected_game);
    EXPECT_EQ(app->navigator().search_text(), "Ga");

    key(SDLK_d);  // the downloads view returns where it was entered from, as it was
    EXPECT_EQ(app->navigator().view_state().mode, Screen::downloads);
    key(SDLK_BACKSPACE);
    EXPECT_EQ(app->navigator().view_state().mode, Screen::games);
    EXPECT_EQ(app->navigator().search_text(), "Ga");

    key(SDLK_BACKSPACE);  // games -> platforms resets source, page, row and search
    EXPECT_EQ(app->navigator().view_state().mode, Screen::platforms);
    EXPECT_EQ(app->navigator().nav_state().selected_source, 0);
    EXPECT_EQ(app->navigator().nav_state().game_page, 0);
    EXPECT_EQ(app->navigator().nav_state().selected_game, 0);
    EXPECT_EQ(app->navigator().search_text(), "");
    EXPECT_EQ(app->navigator().nav_state().selected_platform, 1) << "the platform stays selected";
}

TEST_F(AppTest, PlatformsToGamesShowsTheLoadingFrameOnly) {
    // Drops the delays recorded so far, so that the comparison sees those of this one key press.
    clock.delays.clear();
    key(SDLK_RETURN);
    EXPECT_EQ(app->navigator().view_state().mode, Screen::games);
    // The fake clock records the requested delays; exactly one of 100 means a single loading frame
    // was shown.
    EXPECT_EQ(clock.delays, std::vector<std::uint32_t>{100});
    EXPECT_EQ(app->navigator().cached_games().size(), 0u)
        << "the page is queried by the next frame";
    clock.delays.clear();
    key(SDLK_s);
    key(SDLK_RETURN);  // sources -> games: no animation
    EXPECT_TRUE(clock.delays.empty());
}

TEST_F(AppTest, OnScreenKeyboardMovesBetweenRowsOfDifferentLength) {
    open_ps_games();
    key(SDLK_SPACE);
    ASSERT_TRUE(app->navigator().view_state().showing_keyboard);
    KeyboardView& keyboard = *app->keyboard_view();
    // Puts the selection on a key by hand, sends one key press and returns where the selection
    // ended, so the checks do not depend on one another.
    auto move_from = [&](int from, SDL_Keycode k) {
        app->navigator().nav_state().keyboard_selected_key = from;
        key(k);
        return app->navigator().nav_state().keyboard_selected_key;
    };
    // Keys are numbered through the rows: four rows of eleven (0 to 10, 11 to 21, 22 to 32, 33 to
    // 43), then the bottom row with 44 to 47.
    EXPECT_EQ(move_from(11, SDLK_LEFT), 21) << "left on a row's first key wraps to its last";
    EXPECT_EQ(move_from(21, SDLK_RIGHT), 11);
    EXPECT_EQ(move_from(47, SDLK_RIGHT), 44);
    EXPECT_EQ(move_from(3, SDLK_UP), 3) << "up on the top row does nothing";
    EXPECT_EQ(move_from(45, SDLK_DOWN), 45);
    // The eleven positions are spread over the four bottom keys, matching position * 4 / 11
    // rounded down: position 5 gives 20 / 11, so 1, which is key 45.
    const int downs[] = {44, 44, 44, 45, 45, 45, 46, 46, 46, 47, 47};
    for (int position = 0; position < 11; ++position) {
        EXPECT_EQ(move_from(keyboard.get_key_index(3, position), SDLK_DOWN), downs[position])
            << "down from row 3 position " << position;
    }
    // The way up matches position * 11 / 4 rounded down: 0, 2, 5, 8. Up and down do not undo each
    // other: from 45 up leads to position 2, and down from there to 44.
    const int ups[] = {0, 2, 5, 8};
    for (int position = 0; position < 4; ++position) {
        EXPECT_EQ(move_from(44 + position, SDLK_UP), keyboard.get_key_index(3, ups[position]));
    }
    EXPECT_EQ(move_from(0, SDLK_DOWN), 11) << "rows of equal length keep the column";
}

TEST_F(AppTest, OnScreenKeyboardEditsTheSearch) {
    open_ps_games();
    // Moves off the first page and row, so the reset caused by typing can be seen.
    keys({SDLK_PAGEUP, SDLK_DOWN, SDLK_DOWN});
    key(SDLK_SPACE);
    // Selects a key by its index and presses OK on it, without walking there.
    auto press = [&](int index) {
        app->navigator().nav_state().keyboard_selected_key = index;
        key(SDLK_RETURN);
    };
    press(22);  // "A"
    press(45);  // "Space"
    press(1);   // "2"
    EXPECT_EQ(app->navigator().search_text(), "A 2");
    // Typing changes the list of matches, so the selection goes back to its first page and row.
    EXPECT_EQ(app->navigator().nav_state().game_page, 0);
    EXPECT_EQ(app->navigator().nav_state().selected_game, 0);

    // Set by hand again, since typing has just reset both and deleting must be shown to leave them
    // alone.
    app->navigator().nav_state().game_page = 1;
    app->navigator().nav_state().selected_game = 3;
    key(SDLK_SPACE);  // Y deletes one character and keeps the page and row
    EXPECT_EQ(app->navigator().search_text(), "A ");
    EXPECT_EQ(app->navigator().nav_state().game_page, 1);
    EXPECT_EQ(app->navigator().nav_state().selected_game, 3);
    press(47);  // "<"
    EXPECT_EQ(app->navigator().search_text(), "A");
    press(44);  // "Clear"
    EXPECT_EQ(app->navigator().search_text(), "");
    EXPECT_EQ(app->navigator().nav_state().game_page, 0);
    EXPECT_EQ(app->navigator().nav_state().selected_game, 0);
    // Outside the keyboard this key opens the downloads view, so staying on the games screen shows
    // it was ignored.
    key(SDLK_d);  // other keys do nothing while the keyboard is open
    EXPECT_EQ(app->navigator().view_state().mode, Screen::games);
    press(46);  // "Return" closes it
    EXPECT_FALSE(app->navigator().view_state().showing_keyboard);
    key(SDLK_SPACE);
    key(SDLK_BACKSPACE);  // so does B, keeping the text
    EXPECT_FALSE(app->navigator().view_state().showing_keyboard);
}

TEST_F(AppTest, ExitQuestionEndsTheProgramOnlyOnYes) {
    key(SDLK_BACKSPACE);
    EXPECT_TRUE(app->navigator().view_state().showing_confirmation);
    EXPECT_EQ(app->navigator().view_state().confirmation_type, Question::exit);
    EXPECT_FALSE(app->navigator().view_state().confirmation_selected) << "every dialog opens on No";
    // Down leaves the answer on No, as the next press shows: OK closes the dialog and the program
    // goes on.
    EXPECT_TRUE(key(SDLK_DOWN));
    EXPECT_TRUE(key(SDLK_RETURN)) << "OK on No closes the dialog";
    EXPECT_FALSE(app->navigator().view_state().showing_confirmation);
    key(SDLK_BACKSPACE);
    key(SDLK_LEFT);
    EXPECT_TRUE(app->navigator().view_state().confirmation_selected);
    // The false result is the program's signal to end, given once OK is pressed on Yes.
    EXPECT_FALSE(key(SDLK_RETURN));
}

TEST_F(AppTest, AnAlertSwallowsEveryKeyButOkAndBack) {
    // The alert manager is a single shared instance, so the test shows an alert without going
    // through the program.
    AlertManager::get_instance().show_alert("Something");
    for (SDL_Keycode k : {SDLK_RIGHT, SDLK_d, SDLK_p, SDLK_SPACE, SDLK_PAGEUP, SDLK_s}) {
        EXPECT_TRUE(key(k));
        EXPECT_TRUE(AlertManager::get_instance().is_showing());
    }
    // Right would have moved the selection and the letter keys could have switched the screen, so
    // both are checked.
    EXPECT_EQ(app->navigator().view_state().mode, Screen::platforms);
    EXPECT_EQ(app->navigator().nav_state().selected_platform, 0);
    for (SDL_Keycode k : {SDLK_RETURN, SDLK_BACKSPACE}) {
        // Shown again for each key, because the key before it closed the alert.
        AlertManager::get_instance().show_alert("Something");
        key(k);
        EXPECT_FALSE(AlertManager::get_instance().is_showing());
        // On the platforms screen Back normally opens the exit question, so none may be showing
        // after the alert closes.
        EXPECT_FALSE(app->navigator().view_state().showing_confirmation)
            << "the key only closed the alert";
    }
}

TEST_F(AppTest, ImageHoldTimerShowsThePictureAfterTheRowRests) {
    open_ps_games();
    // The call that notices a new row sets the timer to zero and does not count its own 40.
    app->navigator().update_image_timer(40);  // the first frame in the list notices the row
    EXPECT_EQ(app->navigator().game_hold_timer(), 0u);
    app->navigator().update_image_timer(300);
    // 300 + 199 makes 499, one short of the 500 at which the picture is shown; the next call adds
    // the missing 1.
    app->navigator().update_image_timer(199);
    EXPECT_FALSE(app->navigator().is_image_loaded());
    app->navigator().update_image_timer(1);
    EXPECT_TRUE(app->navigator().is_image_loaded());
    key(SDLK_DOWN);
    EXPECT_FALSE(app->navigator().is_image_loaded());
    // Writes the row directly, past the key handling that would have reset the timer.
    app->navigator().nav_state().selected_game = 5;  // a row change the timer notices by itself
    // Although 600 is more than the limit, it belongs to the frame that notices the change and is
    // dropped; the wait starts over at zero.
    app->navigator().update_image_timer(600);
    EXPECT_FALSE(app->navigator().is_image_loaded());
    EXPECT_EQ(app->navigator().game_hold_timer(), 0u);
    app->navigator().update_image_timer(500);
    EXPECT_TRUE(app->navigator().is_image_loaded());
}

TEST_F(AppTest, HeldBackButtonTogglesTheExitQuestionWithEveryRepeat) {
    // Pushes a button press straight into SDL's queue with no release after it, so the program
    // goes on treating the button as held.
    SDL_Event press{};
    press.type = SDL_JOYBUTTONDOWN;
    press.jbutton.button = static_cast<Uint8>(Config::CONTROLLER_BUTTON_B);
    SDL_PushEvent(&press);
    bool running = false;
    app->_run_frame(33, running);
    EXPECT_TRUE(app->navigator().view_state().showing_confirmation);
    for (bool expected : {false, true, false}) {
        clock.seconds += 0.125;
        app->_run_frame(33, running);
        // Each repeat flips the question, so before a repeat is due the state must still be the
        // opposite of the next expected one.
        ASSERT_NE(app->navigator().view_state().showing_confirmation, expected)
            << "no repeat before 250 ms";
        clock.seconds += 0.125;
        app->_run_frame(33, running);
        EXPECT_EQ(app->navigator().view_state().showing_confirmation, expected);
    }
    EXPECT_TRUE(running);
}

// A pad whose buttons are numbered unlike the shipped mapping drives the program through SDL's
// own joystick events.
TEST_F(AppTest, VirtualJoystickWithItsOwnMappingBrowses) {
    // These settings are static and shared with the other tests, so the old values are put back at
    // the end.
    const int saved[] = {Config::CONTROLLER_BUTTON_A, Config::CONTROLLER_BUTTON_RIGHT};
    Config::CONTROLLER_BUTTON_A = 10;  // beyond the eight buttons the shipped mapping numbers
    Config::CONTROLLER_BUTTON_RIGHT = SDL_HAT_LEFT;  // a pad mounted the other way round
    // The dummy video driver never focuses a window, and SDL drops pad events of unfocused ones.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    // Adds the joystick subsystem to an SDL that is already running; the matching
    // SDL_QuitSubSystem() is at the end.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0);
    // A pad with no axes, 12 buttons and one hat; button 10, which stands for A here, needs at
    // least 11 buttons.
    const int device = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 0, 12, 1);
    ASSERT_GE(device, 0);
    SDL_Joystick* pad = SDL_JoystickOpen(device);
    ASSERT_NE(pad, nullptr);
    bool running = false;
    // SDL_JoystickUpdate() turns the changed virtual state into queued events, which the frame
    // then handles. A frame follows each change, so a press and its release are seen separately.
    auto frame = [&] {
        SDL_JoystickUpdate();
        app->_run_frame(33, running);
    };
    // Pushing the hat left has to move the selection right to card 1, because the setting for
    // right now holds the left position.
    SDL_JoystickSetVirtualHat(pad, 0, SDL_HAT_LEFT);
    frame();
    SDL_JoystickSetVirtualHat(pad, 0, SDL_HAT_CENTERED);
    frame();
    EXPECT_EQ(app->navigator().nav_state().selected_platform, 1);
    SDL_JoystickSetVirtualButton(pad, 10, 1);
    frame();
    SDL_JoystickSetVirtualButton(pad, 10, 0);
    frame();
    EXPECT_EQ(app->navigator().view_state().mode, Screen::games);
    // Undone in reverse order: the handle is closed before its device is detached, and the
    // subsystem is shut down last.
    SDL_JoystickClose(pad);
    SDL_JoystickDetachVirtual(device);
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    Config::CONTROLLER_BUTTON_A = saved[0];
    Config::CONTROLLER_BUTTON_RIGHT = saved[1];
}
