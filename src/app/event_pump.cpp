// Event dispatch and the 250 ms repeat of held controller input (wall-clock based).
#include "app/event_pump.h"

#include <algorithm>

#include "base/config.h"

namespace {
// Turns SDL events into calls on the input handler and sends held input again while it stays down.
// A press enters a held list only once the handler has accepted it, and a release takes it out.
// After the queue is empty, the repeat pass compares each held entry's time with the clock. A
// false from the handler passes straight up to the caller and ends the pass at once.
constexpr double repeat_interval_seconds() {
    return Config::CONTROLLER_BUTTON_REPEAT_RATE / 1000.0;
}

// A press of a button already held (its release was lost) restarts its repeat.
void hold(std::vector<EventPump::HeldButton>& held, int button, double now) {
    // The search keeps one entry per button, so one release is enough to end its repeat.
    auto found = std::find_if(held.begin(), held.end(),
                              [&](const EventPump::HeldButton& h) { return h.button == button; });
    if (found != held.end()) {
        found->last_time = now;
    } else {
        held.push_back({button, now});
    }
}

void release(std::vector<EventPump::HeldButton>& held, int button) {
    std::erase_if(held, [&](const EventPump::HeldButton& h) { return h.button == button; });
}
}  // namespace

SDL_Keycode key_for_controller_button(int button) {
    switch (button) {
        case SDL_CONTROLLER_BUTTON_A:
            return SDLK_RETURN;
        case SDL_CONTROLLER_BUTTON_B:
            return SDLK_BACKSPACE;
        case SDL_CONTROLLER_BUTTON_X:
            return SDLK_d;
        case SDL_CONTROLLER_BUTTON_Y:
            return SDLK_SPACE;
        case SDL_CONTROLLER_BUTTON_LEFTSHOULDER:
            return SDLK_PAGEDOWN;
        case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER:
            return SDLK_PAGEUP;
        case SDL_CONTROLLER_BUTTON_BACK:
            return SDLK_s;
        case SDL_CONTROLLER_BUTTON_START:
            return SDLK_p;
        case SDL_CONTROLLER_BUTTON_DPAD_UP:
            return SDLK_UP;
        case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
            return SDLK_DOWN;
        case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
            return SDLK_LEFT;
        case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
            return SDLK_RIGHT;
        default:
            return SDLK_UNKNOWN;
    }
}

bool EventPump::process_events() {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (!handle_event(event)) return false;
    }
    // The clock is read after the queue is drained, so a press from this same call is measured
    // from its own time and normally waits a full interval.
    return repeat_held(clock_.now_seconds());
}

void EventPump::clear() {
    held_joy_buttons_.clear();
    held_controller_buttons_.clear();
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
            // Keyboard keys enter no held list: SDL itself sends further key-down events while a
            // key stays down.
            return handler_._handle_input_event(event.key.keysym.sym);
        case SDL_JOYBUTTONDOWN: {
            if (game_controller_) return true;
            int button = event.jbutton.button;
            if (!handler_._handle_controller_button(button)) return false;
            hold(held_joy_buttons_, button, clock_.now_seconds());
            return true;
        }
        case SDL_JOYBUTTONUP:
            // Releases are handled in both modes, so a button held while the mode switches does
            // not go on repeating.
            release(held_joy_buttons_, event.jbutton.button);
            return true;
        case SDL_JOYHATMOTION:
            if (game_controller_) return true;
            if (!handler_._handle_d_pad_controller_button(event.jhat.value)) return false;
            // A hat has no release event. Its return to the centre arrives here as
            // SDL_HAT_CENTERED, and storing that value stops the repeat.
            held_hat_button_ = event.jhat.value;
            last_hat_time_ = clock_.now_seconds();
            return true;
        case SDL_CONTROLLERBUTTONDOWN: {
            const SDL_Keycode key = key_for_controller_button(event.cbutton.button);
            // Buttons without a key leave here, so the held list contains only buttons that
            // repeat_held can translate.
            if (!game_controller_ || key == SDLK_UNKNOWN) return true;
            if (!handler_._handle_input_event(key)) return false;
            hold(held_controller_buttons_, event.cbutton.button, clock_.now_seconds());
            return true;
        }
        case SDL_CONTROLLERBUTTONUP:
            release(held_controller_buttons_, event.cbutton.button);
            return true;
        default:
            return true;
    }
}

bool EventPump::repeat_held(double now) {
    for (HeldButton& held : held_joy_buttons_) {
        if (now - held.last_time >= repeat_interval_seconds()) {
            if (!handler_._handle_controller_button(held.button)) return false;
            // Counting restarts from now, not from the time the repeat was due. With 250 ms, a
            // button pressed at 10.00 s and next checked at 11.00 s repeats once, not four times,
            // and is next due at 11.25 s.
            held.last_time = now;
        }
    }
    for (HeldButton& held : held_controller_buttons_) {
        if (now - held.last_time >= repeat_interval_seconds()) {
            if (!handler_._handle_input_event(key_for_controller_button(held.button))) return false;
            held.last_time = now;
        }
    }
    if (held_hat_button_ != SDL_HAT_CENTERED && now - last_hat_time_ >= repeat_interval_seconds()) {
        if (!handler_._handle_d_pad_controller_button(held_hat_button_)) return false;
        last_hat_time_ = now;
    }
    return true;
}
