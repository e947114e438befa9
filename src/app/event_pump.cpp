// Event dispatch and the 250 ms repeat of held controller input (wall-clock based).
#include "app/event_pump.h"

#include <algorithm>

#include "base/config.h"

namespace {
constexpr double repeat_interval_seconds() {
    return Config::CONTROLLER_BUTTON_REPEAT_RATE / 1000.0;
}
}  // namespace

bool EventPump::process_events() {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (!handle_event(event)) return false;
    }
    return repeat_held(clock_.now_seconds());
}

void EventPump::clear() {
    held_joy_buttons_.clear();
    held_hat_button_ = SDL_HAT_CENTERED;
    last_hat_time_ = 0;
}

bool EventPump::handle_event(const SDL_Event& event) {
    switch (event.type) {
        case SDL_QUIT:
            return false;
        case SDL_WINDOWEVENT:
            handler_._handle_window_event(event.window);
            return true;
        case SDL_KEYDOWN:
            return handler_._handle_input_event(event.key.keysym.sym);
        case SDL_JOYBUTTONDOWN: {
            int button = event.jbutton.button;
            if (!handler_._handle_controller_button(button)) return false;
            double now = clock_.now_seconds();
            auto held = std::find_if(held_joy_buttons_.begin(), held_joy_buttons_.end(),
                                     [&](const HeldButton& h) { return h.button == button; });
            if (held != held_joy_buttons_.end()) {
                held->last_time = now;
            } else {
                held_joy_buttons_.push_back({button, now});
            }
            return true;
        }
        case SDL_JOYBUTTONUP:
            std::erase_if(held_joy_buttons_,
                          [&](const HeldButton& h) { return h.button == event.jbutton.button; });
            return true;
        case SDL_JOYHATMOTION:
            if (!handler_._handle_d_pad_controller_button(event.jhat.value)) return false;
            held_hat_button_ = event.jhat.value;
            last_hat_time_ = clock_.now_seconds();
            return true;
        default:
            return true;
    }
}

bool EventPump::repeat_held(double now) {
    for (HeldButton& held : held_joy_buttons_) {
        if (now - held.last_time >= repeat_interval_seconds()) {
            if (!handler_._handle_controller_button(held.button)) return false;
            held.last_time = now;
        }
    }
    if (held_hat_button_ != SDL_HAT_CENTERED && now - last_hat_time_ >= repeat_interval_seconds()) {
        if (!handler_._handle_d_pad_controller_button(held_hat_button_)) return false;
        last_hat_time_ = now;
    }
    return true;
}
