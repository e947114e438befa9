/*
 * Checks how an EventPump turns SDL's event queue and held pad inputs into calls on an
 * InputHandler. Tests queue keys or set the state of a virtual pad, run one frame at a chosen time
 * with frame_at(), and compare the calls a recording handler has noted, in order. The time comes
 * from a fake clock, so repeats are tested without waiting. The base fixture uses raw joystick
 * events, which arrive as numbers; the derived one opens a second pad as a game controller, whose
 * buttons and directions arrive as keys.
 */
#include "app/event_pump.h"

#include <gtest/gtest.h>

#include "base/handles.h"
#include "fake_clock.h"
#include "virtual_pad.h"

namespace {

struct Call {
    char kind;  // 'k' key, 'b' button, 'h' hat, 'w' window
    int value;
    bool operator==(const Call&) const = default;
};

// Notes a call before answering it, so the call that ends the program is in the list too. The stop
// value is compared without regard to the kind of call.
class RecordingHandler : public InputHandler {
  public:
    bool _handle_input_event(SDL_Keycode key) override { return record('k', key); }
    bool _handle_controller_button(int button) override { return record('b', button); }
    bool _handle_d_pad_controller_button(int hat) override { return record('h', hat); }
    // The answer is dropped here: a window event has no way to ask for the end.
    void _handle_window_event(const SDL_WindowEvent& e) override { record('w', e.event); }

    std::vector<Call> calls;
    int stop_on_value = -1000;

  private:
    bool record(char kind, int value) {
        calls.push_back({kind, value});
        return value != stop_on_value;
    }
};

class EventPumpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_JOYSTICK), 0) << SDL_GetError();
        // No axes, eight buttons and one hat, so button numbers run from 0 to 7.
        int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 0, 8, 1);
        ASSERT_GE(index, 0) << SDL_GetError();
        joystick.reset(SDL_JoystickOpen(index));
        ASSERT_TRUE(joystick);
        // Attaching and opening a device queue events of their own, which the first frame of a
        // test would otherwise have to handle.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    void TearDown() override {
        // Closed by hand because the members are destroyed only after TearDown(), when SDL has
        // already quit.
        joystick.reset();
        SDL_Quit();
    }

    // Sets only the state; SDL makes an event of it at its next joystick update, within a frame. A
    // press and its release therefore need a frame each, or the press goes unseen.
    void press(int button, bool down) {
        SDL_JoystickSetVirtualButton(joystick.get(), button, down ? 1 : 0);
    }
    void hat(Uint8 value) { SDL_JoystickSetVirtualHat(joystick.get(), 0, value); }
    void key(SDL_Keycode sym) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = sym;
        SDL_PushEvent(&e);
    }
    // One frame at the given wall-clock time; returns what the pump said.
    bool frame_at(double seconds) {
        clock.seconds = seconds;
        return pump.process_events();
    }

    FakeClock clock;
    RecordingHandler handler;
    // Built from the handler and the clock, so it has to be declared after them.
    EventPump pump{handler, clock};
    JoystickPtr joystick;
};

TEST_F(EventPumpTest, KeysGoToTheKeyHandlerInOrder) {
    key(SDLK_DOWN);
    key(SDLK_RETURN);
    EXPECT_TRUE(frame_at(0));
    EXPECT_EQ(handler.calls, (std::vector<Call>{{'k', SDLK_DOWN}, {'k', SDLK_RETURN}}));
}

TEST_F(EventPumpTest, HeldButtonRepeatsEvery250msUntilReleased) {
    // The press is call one at 10.0. Repeats follow at 10.25, at 10.533 (10.49 is only 0.24 s
    // after the last) and at 10.79 (10.70 is only 0.167 s after), which makes four calls.
    press(3, true);
    frame_at(10.0);
    // Repeats come on the first frame at or after each 250 ms mark, measured from the last one.
    for (double t : {10.1, 10.249, 10.25, 10.3, 10.49, 10.533, 10.70, 10.79}) frame_at(t);
    // By 11.5 another repeat would be due, 0.71 s after the last, but the release is handled first
    // and no fifth call comes.
    press(3, false);
    frame_at(11.5);
    EXPECT_EQ(handler.calls, (std::vector<Call>{{'b', 3}, {'b', 3}, {'b', 3}, {'b', 3}}));
    EXPECT_TRUE(pump.held_joy_buttons().empty());
}

