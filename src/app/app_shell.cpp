// Construction, the SDL start-up steps, the loading sequence, the frame loop and cleanup.
#include <SDL_image.h>
#include <SDL_ttf.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "app/frame_failures.h"
#include "app/frame_priority.h"
#include "app/game_downloader_app.h"
#include "base/config.h"
#include "base/logger.h"
#include "ui/alert_manager.h"
#include "ui/loading_screen.h"
#include "ui/texture_manager.h"

namespace fs = std::filesystem;

// Builds things in the order they depend on each other: SDL, window, renderer, texture manager and
// font, then the views that point at them, then the database, the download backend and the saved
// jobs. A failing step is logged, cleanup() releases what already exists, and the exception goes
// on to the caller. The handlers call cleanup() themselves because a constructor that throws never
// has its destructor run.
GameDownloaderApp::GameDownloaderApp(Clock& clock)
    : clock_(clock),
      event_pump_(*this, clock),
      downloads_(view_state_, &AlertManager::get_instance(), clock),
      navigator_(view_state_, downloads_, &AlertManager::get_instance()) {
    navigator_.on_games_opening = [this] { _play_loading_animation(); };
    try {
        _initialize_sdl();
        window_ = _create_window();
        // Asked only after SDL has started, since no video driver is chosen before; _quiet() uses
        // the answer in every frame.
        events_wake_wait_ = _driver_wakes_on_events();
        renderer_ = _create_renderer();
        texture_manager_ = std::make_unique<TextureManager>(renderer_.get());
        font_ = _load_font();
        _initialize_views();
        navigator_.use_database(std::make_unique<Database>());
        downloads_.use_backend(make_game_download_backend());
        // Must follow use_backend(): this ends in restore_jobs(), which returns without doing
        // anything while no backend is set.
        _open_state_store();
        downloads_.use_frontend_reload(std::make_unique<FrontendReload>(
            clock_, Config::SYSTEMS_OS, Config::FRONTEND_RELOAD_URL));
        alert_manager_ = &AlertManager::get_instance();
        event_pump_.clear();
        _initialize_joystick();
    } catch (const SDLError& e) {
        logger().error(std::string("SDL initialization error: ") + e.what(), true);
        cleanup();
        throw;
    } catch (const std::exception& e) {
        logger().error(std::string("Initialization error: ") + e.what(), true);
        cleanup();
        throw;
    }
}

// Does nothing more when run() has already cleaned up, as cleanup() works only once.
GameDownloaderApp::~GameDownloaderApp() {
    cleanup();
}

// Runs one start-up step and turns a standard exception from it into an SDLError that names the
// operation. SDL's error text is fetched right after the failure, before another SDL call can
// replace it, and takes the place of the step's own message.
void GameDownloaderApp::_sdl_error_context(const char* operation,
                                           const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception&) {
        throw SDLError(std::string(operation) + " failed: " + SDL_GetError());
    }
}

namespace {
// A step's own check: a failed SDL call becomes an error inside _sdl_error_context.
void check(bool ok) {
    if (!ok) throw std::runtime_error("SDL call failed");
}
}  // namespace

// Notes each library's start in a flag of its own, so that cleanup() quits just those that came up
// when a later one fails.
void GameDownloaderApp::_initialize_sdl() {
    _sdl_error_context("SDL initialization", [&] {
        check(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_JOYSTICK) >= 0);
        sdl_started_ = true;
    });
    _sdl_error_context("SDL_ttf initialization", [&] {
        check(TTF_Init() >= 0);
        ttf_started_ = true;
    });
    _sdl_error_context("SDL_image initialization", [&] {
        // IMG_Init returns a mask of the formats that are ready. A non-zero mask is noted for
        // IMG_Quit before the check, which may still fail when PNG is not the result.
        int started = IMG_Init(IMG_INIT_PNG);
        img_started_ = started != 0;
        check(started == IMG_INIT_PNG);
    });
    logger().info("SDL subsystems initialized successfully");
}

