// A handheld's pad driving the whole program on an X server: the program built in this process
// (SDL's virtual pad exists only inside the process that attaches it) on Xvfb, over a demo
// installation whose settings leave the key mapping automatic, downloads and installs a game with
// the pad's named buttons alone, pausing and resuming it on the way, and exits.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/game_downloader_app.h"
#include "app/virtual_pad.h"
#include "base/config.h"
#include "base/logger.h"
#include "e2e/demo_install.h"
#include "e2e/e2e_support.h"
#include "jobs/game_download_job.h"
#include "ui/alert_manager.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace fs = std::filesystem;

namespace {

// Environment variables set for the test's length and put back afterwards.
class ScopedEnvironment {
  public:
    explicit ScopedEnvironment(const std::map<std::string, std::string>& values) {
        for (const auto& [name, value] : values) {
            const char* before = std::getenv(name.c_str());
            saved_.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
            setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class PadEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!e2e::tools_present()) GTEST_SKIP() << "Xvfb or xdotool missing";
#if defined(__SANITIZE_ADDRESS__)
        // What the X client libraries allocate once on this thread cannot be named for the leak
        // check (they have no frame pointers); the program's own code is leak-checked in-process
        // under the dummy video driver.
        __lsan_disable();
        leak_check_off = true;
#endif
        install = std::make_unique<e2e::DemoInstall>(
            "stock", std::vector<std::string>{"--throttle", "200000"});
        const fs::path settings_file = install->program_dir() / "assets" / "settings.json";
        nlohmann::json settings;
        std::ifstream(settings_file) >> settings;
        settings["keyMapping"] = "auto";
        std::ofstream(settings_file) << settings.dump(2);

        std::map<std::string, std::string> env = install->env();
        env["DISPLAY"] = screen.display;
        env["SDL_VIDEODRIVER"] = "x11";
        environment = std::make_unique<ScopedEnvironment>(env);
        Config::load(install->program().string());
        setup_logger(work.path() / "Tilvane.log");
        GameDownloaderApp::reset_stop_request();
        AlertManager::get_instance().hide_alert();

        // The window is not focused on Xvfb without a window manager; pad events must still
        // reach the program.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        ASSERT_EQ(SDL_Init(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
        ASSERT_GE(virtual_pad::attach(true), 0) << SDL_GetError();
        app = std::make_unique<GameDownloaderApp>();
    }
    void TearDown() override {
        app.reset();  // cancels what is left and quits SDL, which takes the pad away
        GameDownloadJob::shutdown_all();
        AlertManager::get_instance().hide_alert();
        environment.reset();
        test_support::load_build_config();
#if defined(__SANITIZE_ADDRESS__)
        if (leak_check_off) __lsan_enable();
#endif
    }

    std::string log() const {
        return test_support::read_file(work.path() / "Tilvane.log");
    }

    // Runs frames at the program's pace until the condition holds (true) or the seconds pass.
    bool frames_until(const std::function<bool()>& condition, double seconds) {
        return e2e::wait_until(
            [&] {
                bool running = true;
                app->_run_frame(33, running);
                return condition();
            },
            seconds);
    }
    void frames(int count) {
        for (int i = 0; i < count; ++i) {
            bool running = true;
            app->_run_frame(33, running);
        }
    }
    SDL_Joystick* pad() const {
        return SDL_GameControllerGetJoystick(app->game_controller());
    }
    void tap(int button) {
        SDL_JoystickSetVirtualButton(pad(), button, 1);
        frames(2);
        SDL_JoystickSetVirtualButton(pad(), button, 0);
        frames(2);
    }
    void tap_hat(Uint8 direction) {
        SDL_JoystickSetVirtualHat(pad(), 0, direction);
        frames(2);
        SDL_JoystickSetVirtualHat(pad(), 0, SDL_HAT_CENTERED);
        frames(2);
    }
    bool logged(const std::string& text, double seconds = 30) {
        return frames_until([&] { return log().find(text) != std::string::npos; }, seconds);
    }

    e2e::VirtualScreen screen;
    test_support::TempDir work;
    std::unique_ptr<e2e::DemoInstall> install;
    std::unique_ptr<ScopedEnvironment> environment;
    std::unique_ptr<GameDownloaderApp> app;
    bool leak_check_off = false;
};

}  // namespace

TEST_F(PadEndToEnd, NamedButtonsDownloadPauseResumeAndExit) {
    ASSERT_NE(app->game_controller(), nullptr) << log();
    ASSERT_TRUE(logged(std::string("Game controller: ") + virtual_pad::MAPPED_NAME)) << log();
    Navigator& navigator = app->navigator();
    ASSERT_TRUE(frames_until([&] { return !navigator.platforms().empty(); }, 30)) << log();

    tap(virtual_pad::A);  // "All Platforms"
    ASSERT_TRUE(frames_until([&] { return navigator.view_state().mode == Screen::games; }, 10));
    // Y opens the keyboard, the d-pad and A type, B closes it.
    tap(virtual_pad::Y);
    ASSERT_TRUE(navigator.view_state().showing_keyboard);
    for (const std::string& key : e2e::keyboard_keys_for("GOODBOY")) {
        if (key == "Return") {
            tap(virtual_pad::A);
        } else {
            tap_hat(key == "Up"     ? SDL_HAT_UP
                    : key == "Down" ? SDL_HAT_DOWN
                    : key == "Left" ? SDL_HAT_LEFT
                                    : SDL_HAT_RIGHT);
        }
    }
    tap(virtual_pad::B);
    ASSERT_FALSE(navigator.view_state().showing_keyboard);
    ASSERT_EQ(navigator.search_text(), "GOODBOY");
    const std::string game = "Goodboy Galaxy (World) (Homebrew)";
    ASSERT_TRUE(frames_until(
        [&] {
            const auto& games = navigator.current_games().games;
            return !games.empty() && games.front().name == game;
        },
        10));
    tap(virtual_pad::A);
    ASSERT_TRUE(navigator.view_state().showing_confirmation);
    tap_hat(SDL_HAT_LEFT);  // "Yes"
    tap(virtual_pad::A);
    ASSERT_TRUE(logged("Started download for game: " + game)) << log();

    tap(virtual_pad::X);
    ASSERT_EQ(navigator.view_state().mode, Screen::downloads);
    tap(virtual_pad::START);
    ASSERT_TRUE(logged("Download paused: " + game, 10)) << log();
    tap(virtual_pad::START);
    ASSERT_TRUE(logged("Download resumed: " + game, 10)) << log();
    ASSERT_TRUE(logged(game + " has been moved successfully", 120)) << log();
    // The finished card leaves the list.
    ASSERT_TRUE(frames_until([&] { return app->downloads().entries().empty(); }, 60)) << log();

    tap(virtual_pad::B);  // back to the games list
    tap(virtual_pad::B);  // the platforms
    tap(virtual_pad::B);  // the exit question
    ASSERT_TRUE(navigator.view_state().showing_confirmation);
    tap_hat(SDL_HAT_LEFT);
    SDL_JoystickSetVirtualButton(pad(), virtual_pad::A, 1);
    bool running = true;
    e2e::wait_until(
        [&] {
            app->_run_frame(33, running);
            return !running;
        },
        5);
    EXPECT_FALSE(running) << "\"Yes\" on the exit question did not end the loop";
}
