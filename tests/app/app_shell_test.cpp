/*
 * Builds the whole application object against real SDL, with a fake clock in place of time, and
 * judges it by its log, the delays it asked for and the pixels it drew. Events are pushed into
 * SDL's queue before a frame or run(), so the app finds them already waiting. The fixture points
 * the static Config at temporary folders before any app is built. Checks on closing messages need
 * the app destroyed, or run() finished, before the log is read.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/game_downloader_app.h"
#include "base/config.h"
#include "base/logger.h"
#include "fake_clock.h"
#include "test_support.h"
#include "ui/grid_layout.h"
#include "ui/theme.h"

namespace fs = std::filesystem;
using test_support::TempDir;

namespace {

class AppShellTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The folder overrides come after this load, so nothing it sets can replace them.
        test_support::load_build_config();
        // Tests run in parallel: each gets its own image cache folder.
        Config::IMAGES_CACHE_DIR = cache_dir.path() / "cache";
        Config::STATE_DIR = cache_dir.path() / "state";
        setup_logger(log_dir / "Tilvane.log");
        // The stop request belongs to the class, not to one app object, so it could carry over
        // from an earlier test in the same process.
        GameDownloaderApp::reset_stop_request();
    }
    // Config is static and a resize changes it, so the screen size is put back for whichever test
    // runs next.
    void TearDown() override { Config::update_screen_size(1280, 720); }
    std::string log() const { return test_support::read_file(log_dir / "Tilvane.log"); }

    TempDir log_dir, cache_dir;
    FakeClock clock;
};

TEST_F(AppShellTest, StartsOnTheDisplaySizeWithoutJoystick) {
    {
        // The inner scope destroys the app before the log is read, because the database and
        // cleanup messages come from its shutdown.
        GameDownloaderApp app(clock);
        int w = 0, h = 0;
        SDL_GetWindowSize(app.window(), &w, &h);
        EXPECT_EQ(w, Config::SCREEN_WIDTH);
        EXPECT_EQ(h, Config::SCREEN_HEIGHT);
        EXPECT_EQ(app.joystick(), nullptr);
    }
    std::string text = log();
    for (const char* line :
         {"SDL subsystems initialized successfully",
          "Window created successfully with dimensions: ", "Created renderer: software",
          "Loaded font: ", "Views initialized with current screen dimensions",
          "Number of joysticks detected: 0", "Database connection initialized successfully",
          "Database connection closed successfully", "Cleanup completed successfully"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(text.find("Joystick initialized successfully"), std::string::npos);
}

TEST_F(AppShellTest, OpensAVirtualJoystick) {
    ASSERT_EQ(SDL_Init(SDL_INIT_JOYSTICK), 0);
    // SDL must have its joystick subsystem running before a virtual device can be attached. The
    // device has no axes, 8 buttons and one hat, and a negative result means it was not created.
    ASSERT_GE(SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 0, 8, 1), 0);
    {
        GameDownloaderApp app(clock);
        EXPECT_NE(app.joystick(), nullptr);
    }
    SDL_Quit();
    EXPECT_NE(log().find("Number of joysticks detected: 1"), std::string::npos);
    EXPECT_NE(log().find("Joystick initialized successfully"), std::string::npos);
}

TEST_F(AppShellTest, ResizeRescalesAndRebuildsViews) {
    GameDownloaderApp app(clock);
    SDL_Event resize{};
    resize.type = SDL_WINDOWEVENT;
    resize.window.event = SDL_WINDOWEVENT_RESIZED;
    resize.window.data1 = 1920;
    resize.window.data2 = 1080;
    SDL_PushEvent(&resize);
    // Starts as false, so the later check proves that the frame itself set it.
    bool running = false;
    app._run_frame(0, running);
    EXPECT_TRUE(running);
    EXPECT_EQ(Config::CARD_WIDTH, 375);
    EXPECT_NE(log().find("Window resized to: 1920x1080"), std::string::npos);
}

TEST_F(AppShellTest, RunPacesFramesAndCleansUpOnQuit) {
    // The folder gets a file so that its disappearance at the end shows a real deletion.
    fs::create_directories(Config::IMAGES_CACHE_DIR);
    test_support::write_file(Config::IMAGES_CACHE_DIR / "x.png", "x");
    GameDownloaderApp app(clock);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    app.run();
    // Five loading stages of 100 ms, then the one frame in which the quit arrived, padded to 33 ms.
    EXPECT_EQ(clock.delays, (std::vector<std::uint32_t>{100, 100, 100, 100, 100, 33}));
    EXPECT_FALSE(fs::exists(Config::IMAGES_CACHE_DIR));
    EXPECT_NE(log().find("Cached imaged cleaned"), std::string::npos);
    EXPECT_NE(log().find("Cleanup completed successfully"), std::string::npos);
}

TEST_F(AppShellTest, SlowFramesAreNotPaddedButStillYield) {
    clock.ticks_step = 40;  // every frame appears to take longer than the budget
    GameDownloaderApp app(clock);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    app.run();
    // The loading stages keep their 100 ms; only the frame delay changes, from 33 to 1.
    EXPECT_EQ(clock.delays, (std::vector<std::uint32_t>{100, 100, 100, 100, 100, 1}));
}

TEST_F(AppShellTest, MissingFontFailsConstructionAndReleasesSdl) {
    TempDir program;
    Config::set_base_dir_from((program / "tilvane").string());
    // A constructor that throws never reaches its destructor, so the video check below shows that
    // the failing construction itself shut SDL down.
    EXPECT_THROW(GameDownloaderApp app(clock), std::runtime_error);
    EXPECT_NE(log().find("ERROR - Initialization error: No suitable font found in configuration"),
              std::string::npos);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
}

}  // namespace

namespace {

SDL_Color pixel_at(SDL_Renderer* renderer, int x, int y) {
    Uint32 value = 0;
    SDL_Rect one{x, y, 1, 1};
    SDL_RenderReadPixels(renderer, &one, SDL_PIXELFORMAT_RGBA8888, &value, 4);
    // The format packs red into the highest byte, so 0x12345678 gives red 0x12, green 0x34 and
    // blue 0x56. Alpha is fixed at 255, which is why same() leaves it out.
    return {static_cast<Uint8>(value >> 24), static_cast<Uint8>(value >> 16),
            static_cast<Uint8>(value >> 8), 255};
}

bool same(SDL_Color a, SDL_Color b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

// A whole frame of the controller: the dark background, then the platforms grid from the shipped
// demo catalog with its first card selected.
TEST_F(AppShellTest, FirstFrameShowsThePlatformsGridFromTheCatalog) {
    GameDownloaderApp app(clock);
    bool running = false;
    app._run_frame(0, running);
    ASSERT_TRUE(running);
    SDL_Renderer* renderer = app.renderer();
    EXPECT_TRUE(same(pixel_at(renderer, 2, 2), Theme::BG_DARK));
    CardPosition first = grid_card_position(0), second = grid_card_position(1);
    // Card faces sit a few pixels inside each card; the selected first card is lighter.
    SDL_Color selected = pixel_at(renderer, first.x + 4, first.y + Config::CARD_HEIGHT - 4);
    SDL_Color plain = pixel_at(renderer, second.x + 4, second.y + Config::CARD_HEIGHT - 4);
    EXPECT_TRUE(same(plain, Theme::CARD_BG))
        << int(plain.r) << "," << int(plain.g) << "," << int(plain.b);
    // The channel sum serves as a rough brightness, so this holds for any lighter shade without
    // fixing the exact selection colour.
    EXPECT_GT(selected.r + selected.g + selected.b, plain.r + plain.g + plain.b);
}

}  // namespace
