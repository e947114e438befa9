// The pad through SDL's game-controller interface when "keyMapping" is automatic: a virtual
// handheld pad with a mapping of its own drives the program by its named buttons, once per press;
// one without a mapping is opened as a plain joystick that does nothing; numbered settings keep
// the plain joystick even for a pad SDL has a mapping for.
#include <SDL.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "virtual_pad.h"

using app_fixture::AppTest;
using app_fixture::FakeBackend;

namespace {

// Drives the program with a virtual SDL pad and checks the navigation state that results. The
// fixture attaches the pad before the program starts, then sets buttons or the hat on the joystick
// handle the program itself opened and runs one frame, so input takes the path from SDL's event
// queue through the event pump to the navigator. Two flags choose the set-up; derived fixtures
// change them in their constructors, because before_app() reads them later. Time comes from the
// fixture's clock, so the repeat tests advance it by hand instead of sleeping.
class GameControllerTest : public AppTest {
  protected:
    void before_app() override {
        // Has to be set before the program opens the pad, since this setting decides between the
        // controller interface and the plain joystick.
        Config::KEY_MAPPING_AUTO = auto_mapping;
        // The dummy video driver never focuses a window, and SDL drops pad events of unfocused
        // ones.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        // Only the joystick subsystem: starting the game-controller one is the program's task.
        ASSERT_EQ(SDL_Init(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
        // The result is a device index, negative on failure, which the next check has to rule out
        // before the index is used.
        const int device = virtual_pad::attach(pad_mapped);
        ASSERT_GE(device, 0) << SDL_GetError();
        // Checks the premise of the test: SDL must know a mapping exactly when the fixture wants
        // one. A mapping known for the unmapped pad would make the plain-joystick tests run on the
        // wrong kind of pad.
        ASSERT_EQ(SDL_IsGameController(device) == SDL_TRUE, pad_mapped);
        // Kept for the log test, which expects the mapping line to begin with this id.
        guid = virtual_pad::guid_of(device);
    }
    void TearDown() override {
        AppTest::TearDown();  // its cleanup quits SDL, which takes the virtual pad away
        // Config is static and outlives the fixture, so the flag is put back for the tests that
        // follow in the same process.
        Config::KEY_MAPPING_AUTO = false;
    }

    // The pad as the program opened it.
    SDL_Joystick* pad() const {
        // SDL's virtual-pad setters take a joystick handle. For a controller this is the joystick
        // inside it, which the controller owns, so callers must not close it.
        return app->game_controller() ? SDL_GameControllerGetJoystick(app->game_controller())
                                      : app->joystick();
    }
    // Starts with running at false, so the check shows that the frame set it to true and that the
    // input did not end the program.
    void frame() {
        bool running = false;
        app->_run_frame(33, running);
        EXPECT_TRUE(running);
    }
    // The setter changes the virtual device's state; SDL turns the change into an event when the
    // frame pumps events. Without a frame between press and release, the second state would
    // overwrite the first and no press would be seen.
    void hold(int button, bool down) {
        SDL_JoystickSetVirtualButton(pad(), button, down ? 1 : 0);
        frame();
    }
    // The value is an SDL_HAT_* position for hat 0. A direction stays held over later frames until
    // SDL_HAT_CENTERED is set.
    void hold_hat(Uint8 value) {
        SDL_JoystickSetVirtualHat(pad(), 0, value);
        frame();
    }
    // Runs two frames, one with the button down and one with it up, so the button is no longer
    // held when the caller checks the result.
    void tap(int button) {
        hold(button, true);
        hold(button, false);
    }
    void tap_hat(Uint8 value) {
        hold_hat(value);
        hold_hat(SDL_HAT_CENTERED);
    }
    const ViewState& view() { return app->navigator().view_state(); }
    const NavigationState& nav() { return app->navigator().nav_state(); }

    // The defaults describe a mapped pad under automatic mapping. UnmappedPadTest and
    // NumberedSettingsTest turn off one flag apiece.
    bool auto_mapping = true;
    bool pad_mapped = true;
    std::string guid;
};

TEST_F(GameControllerTest, OpensTheMappedPadAsAGameControllerAndLogsItsMapping) {
    // The program holds the pad through one of two handles: with a controller open, the joystick
    // handle stays null. pad() relies on this to pick the right one.
    ASSERT_NE(app->game_controller(), nullptr);
    EXPECT_EQ(app->joystick(), nullptr);
    EXPECT_TRUE(app->event_pump().uses_game_controller());
    const std::string text = log();
    // The line break after the name makes sure nothing follows it in the log. The mapping is
    // compared up to its first two bindings, which show A on button 1 and B on button 0.
    for (const std::string& line :
         {std::string("Number of joysticks detected: 1"),
          std::string("Game controller: ") + virtual_pad::MAPPED_NAME + "\n",
          "Controller mapping: " + guid + "," + virtual_pad::MAPPED_NAME + ",a:b1,b:b0,"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(text.find("Joystick initialized successfully"), std::string::npos);
}

// With the shipped numbers still in the configuration (A 0, B 1, ..., hat right 2), a joystick
// event of the same press acting as well would show: the pad's B is joystick button 0, its A
// button 1, and L, R, START and every direction would act twice.
struct ButtonCase {
    // Also becomes the suffix of the test's name, so it has to be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    std::vector<SDL_Keycode> before;  // keys to the screen the pad is tried on
    int button;                       // joystick button number; -1: the d-pad
    // Read when button is negative; the button cases pass 0 here.
    Uint8 hat;
    // Gets the program and the backend as arguments because the table is built outside the
    // fixture, where neither exists yet.
    std::function<void(GameDownloaderApp&, FakeBackend&)> expect;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ButtonCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const ButtonCase& c, std::ostream* out) {
    *out << c.name;
}

// Right selects platform 1 and Return opens its games list, on page 0 with row 0 selected.
const std::vector<SDL_Keycode> ps_games = {SDLK_RIGHT, SDLK_RETURN};

class GameControllerButtons : public GameControllerTest,
                              public ::testing::WithParamInterface<ButtonCase> {};

// The starting screen is reached with keys, so the press under test is the pad's first input.
TEST_P(GameControllerButtons, ActOnceAsTheirKeys) {
    const ButtonCase& c = GetParam();
    for (SDL_Keycode k : c.before) key(k);
    if (c.button >= 0) {
        tap(c.button);
    } else {
        tap_hat(c.hat);
    }
    // Runs after the release frame, so a second action caused by the release would show as well.
    c.expect(*app, *backend);
}

INSTANTIATE_TEST_SUITE_P(
    Table, GameControllerButtons,
    ::testing::Values(
        ButtonCase{"a_opens_the_games_list",
                   {},
                   virtual_pad::A,
                   0,
                   [](GameDownloaderApp& app, FakeBackend&) {
                       // If joystick button 1 also acted as the configured B, the result would
                       // differ in either order: A then B returns to the platforms, and B then A
                       // opens the exit question and closes it on No.
                       EXPECT_EQ(app.navigator().view_state().mode, Screen::games);
                       EXPECT_FALSE(app.navigator().view_state().showing_confirmation);
                   }},
        ButtonCase{"b_asks_to_exit",
                   {},
                   virtual_pad::B,
                   0,
                   [](GameDownloaderApp& app, FakeBackend&) {
                       // A second action from joystick button 0, the configured A, would close the
                       // question on No, or open the games list that B then leaves. Either way no
                       // question would be showing.
                       EXPECT_TRUE(app.navigator().view_state().showing_confirmation);
                       EXPECT_EQ(app.navigator().view_state().confirmation_type, Question::exit);
                   }},
        ButtonCase{"x_opens_the_downloads",
                   {},
                   virtual_pad::X,
                   0,
                   [](GameDownloaderApp& app, FakeBackend&) {
                       EXPECT_EQ(app.navigator().view_state().mode, Screen::downloads);
                   }},
        ButtonCase{"y_opens_the_keyboard", ps_games, virtual_pad::Y, 0,
                   [](GameDownloaderApp& app, FakeBackend&) {
                       EXPECT_TRUE(app.navigator().view_state().showing_keyboard);
                       EXPECT_EQ(app.navigator().view_state().mode, Screen::games);
                   }},
        ButtonCase{"l_goes_back_a_page", ps_games, virtual_pad::L, 0,
                   [](GameDownloaderApp& app, FakeBackend&) {
                       EXPECT_EQ(app.navigator().nav_state().game_page, 2);  // 23 games: wraps
                   }},
        ButtonCase{"r_goes_forward_a_page", ps_games, virtual_pad::R, 0,
                   [](GameDownloaderApp& app, FakeBackend&) {
                       // A press that acted twice would end on page 2.
                       EXPECT_EQ(app.navigator().nav_state().game_page, 1);
                   }},
        ButtonCase{"select_opens_the_sources", ps_games, virtual_pad::SELECT, 0,
                   [](GameDownloaderApp& app, FakeBackend&) {
                       EXPECT_EQ(app.navigator().view_state().mode, Screen::sources);
                   }},
        ButtonCase{"start_pauses_the_download",
                   {SDLK_RIGHT, SDLK_RETURN, SDLK_RETURN, SDLK_LEFT, SDLK_RETURN, SDLK_d},
                   virtual_pad::START,
                   0,
                   [](GameDownloaderApp& app, FakeBackend& backend) {
                       EXPECT_EQ(app.navigator().view_state().mode, Screen::downloads);
                       // Stops this lambda before jobs[0] is read if the keys queued no download:
                       // Return on the game asks, Left moves to Yes and Return confirms.
                       ASSERT_EQ(backend.jobs.size(), 1u);
                       EXPECT_TRUE(backend.jobs[0]->status->is_paused);
                   }},
        ButtonCase{"guide_does_nothing",
                   {},
                   virtual_pad::GUIDE,
                   0,
                   [](GameDownloaderApp& app, FakeBackend&) {
                       EXPECT_EQ(app.navigator().view_state().mode, Screen::platforms);
                       EXPECT_EQ(app.navigator().nav_state().selected_platform, 0);
                   }},
        ButtonCase{"right_moves_one_card",
                   {},
                   -1,
                   SDL_HAT_RIGHT,
                   [](GameDownloaderApp& app, FakeBackend&) {
                       EXPECT_EQ(app.navigator().nav_state().selected_platform, 1);
                   }},
        ButtonCase{"down_moves_one_row",
                   {},
                   -1,
                   SDL_HAT_DOWN,
                   [](GameDownloaderApp& app, FakeBackend&) {
                       // The grid has three cards to a row, so one step down from card 0 is card
                       // 3; two steps would give 6.
                       EXPECT_EQ(app.navigator().nav_state().selected_platform, 3);
                   }},
        ButtonCase{"left_moves_one_card",
                   {SDLK_RIGHT, SDLK_RIGHT},
                   -1,
                   SDL_HAT_LEFT,
                   [](GameDownloaderApp& app, FakeBackend&) {
                       // The keys lead to card 2, so one step gives 1 and a doubled one would give
                       // 0.
                       EXPECT_EQ(app.navigator().nav_state().selected_platform, 1);
                   }},
        ButtonCase{"up_moves_one_row",
                   {SDLK_DOWN, SDLK_DOWN},
                   -1,
                   SDL_HAT_UP,
                   [](GameDownloaderApp& app, FakeBackend&) {
                       // The keys go from 0 to 3 to 6; one step up gives 3, two would give 0.
                       EXPECT_EQ(app.navigator().nav_state().selected_platform, 3);
                   }},
        ButtonCase{"down_moves_one_game", ps_games, -1, SDL_HAT_DOWN,
                   [](GameDownloaderApp& app, FakeBackend&) {
                       EXPECT_EQ(app.navigator().nav_state().selected_game, 1);
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// B toggles the exit question, so repeats can be counted by its state: open on the press, closed
// at 0.25 s, open at 0.5 s, closed at 0.75 s.
TEST_F(GameControllerTest, HeldButtonRepeatsUntilReleased) {
    hold(virtual_pad::B, true);
    EXPECT_TRUE(view().showing_confirmation);
    for (bool expected : {false, true, false}) {
        clock.seconds += 0.125;
        frame();
        // Halfway to the next repeat the question must still be in its former state, the opposite
        // of the expected one.
        ASSERT_NE(view().showing_confirmation, expected) << "no repeat before 250 ms";
        clock.seconds += 0.125;
        frame();
        EXPECT_EQ(view().showing_confirmation, expected);
    }
    hold(virtual_pad::B, false);
    // Long enough for several repeats if the release had been missed.
    clock.seconds += 1.0;
    frame();
    EXPECT_FALSE(view().showing_confirmation);
    EXPECT_TRUE(app->event_pump().held_controller_buttons().empty());
}

TEST_F(GameControllerTest, HeldDirectionRepeatsUntilReleased) {
    keys({SDLK_RIGHT, SDLK_RETURN});
    hold_hat(SDL_HAT_DOWN);
    EXPECT_EQ(nav().selected_game, 1);
    // The press itself moved to row 1; the repeats at 0.25, 0.5 and 0.75 s add one row apiece.
    for (int expected : {2, 3, 4}) {
        clock.seconds += 0.25;
        frame();
        EXPECT_EQ(nav().selected_game, expected);
    }
    hold_hat(SDL_HAT_CENTERED);
    clock.seconds += 1.0;
    frame();
    EXPECT_EQ(nav().selected_game, 4);
}

class UnmappedPadTest : public GameControllerTest {
  protected:
    UnmappedPadTest() { pad_mapped = false; }
};

TEST_F(UnmappedPadTest, OpensAsAPlainJoystickWhoseInputDoesNothing) {
    // Has to stop the test on null, because the taps below use this handle through pad().
    ASSERT_NE(app->joystick(), nullptr);
    EXPECT_EQ(app->game_controller(), nullptr);
    const std::string text = log();
    for (const std::string& line :
         {std::string("Joystick initialized successfully"),
          std::string("No game controller mapping found for ") + virtual_pad::UNMAPPED_NAME}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(text.find("Game controller: "), std::string::npos);

    // frame() also checks that the program keeps running, so none of these buttons may end it.
    for (int button = 0; button < virtual_pad::BUTTON_COUNT; ++button) tap(button);
    for (Uint8 hat : {SDL_HAT_UP, SDL_HAT_RIGHT, SDL_HAT_DOWN, SDL_HAT_LEFT}) tap_hat(hat);
    EXPECT_EQ(view().mode, Screen::platforms);
    EXPECT_FALSE(view().showing_confirmation);
    EXPECT_EQ(nav().selected_platform, 0);
}

class NumberedSettingsTest : public GameControllerTest {
  protected:
    NumberedSettingsTest() { auto_mapping = false; }
};

TEST_F(NumberedSettingsTest, KeepThePlainJoystickEvenForAMappedPad) {
    ASSERT_NE(app->joystick(), nullptr);
    EXPECT_EQ(app->game_controller(), nullptr);
    EXPECT_FALSE(app->event_pump().uses_game_controller());
    EXPECT_NE(log().find("Joystick initialized successfully"), std::string::npos);
    EXPECT_EQ(log().find("Game controller: "), std::string::npos);
    // The missing-mapping message belongs to automatic mode; with numbered settings it must not
    // appear.
    EXPECT_EQ(log().find("No game controller mapping"), std::string::npos);

    // For the directions the setting holds a hat position, not a button number, hence tap_hat()
    // and the cast to SDL's hat type.
    tap_hat(static_cast<Uint8>(Config::CONTROLLER_BUTTON_RIGHT));
    EXPECT_EQ(nav().selected_platform, 1);
    tap(Config::CONTROLLER_BUTTON_A);  // the pad's B by name
    EXPECT_EQ(view().mode, Screen::games);
}

}  // namespace