TEST_F(EventPumpTest, SeveralHeldButtonsRepeatInOrderOfFirstPress) {
    // The higher number goes down first, so repeating in numeric order would fail the test.
    press(5, true);
    frame_at(0.0);
    press(1, true);
    frame_at(0.1);
    frame_at(0.4);  // both due
    EXPECT_EQ(handler.calls, (std::vector<Call>{{'b', 5}, {'b', 1}, {'b', 5}, {'b', 1}}));
}

TEST_F(EventPumpTest, HatRepeatsAndStopsWhenCentred) {
    hat(SDL_HAT_UP);
    frame_at(0.0);
    frame_at(0.25);
    hat(SDL_HAT_RIGHTDOWN);  // a diagonal is held and repeated like any other value
    frame_at(0.3);
    frame_at(0.6);
    // Centring reaches the handler as a call of its own, unlike a button's release, but is not
    // repeated even at 2.0.
    hat(SDL_HAT_CENTERED);
    frame_at(0.7);
    frame_at(2.0);
    EXPECT_EQ(handler.calls, (std::vector<Call>{{'h', SDL_HAT_UP},
                                                {'h', SDL_HAT_UP},
                                                {'h', SDL_HAT_RIGHTDOWN},
                                                {'h', SDL_HAT_RIGHTDOWN},
                                                {'h', SDL_HAT_CENTERED}}));
    EXPECT_EQ(pump.held_hat_button(), SDL_HAT_CENTERED);
}

TEST_F(EventPumpTest, FalseFromAHandlerOrAQuitEndsTheProgram) {
    handler.stop_on_value = SDLK_ESCAPE;
    key(SDLK_ESCAPE);
    key(SDLK_a);  // not handled in this frame; it stays queued
    EXPECT_FALSE(frame_at(0.0));
    EXPECT_TRUE(frame_at(0.01));
    EXPECT_EQ(handler.calls, (std::vector<Call>{{'k', SDLK_ESCAPE}, {'k', SDLK_a}}));

    handler.stop_on_value = 7;
    // The handler refuses this press, and a refused button must not be kept as held, or it would
    // go on repeating.
    press(7, true);
    EXPECT_FALSE(frame_at(0.02));
    EXPECT_TRUE(pump.held_joy_buttons().empty());

    // Leaves the quit event alone in the queue, so the false below comes from it and not from some
    // earlier input.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    EXPECT_FALSE(frame_at(0.03));
}

TEST_F(EventPumpTest, RepeatThatAsksToEndStopsThePump) {
    press(2, true);
    frame_at(0.0);
    // Set only after the first press was accepted, so it is the repeat at 0.3 that is refused.
    handler.stop_on_value = 2;
    EXPECT_FALSE(frame_at(0.3));
}

// The pump with a pad opened through SDL's game-controller interface.
class GameControllerPumpTest : public EventPumpTest {
  protected:
    void SetUp() override {
        // The base fixture's joystick stays idle; the mapped pad is opened as a game controller.
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        EventPumpTest::SetUp();
        const int index = virtual_pad::attach(true);
        ASSERT_GE(index, 0) << SDL_GetError();
        controller.reset(SDL_GameControllerOpen(index));
        ASSERT_TRUE(controller) << SDL_GetError();
        // Borrowed from the controller, which closes it; it must not be closed separately or used
        // after the controller is reset.
        pad = SDL_GameControllerGetJoystick(controller.get());
        pump.use_game_controller(true);
        // Flushes again, since the second pad was attached and opened after the base set-up had
        // flushed.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    void TearDown() override {
        controller.reset();
        EventPumpTest::TearDown();
    }

    void pad_button(int button, bool down) { SDL_JoystickSetVirtualButton(pad, button, down); }
    void pad_hat(Uint8 value) { SDL_JoystickSetVirtualHat(pad, 0, value); }

    GameControllerPtr controller;
    SDL_Joystick* pad = nullptr;
};

