// The application shell: owns SDL, the window, the font, the views, the navigator and the download
// coordinator, and runs the frame loop. app_shell.cpp holds start-up, the frame loop and cleanup;
// frame.cpp what each view is handed.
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
#include "app/frame_content.h"
#include "app/frame_times.h"
#include "app/navigation_state.h"
#include "app/navigator.h"
#include "app/sdl_error.h"
#include "base/clock.h"
#include "base/handles.h"

class TextureManager;
class DrawCache;
class PlatformsView;
class SourcesView;
class GamesView;
class KeyboardView;
class DownloadView;
class ConfirmationDialog;
class AlertDialog;
class AlertManager;
class LoadingScreen;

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

    Navigator& navigator() { return navigator_; }
    DownloadCoordinator& downloads() { return downloads_; }
    KeyboardView* keyboard_view() const { return keyboard_view_.get(); }
    ConfirmationContent _get_confirmation_content();

  private:
    void _sdl_error_context(const char* operation, const std::function<void()>& step);
    void _initialize_sdl();
    WindowPtr _create_window();
    RendererPtr _create_renderer();
    static void _prefer_plain_window_surface();
    FontPtr _load_font();
    void _initialize_views();
    void _initialize_joystick();
    bool _process_events();
    void _simulate_loading();
    void _show_loading_stage(const char* text, double progress);

    void _render();
    // The loading frame shown while a platform's games list opens; drawn on this thread, so the
    // renderer never leaves it.
    void _play_loading_animation();

    // --- Frame composition (frame.cpp) ---
    void _clear_screen();
    void _render_main_view();
    void _render_overlays();
    void _present_frame();
    void _render_platforms_view();
    void _render_sources_view();
    void _render_games_view();
    void _render_download_view();
    void _render_confirmation_dialog();
    // --- end of frame composition ---

    Clock& clock_;
    EventPump event_pump_;
    FrameTimes frame_times_;

    bool sdl_started_ = false, ttf_started_ = false, img_started_ = false;
    bool cleaned_up_ = false;
    bool render_failed_ = false;  // the current frame failed while drawing
    WindowPtr window_;
    RendererPtr renderer_;
    // Drawing into the window's own surface, whose pixels the draw cache may then work on.
    bool software_renderer_ = false;
    FontPtr font_;
    JoystickPtr joystick_;

    AlertManager* alert_manager_ = nullptr;

    // --- Drawing: textures and views ---
    // Views hold plain pointers to the renderer, font and texture manager; cleanup drops the views
    // and the textures before any of those goes.
    std::unique_ptr<TextureManager> texture_manager_;
    // Texts and stamps the views keep between frames; they belong to the renderer.
    std::unique_ptr<DrawCache> draw_cache_;
    std::unique_ptr<PlatformsView> platforms_view_;
    std::unique_ptr<SourcesView> sources_view_;
    std::unique_ptr<GamesView> games_view_;
    std::unique_ptr<DownloadView> download_view_;
    std::unique_ptr<KeyboardView> keyboard_view_;
    std::unique_ptr<ConfirmationDialog> confirmation_dialog_;
    std::unique_ptr<AlertDialog> alert_dialog_;
    std::unique_ptr<LoadingScreen> loading_screen_;
    ViewState view_state_;
    // Both share view_state_, so they come after it; the navigator hands download keys on.
    DownloadCoordinator downloads_;
    Navigator navigator_;
    // --- end of drawing members ---

    static inline std::atomic<bool> stop_requested_{false};
};
