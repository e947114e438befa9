// Drains SDL's event queue once per frame and repeats held joystick buttons and d-pad positions.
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

class EventPump {
  public:
    EventPump(InputHandler& handler, Clock& clock) : handler_(handler), clock_(clock) {}

    // Handles every pending event, then the repeats that are due. False: the program is to end.
    bool process_events();
    // Forgets held buttons and the held hat position.
    void clear();

    struct HeldButton {
        int button;
        double last_time;  // wall-clock seconds of the last press or repeat
    };
    const std::vector<HeldButton>& held_joy_buttons() const { return held_joy_buttons_; }
    int held_hat_button() const { return held_hat_button_; }

  private:
    bool handle_event(const SDL_Event& event);
    bool repeat_held(double now);

    InputHandler& handler_;
    Clock& clock_;
    std::vector<HeldButton> held_joy_buttons_;  // in order of first press
    int held_hat_button_ = SDL_HAT_CENTERED;
    double last_hat_time_ = 0;
};
