// The application shell: owns SDL, the window, the font, the navigator, the download coordinator
// and the frame composer (with the views), and runs the frame loop: start-up, frames, cleanup.
#pragma once

#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/download_coordinator.h"
#include "app/event_pump.h"
#include "app/frame_composer.h"
#include "app/frame_content.h"
#include "app/frame_failures.h"
#include "app/frame_times.h"
#include "app/navigation_state.h"
#include "app/navigator.h"
#include "app/sdl_error.h"
#include "base/clock.h"
#include "base/handles.h"

class AlertManager;
class KeyboardView;
class LoadingScreen;
class TextureManager;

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
    // The pad: a game controller when "keyMapping" is automatic and SDL has a mapping for one,
    // otherwise a plain joystick (or neither).
    SDL_Joystick* joystick() const { return joystick_.get(); }
    SDL_GameController* game_controller() const { return game_controller_.get(); }
    EventPump& event_pump() { return event_pump_; }

    // One frame without its pacing: events, timers, downloads, drawing. running takes what the
    // event pump said, and stays as it was when the pump fails. Tests drive single frames with it.
    void _run_frame(std::uint32_t delta_ms, bool& running);

    Navigator& navigator() { return navigator_; }
    DownloadCoordinator& downloads() { return downloads_; }
    FrameComposer& composer() { return *composer_; }
    KeyboardView* keyboard_view() const { return composer_ ? composer_->keyboard_view() : nullptr; }
    ConfirmationContent _get_confirmation_content() { return composer_->confirmation_content(); }

  private:
    void _sdl_error_context(const char* operation, const std::function<void()>& step);
    void _initialize_sdl();
    WindowPtr _create_window();
    RendererPtr _create_renderer();
    static void _prefer_plain_window_surface();
    static bool _driver_wakes_on_events();
    FontPtr _load_font();
    // The views, laid out for the current screen size, in a new frame composer.
    void _initialize_views();
    void _initialize_joystick();
    // The state file, handed to the coordinator and the navigator.
    void _open_state_store();
    bool _process_events();
    void _simulate_loading();
    void _show_loading_stage(const char* text, double progress);

    void _render();
    // What the loop knows of the changes to come, after a frame.
    FrameQuiet _quiet() const;
    // The loading frame shown while a platform's games list opens; drawn on this thread, so the
    // renderer never leaves it.
    void _play_loading_animation();

    Clock& clock_;
    EventPump event_pump_;
    FrameTimes frame_times_;

    bool sdl_started_ = false, ttf_started_ = false, img_started_ = false;
    bool cleaned_up_ = false;
    bool render_failed_ = false;  // the current frame failed while drawing
    WindowPtr window_;
    RendererPtr renderer_;
    // Drawing into the window's own surface, which keeps its pixels from one frame to the next.
    bool software_renderer_ = false;
    // The video driver ends a wait for events when input comes (X11 and Wayland do; the others
    // only poll).
    bool events_wake_wait_ = false;
    FontPtr font_;
    JoystickPtr joystick_;
    GameControllerPtr game_controller_;

    AlertManager* alert_manager_ = nullptr;

    // --- Drawing: textures and views ---
    // The composer's views hold plain pointers to the renderer, font and texture manager; cleanup
    // drops the composer and the textures before any of those goes.
    std::unique_ptr<TextureManager> texture_manager_;
    std::unique_ptr<LoadingScreen> loading_screen_;
    ViewState view_state_;
    // What installs left, asked by both below; none when it could not be opened.
    std::unique_ptr<StateStore> state_store_;
    // Both share view_state_, so they come after it; the navigator hands download keys on.
    DownloadCoordinator downloads_;
    Navigator navigator_;
    std::unique_ptr<FrameComposer> composer_;
    // --- end of drawing members ---

    static inline std::atomic<bool> stop_requested_{false};
};
