// The application controller: owns SDL, the window, the font, the views and the catalog, and
// runs the frame loop. Its facets live in app_shell.cpp, navigation.cpp, downloads.cpp, frame.cpp.
#pragma once

#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "app/event_pump.h"
#include "app/sdl_error.h"
#include "utils/clock.h"
#include "utils/handles.h"

class GameDownloaderApp : public InputHandler {
  public:
    // Builds the whole controller, or logs, cleans up and rethrows the error that stopped it.
    explicit GameDownloaderApp(Clock& clock = system_clock());
    ~GameDownloaderApp() override;
    GameDownloaderApp(const GameDownloaderApp&) = delete;
    GameDownloaderApp& operator=(const GameDownloaderApp&) = delete;

    // Loading sequence, frame loop, cleanup. Never lets an ordinary error out.
    void run();
    // Releases everything; safe on a partly built controller and when called twice.
    void cleanup();

    // Asks the frame loop to stop after the current frame (the interrupt signal uses this).
    static void request_stop() { stop_requested_.store(true); }
    static bool stop_requested() { return stop_requested_.load(); }
    static void reset_stop_request() { stop_requested_.store(false); }

    // Input, called by the event pump for presses and repeats alike.
    bool _handle_input_event(SDL_Keycode key) override;
    bool _handle_controller_button(int button) override;
    bool _handle_d_pad_controller_button(int hat_value) override;
    void _handle_window_event(const SDL_WindowEvent& event) override;

    SDL_Window* window() const { return window_.get(); }
    SDL_Renderer* renderer() const { return renderer_.get(); }
    TTF_Font* font() const { return font_.get(); }
    SDL_Joystick* joystick() const { return joystick_.get(); }
    EventPump& event_pump() { return event_pump_; }

    // One frame without its pacing: events, timers, downloads, drawing. running takes what the
    // event pump said, and stays as it was when the pump fails. Tests drive single frames with it.
    void _run_frame(std::uint32_t delta_ms, bool& running);

  private:
    void _sdl_error_context(const char* operation, const std::function<void()>& step);
    void _initialize_sdl();
    WindowPtr _create_window();
    RendererPtr _create_renderer();
    FontPtr _load_font();
    void _initialize_views();
    void _initialize_joystick();
    bool _process_events();
    void _simulate_loading();
    void _show_loading_stage(const char* text, double progress);

    // Per-frame facets, filled in by navigation, downloads and frame composition.
    void _update_game_image_timer(std::uint32_t delta_ms);
    void _update_downloads();
    void _render();

    Clock& clock_;
    EventPump event_pump_;

    bool sdl_started_ = false, ttf_started_ = false, img_started_ = false;
    bool cleaned_up_ = false;
    WindowPtr window_;
    RendererPtr renderer_;
    FontPtr font_;
    JoystickPtr joystick_;

    std::string view_mode_ = "platforms";
    std::uint32_t game_hold_timer_ = 0;

    static inline std::atomic<bool> stop_requested_{false};
};