// Takes the current mode of display 0 as the window's size and gives it to Config first, because
// the views built later read their size from there.
WindowPtr GameDownloaderApp::_create_window() {
    WindowPtr window;
    int width = 0, height = 0;
    _sdl_error_context("Window creation", [&] {
        SDL_DisplayMode mode;
        check(SDL_GetCurrentDisplayMode(0, &mode) == 0);
        width = mode.w;
        height = mode.h;
        Config::update_screen_size(width, height);
        window.reset(SDL_CreateWindow(
            Config::APP_NAME.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
            SDL_WINDOW_SHOWN | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_RESIZABLE));
        check(window != nullptr);
    });
    logger().info("Window created successfully with dimensions: " + std::to_string(width) + "x" +
                  std::to_string(height));
    return window;
}

// The software renderer draws into the window's surface, and on X11 SDL by default hands that
// surface to the display through an OpenGL renderer of its own: a texture upload and a GL draw
// every frame, on a machine without a GPU in Mesa's llvmpipe with two threads of its own at the
// frame loop's priority, which costs a large part of every frame even on an idle screen; X11's own
// shared-memory image is far cheaper. Other video drivers (kmsdrm, wayland)
// have no surface of their own and keep SDL's choice, and SDL_FRAMEBUFFER_ACCELERATION set in the
// environment still wins over this hint.
void GameDownloaderApp::_prefer_plain_window_surface() {
    // SDL answers null while no video driver is running, and a string_view must not be made from
    // null, so the pointer is tested first.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver && std::string_view(driver) == "x11")
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
}

// True for x11 and wayland alone. With another driver, or none, _quiet() does not report that
// input ends a wait.
bool GameDownloaderApp::_driver_wakes_on_events() {
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver && (std::string_view(driver) == "x11" || std::string_view(driver) == "wayland");
}

// Tries the software renderer first and a hardware one only when SDL refuses it. Which kind came
// out is read from the renderer's own flags, not from the branch taken, and goes to the
// FrameComposer as part of its target.
RendererPtr GameDownloaderApp::_create_renderer() {
    RendererPtr renderer;
    _sdl_error_context("Renderer creation", [&] {
        // Has to come before the renderer is created, since SDL reads the hint when it first makes
        // the window's surface.
        _prefer_plain_window_surface();
        renderer.reset(SDL_CreateRenderer(window_.get(), -1,
                                          SDL_RENDERER_SOFTWARE | SDL_RENDERER_PRESENTVSYNC));
        if (!renderer) {
            logger().warning("Software renderer failed, attempting hardware acceleration");
            renderer.reset(SDL_CreateRenderer(
                window_.get(), -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC));
        }
        check(renderer != nullptr);
        SDL_RendererInfo info;
        check(SDL_GetRendererInfo(renderer.get(), &info) == 0);
        logger().info(std::string("Created renderer: ") + info.name);
        software_renderer_ = (info.flags & SDL_RENDERER_SOFTWARE) != 0;
    });
    return renderer;
}

// A configuration without a font throws outside the SDL context and reaches the constructor as a
// plain error, while a file SDL_ttf cannot open becomes an SDLError.
FontPtr GameDownloaderApp::_load_font() {
    auto path = Config::get_font_path();
    if (!path) throw std::runtime_error("No suitable font found in configuration");
    FontPtr font;
    _sdl_error_context("Font loading", [&] {
        font.reset(TTF_OpenFont(path->c_str(), Config::FONT_SIZE));
        check(font != nullptr);
    });
    logger().info("Loaded font: " + path->string());
    return font;
}

// Runs at start-up and again after each resize. The navigator and the coordinator hold plain
// pointers to the composer and its keyboard view, so these are set to null before the old composer
// goes and are pointed at the new one afterwards. Window, renderer, font and texture manager must
// already exist and are used again as they are.
void GameDownloaderApp::_initialize_views() {
    // Views keep no state worth carrying over a resize; new ones lay out for the new size, and
    // the texts kept for the old one go with the old composer.
    navigator_.use_invalidation(nullptr);
    downloads_.use_invalidation(nullptr);
    navigator_.use_keyboard(nullptr);
    composer_.reset();
    const FrameComposer::Target target{window_.get(), renderer_.get(), software_renderer_,
                                       font_.get(), texture_manager_.get()};
    const FrameComposer::Model model{view_state_, navigator_, downloads_,
                                     &AlertManager::get_instance()};
    composer_ = std::make_unique<FrameComposer>(target, model, clock_, frame_times_);
    navigator_.use_invalidation(composer_.get());
    downloads_.use_invalidation(composer_.get());
    navigator_.use_keyboard(composer_->keyboard_view());
    loading_screen_ = std::make_unique<LoadingScreen>(renderer_.get(), Config::SCREEN_WIDTH,
                                                      Config::SCREEN_HEIGHT, font_.get(), clock_);
    loading_screen_->set_texture_manager(texture_manager_.get());
    logger().info("Views initialized with current screen dimensions");
}

