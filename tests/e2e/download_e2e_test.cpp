// Downloading from the interface under Xvfb against the demo server: a disc game installed as CHD
// with its cover and game list entry, then pause, resume and cancel of two slow transfers.
#include <SDL_image.h>
#include <gtest/gtest.h>

#include "e2e/demo_install.h"
#include "e2e/e2e_support.h"
#include "ui/canvas.h"
#include "utils/theme.h"

namespace fs = std::filesystem;

namespace {

// Polls until some file of the folder has the extension; its path, or empty.
fs::path wait_for_file_with(const fs::path& folder, const std::string& extension, double seconds) {
    for (int i = 0; i < seconds * 10; ++i) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            if (entry.path().extension() == extension) return entry.path();
        }
        usleep(100000);
    }
    return {};
}

// Polls until the path is gone (true) or the time runs out (false).
bool wait_until_gone(const fs::path& path, double seconds) {
    for (int i = 0; i < seconds * 10; ++i) {
        if (!fs::exists(path)) return true;
        usleep(100000);
    }
    return !fs::exists(path);
}

// Types the search on the on-screen keyboard (opened on its first key) and closes it.
std::vector<std::string> search_keys(const std::string& text) {
    std::vector<std::string> keys{"space"};
    for (const auto& key : e2e::keyboard_keys_for(text)) keys.push_back(key);
    keys.push_back("BackSpace");
    return keys;
}

test_support::Rgba pixel_of(const fs::path& png, int x, int y) {
    test_support::ensure_sdl();
    SurfacePtr loaded(IMG_Load(png.c_str()));
    if (!loaded) return {-1, -1, -1, -1};
    SurfacePtr surface(SDL_ConvertSurfaceFormat(loaded.get(), SDL_PIXELFORMAT_RGBA32, 0));
    const auto* p = static_cast<const Uint8*>(surface->pixels) + y * surface->pitch + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

}  // namespace

TEST(DownloadEndToEnd, DiscGameIsInstalledAsChdWithCoverAndLeavesTheList) {
    if (!e2e::tools_present()) GTEST_SKIP() << "Xvfb or xdotool missing";
    e2e::DemoInstall install("knulli");
    e2e::Program program(install.env(), install.program());
    ASSERT_TRUE(program.wait_for_log("Retrieved")) << program.log();
    ASSERT_FALSE(program.find_window().empty());

    program.press({"Return"});  // "All Platforms"
    ASSERT_TRUE(program.wait_for_log("offset 0 search \n", 20)) << program.log();
    program.press(search_keys("LIGHT"));
    ASSERT_TRUE(program.wait_for_log("search LIGHT\n", 30)) << program.log();
    program.press({"Return"});  // the download question, "No" highlighted
    program.press({"Left", "Return"});
    ASSERT_TRUE(program.wait_for_log("Started download for game: Night Lights (World) (Homebrew)"))
        << program.log();
    program.press({"d"});

    const fs::path psx = install.roms_dir() / "psx";
    const fs::path chd = wait_for_file_with(psx, ".chd", 120);
    ASSERT_FALSE(chd.empty()) << program.log();
    ASSERT_FALSE(wait_for_file_with(psx / "images", ".png", 60).empty()) << program.log();
    ASSERT_TRUE(test_support::wait_for_text(psx / "gamelist.xml", chd.stem().string(), 30))
        << program.log();
    // The finished card leaves the list: where it stood, the screen is background again.
    usleep(300000);
    const fs::path shot = program.work() / "downloads.png";
    ASSERT_TRUE(program.screenshot(shot));
    EXPECT_EQ(pixel_of(shot, 35, 75), test_support::rgba(Theme::BG_DARK)) << shot;
    EXPECT_FALSE(fs::exists(install.downloads_dir() / "Night Lights (World) (Homebrew)"));

    program.press({"BackSpace", "BackSpace", "BackSpace", "Left", "Return"});
    ASSERT_EQ(program.process().wait(30), 0) << program.log();
    EXPECT_EQ(program.count_in_log(" - ERROR - "), 0) << "a clean run logs no error\n"
                                                      << program.log();
}

TEST(DownloadEndToEnd, PauseResumeOneSlowTransferAndCancelAnother) {
    if (!e2e::tools_present()) GTEST_SKIP() << "Xvfb or xdotool missing";
    e2e::DemoInstall install("stock", {"--throttle", "100000"});  // a 1 MB game takes ten seconds
    e2e::Program program(install.env(), install.program());
    ASSERT_TRUE(program.wait_for_log("Retrieved")) << program.log();
    ASSERT_FALSE(program.find_window().empty());

    const std::string goodboy = "Goodboy Galaxy (World) (Homebrew)";
    const std::string tanglewood = "Tanglewood (World) (Homebrew)";
    program.press({"Return"});
    ASSERT_TRUE(program.wait_for_log("offset 0 search \n", 20)) << program.log();
    program.press(search_keys("GOODBOY"));
    ASSERT_TRUE(program.wait_for_log("search GOODBOY\n", 30)) << program.log();
    program.press({"Return", "Left", "Return"});
    ASSERT_TRUE(program.wait_for_log("Started download for game: " + goodboy)) << program.log();

    // Reopened, the keyboard starts on "1": four rows down is "Clear", four up is "1" again.
    program.press(
        {"space", "Down", "Down", "Down", "Down", "Return", "Up", "Up", "Up", "Up", "BackSpace"});
    program.press(search_keys("TANGLE"));
    ASSERT_TRUE(program.wait_for_log("search TANGLE\n", 30)) << program.log();
    program.press({"Return", "Left", "Return"});
    ASSERT_TRUE(program.wait_for_log("Started download for game: " + tanglewood)) << program.log();

    program.press({"d", "p"});  // the first entry is selected on entering the downloads view
    ASSERT_TRUE(program.wait_for_log("Download paused: " + goodboy, 10)) << program.log();
    usleep(1500000);
    program.press({"p"});
    ASSERT_TRUE(program.wait_for_log("Download resumed: " + goodboy, 10)) << program.log();

    program.press({"Down", "Return", "Left", "Return"});  // cancel the second
    ASSERT_TRUE(program.wait_for_log("Download cancelled", 20)) << program.log();
    // The worker logs as it stops; the folder goes once the cancel has waited for it, a moment
    // later on the main thread.
    EXPECT_TRUE(wait_until_gone(install.downloads_dir() / tanglewood, 20));

    EXPECT_FALSE(wait_for_file_with(install.roms_dir() / "gba", ".gba", 120).empty())
        << program.log();
    EXPECT_FALSE(fs::exists(install.roms_dir() / "megadrive")) << "the cancelled game stays out";
    program.press({"BackSpace", "BackSpace", "BackSpace", "Left", "Return"});
    ASSERT_EQ(program.process().wait(30), 0) << program.log();
}
