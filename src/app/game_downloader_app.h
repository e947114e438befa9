// The application controller: owns SDL, the window, the font, the views and the catalog, and
// runs the frame loop. Its facets live in app_shell.cpp, navigation.cpp, downloads.cpp, frame.cpp.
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

#include "app/event_pump.h"
#include "app/frame_content.h"
#include "app/navigation_state.h"
#include "app/sdl_error.h"
#include "data/database.h"
#include "utils/clock.h"
#include "utils/handles.h"

class TextureManager;
class platformsView;
class SourcesView;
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
    Database* database() const { return database_.get(); }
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
    void _render_alert();
    ConfirmationContent _get_confirmation_content();
    // (total, page rows) for the current platform, source, search text and page.
    const GamesPage& _get_current_games_list();
    std::string _get_current_platform_id();
    const std::vector<PlatformRecord>& _platforms();
    const std::vector<SourceRecord>& _sources(const std::string& platform_id);
    std::size_t _download_count() const;  // entries in the registry of downloads
    // --- end of frame composition ---

    Clock& clock_;
    EventPump event_pump_;

    bool sdl_started_ = false, ttf_started_ = false, img_started_ = false;
    bool cleaned_up_ = false;
    WindowPtr window_;
    RendererPtr renderer_;
    FontPtr font_;
    JoystickPtr joystick_;

    std::uint32_t game_hold_timer_ = 0;

    // --- Drawing: textures, views, navigation and catalog caches ---
    // Views hold plain pointers to the renderer, font and texture manager; cleanup drops the views
    // and the textures before any of those goes.
    std::unique_ptr<TextureManager> texture_manager_;
    std::unique_ptr<platformsView> platforms_view_;
    std::unique_ptr<SourcesView> sources_view_;
    std::unique_ptr<LoadingScreen> loading_screen_;
    ViewState view_state_;
    NavigationState nav_state_;
    std::string search_text_;
    std::optional<std::vector<PlatformRecord>> cached_platforms_;
    std::map<std::string, std::vector<SourceRecord>> cached_sources_;
    GamesPageCache cached_games_;
    std::unique_ptr<Database> database_;
    // --- end of drawing members ---

    static inline std::atomic<bool> stop_requested_{false};
};