namespace {
// The first joystick SDL has a game-controller mapping for, opened as a game controller; none
// when no joystick has one or the subsystem cannot start. The subsystem reads the mappings SDL
// knows and those the system adds through SDL_GAMECONTROLLERCONFIG and
// SDL_GAMECONTROLLERCONFIG_FILE; SDL_Quit ends it at cleanup.
GameControllerPtr open_first_game_controller(int joystick_count) {
    // A failure is only a warning here: the null result makes _initialize_joystick() go on with
    // the plain joystick.
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) < 0) {
        logger().warning(std::string("Game controller support unavailable: ") + SDL_GetError());
        return nullptr;
    }
    for (int index = 0; index < joystick_count; ++index) {
        if (!SDL_IsGameController(index)) continue;
        GameControllerPtr controller(SDL_GameControllerOpen(index));
        // A mapped controller that does not open ends the search. The caller catches this and runs
        // on without a device.
        if (!controller) throw std::runtime_error(SDL_GetError());
        return controller;
    }
    return nullptr;
}
}  // namespace

// Opens the store for installed games and remembered downloads. When that fails, the error is
// logged and start-up goes on: no hooks are set, no jobs are restored, and the coordinator skips
// its own writes because it has no store.
void GameDownloaderApp::_open_state_store() {
    try {
        state_store_ = std::make_unique<StateStore>(StateStore::default_file());
    } catch (const std::exception& e) {
        logger().error(std::string("Installed games will not be marked: ") + e.what());
        return;
    }
    // The coordinator and the hook below keep this plain pointer, so state_store_ must stay in
    // place as long as either may use it; cleanup() does not reset it.
    StateStore* store = state_store_.get();
    downloads_.use_state_store(store);
    downloads_.on_installed = [this](const GameRecord&) { navigator_.installs_changed(); };
    navigator_.installed_among = [store](const std::vector<std::int64_t>& ids) {
        // A read error gives an empty set, so the games are listed without marks instead of the
        // error ending the query.
        try {
            return store->installed_among(ids);
        } catch (const std::exception& e) {
            logger().error(std::string("Error reading installed games: ") + e.what());
            return std::set<std::int64_t>{};
        }
    };
    downloads_.restore_jobs();
}

// With automatic mapping, a controller SDL has a mapping for is preferred and joystick 0 is the
// fallback; without it, joystick 0 is opened directly. A failure is logged as a warning and closes
// both handles, so start-up goes on without a device.
void GameDownloaderApp::_initialize_joystick() {
    event_pump_.use_game_controller(Config::KEY_MAPPING_AUTO);
    try {
        int count = SDL_NumJoysticks();
        logger().info("Number of joysticks detected: " + std::to_string(count));
        if (count <= 0) return;
        if (Config::KEY_MAPPING_AUTO) {
            game_controller_ = open_first_game_controller(count);
            if (game_controller_) {
                const char* name = SDL_GameControllerName(game_controller_.get());
                logger().info(std::string("Game controller: ") + (name ? name : "unnamed"));
                // SDL leaves freeing this string to the caller, so it goes into an owning pointer;
                // the controller's name above stays SDL's own.
                const SdlTextPtr mapping(SDL_GameControllerMapping(game_controller_.get()));
                logger().info(std::string("Controller mapping: ") +
                              (mapping ? mapping.get() : "none"));
                // With a controller open, the same device is not opened a second time as a plain
                // joystick.
                return;
            }
        }
        joystick_.reset(SDL_JoystickOpen(0));
        if (!joystick_) throw std::runtime_error(SDL_GetError());
        logger().info("Joystick initialized successfully");
        if (Config::KEY_MAPPING_AUTO) {
            const char* name = SDL_JoystickName(joystick_.get());
            logger().info(std::string("No game controller mapping found for ") +
                          (name ? name : "the joystick") +
                          "; its buttons do nothing without keyMapping numbers");
        }
    } catch (const std::exception& e) {
        game_controller_.reset();
        joystick_.reset();
        logger().warning(std::string("Failed to initialize joystick: ") + e.what());
    }
}