TEST_F(GameControllerPumpTest, NamedButtonsActAsTheirKeys) {
    const struct {
        int button;
        SDL_Keycode key;
    } buttons[] = {
        {virtual_pad::A, SDLK_RETURN},      {virtual_pad::B, SDLK_BACKSPACE},
        {virtual_pad::X, SDLK_d},           {virtual_pad::Y, SDLK_SPACE},
        {virtual_pad::L, SDLK_PAGEDOWN},    {virtual_pad::R, SDLK_PAGEUP},
        {virtual_pad::SELECT, SDLK_s},      {virtual_pad::START, SDLK_p},
        {virtual_pad::GUIDE, SDLK_UNKNOWN},  // no role: nothing
    };
    // Press and release get a frame each, both at time 0, so no repeat can fall due and exactly
    // one key is expected.
    for (const auto& [button, key] : buttons) {
        handler.calls.clear();
        pad_button(button, true);
        frame_at(0);
        pad_button(button, false);
        frame_at(0);
        const std::vector<Call> expected =
            key == SDLK_UNKNOWN ? std::vector<Call>{} : std::vector<Call>{{'k', key}};
        EXPECT_EQ(handler.calls, expected) << "joystick button " << button;
        EXPECT_TRUE(pump.held_controller_buttons().empty());
    }
    const struct {
        Uint8 hat;
        SDL_Keycode key;
    } directions[] = {{SDL_HAT_UP, SDLK_UP},
                      {SDL_HAT_DOWN, SDLK_DOWN},
                      {SDL_HAT_LEFT, SDLK_LEFT},
                      {SDL_HAT_RIGHT, SDLK_RIGHT}};
    for (const auto& [hat, key] : directions) {
        handler.calls.clear();
        pad_hat(hat);
        frame_at(0);
        // In this mode centring sends nothing: the list below holds the direction's key alone.
        pad_hat(SDL_HAT_CENTERED);
        frame_at(0);
        EXPECT_EQ(handler.calls, (std::vector<Call>{{'k', key}})) << "hat " << int{hat};
    }
}

TEST_F(GameControllerPumpTest, HeldButtonAndDirectionRepeatUntilReleased) {
    // Times in eighths of a second, so that the 250 ms marks fall exactly.
    pad_button(virtual_pad::B, true);
    // The two inputs keep separate timers. The button acts at 10.0, 10.25 and 10.5, the direction
    // at 10.125, 10.375 and 10.625. Letting go of the button at 10.5625 leaves the direction's
    // timer running; centring at 10.6875 ends it, so 12.0 adds nothing.
    frame_at(10.0);
    pad_hat(SDL_HAT_DOWN);
    frame_at(10.125);
    for (double t : {10.1875, 10.25, 10.3125, 10.375, 10.5}) frame_at(t);
    pad_button(virtual_pad::B, false);
    frame_at(10.5625);
    frame_at(10.625);
    pad_hat(SDL_HAT_CENTERED);
    frame_at(10.6875);
    frame_at(12.0);
    EXPECT_EQ(handler.calls, (std::vector<Call>{{'k', SDLK_BACKSPACE},
                                                {'k', SDLK_DOWN},
                                                {'k', SDLK_BACKSPACE},
                                                {'k', SDLK_DOWN},
                                                {'k', SDLK_BACKSPACE},
                                                {'k', SDLK_DOWN}}));
    EXPECT_TRUE(pump.held_controller_buttons().empty());
}

TEST_F(GameControllerPumpTest, OnlyOneInterfaceOfThePadActs) {
    pad_button(virtual_pad::A, true);
    pad_hat(SDL_HAT_LEFT);
    frame_at(0);
    EXPECT_EQ(handler.calls, (std::vector<Call>{{'k', SDLK_RETURN}, {'k', SDLK_LEFT}}));
    // SDL reports a press on an open game controller as a joystick event too; these must be
    // ignored here, or one press would act twice.
    EXPECT_TRUE(pump.held_joy_buttons().empty());
    EXPECT_EQ(pump.held_hat_button(), SDL_HAT_CENTERED);

    // Numbered settings: the same presses come through the joystick events alone.
    pad_button(virtual_pad::A, false);
    pad_hat(SDL_HAT_CENTERED);
    // The releases are handled before the switch, so nothing stays held on the side being turned
    // off.
    frame_at(0);
    pump.use_game_controller(false);
    handler.calls.clear();
    pad_button(virtual_pad::A, true);
    pad_hat(SDL_HAT_LEFT);
    frame_at(0);
    EXPECT_EQ(handler.calls, (std::vector<Call>{{'b', virtual_pad::A}, {'h', SDL_HAT_LEFT}}));
    EXPECT_TRUE(pump.held_controller_buttons().empty());
}

}  // namespace
