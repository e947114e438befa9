// Drains SDL's event queue once per frame and repeats held joystick and game-controller buttons
// and d-pad positions.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <vector>

#include "base/clock.h"

// What the pump hands events to. Each call returns false when the program is to end.
class InputHandler {
  public:
    virtual ~InputHandler() = default;
    virtual bool _handle_input_event(SDL_Keycode key) = 0;
    virtual bool _handle_controller_button(int button) = 0;
    virtual bool _handle_d_pad_controller_button(int hat_value) = 0;
    virtual void _handle_window_event(const SDL_WindowEvent& event) = 0;
};

// The key a named game-controller button (SDL_GameControllerButton) acts as; SDLK_UNKNOWN for the
// buttons without a role.
SDL_Keycode key_for_controller_button(int button);

class EventPump {
  public:
    EventPump(InputHandler& handler, Clock& clock) : handler_(handler), clock_(clock) {}

    // Handles every pending event, then the repeats that are due. False: the program is to end.
    bool process_events();
    // Forgets held buttons and the held hat position.
    void clear();

    // On: game-controller buttons act as their keys, and joystick button and hat events are
    // ignored, since SDL sends those as well for the same presses of a game controller and a
    // joystick opened without a mapping has no numbers to go by. Off: the reverse.
    void use_game_controller(bool on) { game_controller_ = on; }
    bool uses_game_controller() const { return game_controller_; }

    struct HeldButton {
        int button;
        double last_time;  // wall-clock seconds of the last press or repeat
    };
    const std::vector<HeldButton>& held_joy_buttons() const { return held_joy_buttons_; }
    const std::vector<HeldButton>& held_controller_buttons() const {
        return held_controller_buttons_;
    }
    int held_hat_button() const { return held_hat_button_; }

  private:
    bool handle_event(const SDL_Event& event);
    bool repeat_held(double now);

    InputHandler& handler_;
    Clock& clock_;
    bool game_controller_ = false;
    std::vector<HeldButton> held_joy_buttons_;         // in order of first press
    std::vector<HeldButton> held_controller_buttons_;  // in order of first press
    int held_hat_button_ = SDL_HAT_CENTERED;
    double last_hat_time_ = 0;
};