bool GameDownloaderApp::_handle_input_event(SDL_Keycode key) {
    return navigator_.handle_key(key);
}

bool GameDownloaderApp::_handle_controller_button(int button) {
    return navigator_.handle_button(button);
}

bool GameDownloaderApp::_handle_d_pad_controller_button(int hat_value) {
    return navigator_.handle_hat(hat_value);
}

// The games page is queried by the next frame, not here; the animation only covers the switch.
void GameDownloaderApp::_play_loading_animation() {
    if (loading_screen_) loading_screen_->render(0.5, "Retreiving Games List...");
    // Blocks the frame loop for this time, so the picture just drawn stays up and no events are
    // handled meanwhile.
    clock_.delay_ms(Config::LOADING_ANIMATION_SPEED);
}

// SDL sends SIZE_CHANGED for every change of size, and RESIZED after it when the change came from
// outside the program. The first only asks for a full redraw, the second rebuilds the views.
void GameDownloaderApp::_handle_window_event(const SDL_WindowEvent& event) {
    if (event.event == SDL_WINDOWEVENT_EXPOSED || event.event == SDL_WINDOWEVENT_SHOWN ||
        event.event == SDL_WINDOWEVENT_RESTORED || event.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
        // The display lost or never had what was drawn.
        if (composer_) composer_->everything();
        return;
    }
    if (event.event != SDL_WINDOWEVENT_RESIZED) return;
    // SDL puts the new width in data1 and the height in data2. Config must have them before the
    // views are rebuilt, as these read the size from it.
    Config::update_screen_size(event.data1, event.data2);
    _initialize_views();
    logger().info("Window resized to: " + std::to_string(event.data1) + "x" +
                  std::to_string(event.data2));
}

bool GameDownloaderApp::_process_events() {
    return event_pump_.process_events();
}

void GameDownloaderApp::_show_loading_stage(const char* text, double progress) {
    if (loading_screen_) loading_screen_->render(progress, text);
}

// Shows the five stages for a fixed time each and loads nothing itself, so it takes at least five
// times LOADING_ANIMATION_SPEED. A drawing error is logged and skips the stages left, and run()
// goes on to the frame loop.
void GameDownloaderApp::_simulate_loading() {
    static constexpr struct {
        const char* text;
        double progress;
    } stages[] = {{"Initializing SDL", 0.1},
                  {"Loading platforms", 0.3},
                  {"Loading Game Data", 0.5},
                  {"Preparing Textures", 0.8},
                  {"Ready", 1.0}};
    try {
        for (const auto& stage : stages) {
            _show_loading_stage(stage.text, stage.progress);
            clock_.delay_ms(Config::LOADING_ANIMATION_SPEED);
        }
    } catch (const std::exception& e) {
        logger().error(std::string("Error showing loading screen: ") + e.what(), true);
    }
}

// Handles input first, then the image timer and the downloads, and draws last, so the picture
// already shows what this frame changed. The failure mark is cleared at the start, so that an
// error from input or downloads is not taken for a drawing error left from an earlier frame.
void GameDownloaderApp::_run_frame(std::uint32_t delta_ms, bool& running) {
    render_failed_ = false;
    // When event handling throws, the assignment does not happen and running keeps its value.
    running = _process_events();
    if (view_state_.mode == Screen::games) navigator_.update_image_timer(delta_ms);
    downloads_.update();
    _render();
}

// Gathers what frame_rest_ms() decides on: whether input can end a wait, whether something is
// still changing, and how long until the next timed change. A missing composer counts as a pending
// change.
FrameQuiet GameDownloaderApp::_quiet() const {
    FrameQuiet quiet;
    // A single attached joystick is enough to say that input does not end a wait, even on x11 or
    // wayland.
    quiet.input_wakes = events_wake_wait_ && SDL_NumJoysticks() == 0;
    quiet.changes_pending = !composer_ || composer_->has_marks() || downloads_.busy() ||
                            (view_state_.mode == Screen::games && !navigator_.is_image_loaded());
    if (composer_) {
        if (const auto due = composer_->next_change()) {
            const std::uint32_t now = clock_.ticks_ms();
            // A time already past counts as due now: with now at 1000, a change due at 1250 gives
            // 250 ms, and one due at 990 gives 0 instead of a huge unsigned number.
            quiet.next_change_in = *due > now ? *due - now : 0;
        }
    }
    return quiet;
}

void GameDownloaderApp::_render() {
    if (!composer_) return;
    try {
        composer_->compose();
    } catch (const std::exception&) {
        // The frame loop logs it, as a drawing error, once for a run of identical failures; the
        // next frame draws everything again.
        render_failed_ = true;
        composer_->everything();
        throw;
    }
}

// Repeats frames until the player leaves, a stop is requested or an SDLError occurs. Other errors
// are counted by FrameFailures, which also sets the pause before the next try. However the loop
// ends, the frame times are written and cleanup() runs.
void GameDownloaderApp::run() {
    try {
        // Taken before the loading screen, so the first frame's delta includes the time that
        // screen was up.
        std::uint32_t previous = clock_.ticks_ms();
        _simulate_loading();
        // Lives in the try block, so it is gone again before the frame times are written and
        // cleanup() runs.
        const FramePriority priority;
        if (priority.raised()) {
            logger().info("Frame loop runs at real-time priority");
        } else {
            logger().info("Frame loop keeps its normal priority: " + priority.refusal());
        }
        FrameFailures failures(logger());
        bool running = true;
        while (running && !stop_requested()) {
            std::uint32_t pause_ms = 0;
            try {
                frame_times_.frame_started(screen_name(view_state_.mode));
                std::uint32_t frame_start = clock_.ticks_ms();
                // Unsigned subtraction stays right when the counter wraps: from 0xFFFFFFF0 to
                // 0x00000010 gives 32 ms.
                std::uint32_t delta = frame_start - previous;
                previous = frame_start;
                _run_frame(delta, running);
                frame_times_.work_done();
                failures.succeeded();
                const std::uint32_t spent = clock_.ticks_ms() - frame_start;
                // When a rest is possible, the wait replaces the fixed pause, so the loop
                // continues past delay_ms(). Otherwise the pause is worked out from the time this
                // frame took.
                if (const auto rest = frame_rest_ms(_quiet(), spent)) {
                    clock_.wait_for_event_ms(*rest);
                    continue;
                }
                pause_ms = frame_pause_ms(spent);
            } catch (const SDLError& e) {
                logger().error(std::string("Error in main loop: ") + e.what(), true);
                break;
            } catch (const std::exception& e) {
                pause_ms = failures.failed(e, render_failed_);
            }
            clock_.delay_ms(pause_ms);
        }
    } catch (const std::exception& e) {
        logger().error(std::string("Fatal error in main loop: ") + e.what(), true);
    }
    frame_times_.write();
    cleanup();
}

// Works once, whoever calls it first: the constructor's handlers, run() or the destructor.
// Downloads end before anything is released, the objects then go before what they point at, and
// the SDL libraries quit last, because destroying a window or renderer needs SDL running.
// Exceptions are logged and kept inside, since one must not leave the destructor.
void GameDownloaderApp::cleanup() {
    if (cleaned_up_) return;
    // Set before the work, so that a later call does not repeat the steps after a failure halfway.
    cleaned_up_ = true;
    try {
        downloads_.shut_down();
        if (texture_manager_) {
            try {
                texture_manager_->cleanup();
            } catch (const std::exception& e) {
                logger().warning(std::string("Failed to cleanup texture manager: ") + e.what());
            }
        }
        std::error_code ec;
        if (fs::exists(Config::IMAGES_CACHE_DIR, ec)) {
            fs::remove_all(Config::IMAGES_CACHE_DIR);
            logger().info("Cached imaged cleaned");
        }
        // The views point at the font and the texture manager, which point at the renderer.
        navigator_.use_keyboard(nullptr);
        navigator_.use_invalidation(nullptr);
        downloads_.use_invalidation(nullptr);
        composer_.reset();
        loading_screen_.reset();
        texture_manager_.reset();
        font_.reset();
        game_controller_.reset();
        joystick_.reset();
        renderer_.reset();
        window_.reset();
        navigator_.close_database();
        // The libraries quit in the reverse order of their start, each only if its flag says it
        // came up.
        if (img_started_) IMG_Quit();
        if (ttf_started_) TTF_Quit();
        if (sdl_started_) SDL_Quit();
        img_started_ = ttf_started_ = sdl_started_ = false;
        logger().info("Cleanup completed successfully");
    } catch (const std::exception& e) {
        logger().error(std::string("Error during cleanup: ") + e.what(), true);
    }
}
