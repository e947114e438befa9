// Downloading from the interface under Xvfb against the demo server: a disc game installed as CHD
// with its cover and game list entry; pause, resume and cancel of two slow transfers; two games of
// one system in one game list, a transfer cut off by the server that waits for it, and a clean
// exit.
#include <gtest/gtest.h>

#include "e2e/demo_install.h"
#include "e2e/e2e_support.h"
#include "ui/canvas.h"
#include "ui/theme.h"

namespace fs = std::filesystem;

namespace {

// gamelist.xml as knulli reads it, listing these installed files with covers named after them.
std::string game_list(const std::vector<std::string>& files) {
    std::string text = "<?xml version='1.0' encoding='utf-8'?>\n<gameList>\n";
    for (const std::string& file : files) {
        const std::string stem = fs::path(file).stem().string();
        text += "  <game>\n    <path>./" + file + "</path>\n    <name>" + file +
                "</name>\n    <image>./images/" + stem + ".png</image>\n  </game>\n";
    }
    return text + "</gameList>";
}

}  // namespace

TEST(DownloadEndToEnd, DiscGameIsInstalledAsChdWithCoverAndLeavesTheList) {
    if (!e2e::tools_present()) GTEST_SKIP() << "Xvfb or xdotool missing";
    if (e2e::too_slow_for_typing()) GTEST_SKIP() << "keyboard-driven run too slow under TSan";
    e2e::DemoInstall install("knulli");
    e2e::Program program(install.env(), install.program());
    ASSERT_TRUE(program.wait_for_log("Retrieved")) << program.log();
    ASSERT_FALSE(program.find_window().empty());

    program.press({"Return"});  // "All Platforms"
    ASSERT_TRUE(program.wait_for_log("offset 0 search \n", 20)) << program.log();
    program.press(e2e::search_keys("LIGHT"));
    ASSERT_TRUE(program.wait_for_log("search LIGHT\n", 30)) << program.log();
    program.press({"Return"});  // the download question, "No" highlighted
    program.press({"Left", "Return"});
    ASSERT_TRUE(program.wait_for_log("Started download for game: Night Lights (World) (Homebrew)"))
        << program.log();
    program.press({"d"});

    const fs::path psx = install.roms_dir() / "psx";
    const fs::path chd = e2e::wait_for_file_with(psx, ".chd", 120);
    ASSERT_FALSE(chd.empty()) << program.log();
    ASSERT_FALSE(e2e::wait_for_file_with(psx / "images", ".png", 60).empty()) << program.log();
    ASSERT_TRUE(program.wait_for_log("XML Game entry appended.", 30)) << program.log();
    EXPECT_EQ(test_support::read_file(psx / "gamelist.xml"),
              "<?xml version='1.0' encoding='utf-8'?>\n"
              "<gameList>\n"
              "  <game>\n"
              "    <path>./Night Lights (World) (Homebrew).chd</path>\n"
              "    <name>Night Lights (World) (Homebrew).chd</name>\n"
              "    <image>./images/Night Lights (World) (Homebrew).png</image>\n"
              "  </game>\n"
              "</gameList>");
    // The finished card leaves the list: where it stood, the screen is background again once a
    // frame has drawn the list without it.
    const fs::path shot = program.work() / "downloads.png";
    e2e::wait_until(
        [&] {
            return program.screenshot(shot) &&
                   e2e::Picture(shot).at(35, 75) == test_support::rgba(Theme::BG_DARK);
        },
        10);
    ASSERT_TRUE(program.screenshot(shot));
    EXPECT_EQ(e2e::Picture(shot).at(35, 75), test_support::rgba(Theme::BG_DARK)) << shot;
    EXPECT_FALSE(fs::exists(install.downloads_dir() / "Night Lights (World) (Homebrew)"));

    program.press({"BackSpace", "BackSpace", "BackSpace", "Left", "Return"});
    ASSERT_EQ(program.process().wait(30), 0) << program.log();
    EXPECT_EQ(program.count_in_log(" - ERROR - "), 0) << "a clean run logs no error\n"
                                                      << program.log();
}

TEST(DownloadEndToEnd, PauseResumeOneSlowTransferAndCancelAnother) {
    if (!e2e::tools_present()) GTEST_SKIP() << "Xvfb or xdotool missing";
    if (e2e::too_slow_for_typing()) GTEST_SKIP() << "keyboard-driven run too slow under TSan";
    e2e::DemoInstall install("stock", {"--throttle", "100000"});  // a 1 MB game takes ten seconds
    e2e::Program program(install.env(), install.program());
    ASSERT_TRUE(program.wait_for_log("Retrieved")) << program.log();
    ASSERT_FALSE(program.find_window().empty());

    const std::string goodboy = "Goodboy Galaxy (World) (Homebrew)";
    const std::string tanglewood = "Tanglewood (World) (Homebrew)";
    program.press({"Return"});
    ASSERT_TRUE(program.wait_for_log("offset 0 search \n", 20)) << program.log();
    program.press(e2e::search_keys("GOODBOY"));
    ASSERT_TRUE(program.wait_for_log("search GOODBOY\n", 30)) << program.log();
    program.press({"Return", "Left", "Return"});
    ASSERT_TRUE(program.wait_for_log("Started download for game: " + goodboy)) << program.log();

    // Reopened, the keyboard starts on "1": four rows down is "Clear", four up is "1" again.
    program.press(e2e::CLEAR_SEARCH);
    program.press(e2e::search_keys("TANGLE"));
    ASSERT_TRUE(program.wait_for_log("search TANGLE\n", 30)) << program.log();
    program.press({"Return", "Left", "Return"});
    ASSERT_TRUE(program.wait_for_log("Started download for game: " + tanglewood)) << program.log();

    program.press({"d", "p"});  // the first entry is selected on entering the downloads view
    ASSERT_TRUE(program.wait_for_log("Download paused: " + goodboy, 10)) << program.log();
    // The transfer stays paused for a while on purpose, so that the resume carries on a transfer
    // whose connection sat idle; the time passing is the point, there is no state to wait for.
    usleep(1500000);
    program.press({"p"});
    ASSERT_TRUE(program.wait_for_log("Download resumed: " + goodboy, 10)) << program.log();

    program.press({"Down", "Return", "Left", "Return"});  // cancel the second
    ASSERT_TRUE(program.wait_for_log("Download cancelled", 20)) << program.log();
    // The worker logs as it stops; the folder goes once the cancel has waited for it, a moment
    // later on the main thread.
    EXPECT_TRUE(
        e2e::wait_until([&] { return !fs::exists(install.downloads_dir() / tanglewood); }, 20));

    EXPECT_FALSE(e2e::wait_for_file_with(install.roms_dir() / "gba", ".gba", 120).empty())
        << program.log();
    EXPECT_FALSE(fs::exists(install.roms_dir() / "megadrive")) << "the cancelled game stays out";
    program.press({"BackSpace", "BackSpace", "BackSpace", "Left", "Return"});
    ASSERT_EQ(program.process().wait(30), 0) << program.log();
}

TEST(DownloadEndToEnd, TwoGamesShareOneListThenADroppedTransferWaitsThenYesExitsClean) {
    if (!e2e::tools_present()) GTEST_SKIP() << "Xvfb or xdotool missing";
    if (e2e::too_slow_for_typing()) GTEST_SKIP() << "keyboard-driven run too slow under TSan";
    // Slow enough that the server can be stopped in the middle of a 1 MB transfer.
    e2e::DemoInstall install("knulli", {"--throttle", "200000"});
    e2e::Program program(install.env(), install.program());
    ASSERT_TRUE(program.wait_for_log("Retrieved")) << program.log();
    ASSERT_FALSE(program.find_window().empty());
    program.press({"Return"});
    ASSERT_TRUE(program.wait_for_log("offset 0 search \n", 20)) << program.log();

    const std::string tobu = "Tobu Tobu Girl (World) (Homebrew)";
    const std::string deadeus = "Deadeus (World) (Homebrew)";
    const std::string goodboy = "Goodboy Galaxy (World) (Homebrew)";
    auto download = [&](const std::string& search, const std::string& game) {
        program.press(e2e::CLEAR_SEARCH);
        program.press(e2e::search_keys(search));
        ASSERT_TRUE(program.wait_for_log("search " + search + "\n", 30)) << program.log();
        program.press({"Return", "Left", "Return"});
        ASSERT_TRUE(program.wait_for_log("Started download for game: " + game)) << program.log();
    };

    // Two games of one system: both end up in the one list, in the order they were installed.
    ASSERT_NO_FATAL_FAILURE(download("TOBU", tobu));
    ASSERT_NO_FATAL_FAILURE(download("DEADEUS", deadeus));
    ASSERT_TRUE(
        e2e::wait_until([&] { return program.count_in_log("XML Game entry appended.") == 2; }, 120))
        << program.log();
    const fs::path gb = install.roms_dir() / "gb";
    const std::string list = test_support::read_file(gb / "gamelist.xml");
    EXPECT_TRUE(list == game_list({tobu + ".gb", deadeus + ".gb"}) ||
                list == game_list({deadeus + ".gb", tobu + ".gb"}))
        << list;
    EXPECT_TRUE(fs::exists(install.cover("gb", tobu)));
    EXPECT_TRUE(fs::exists(install.cover("gb", deadeus)));

    // The server goes away in the middle of a transfer.
    ASSERT_NO_FATAL_FAILURE(download("GOODBOY", goodboy));
    program.press({"d"});
    const fs::path job_folder = install.downloads_dir() / goodboy;
    const fs::path partial = job_folder / (goodboy + ".zip");
    ASSERT_TRUE(e2e::wait_until(
        [&] {
            std::error_code error;
            auto size = fs::file_size(partial, error);
            return !error && size > 0;
        },
        30))
        << program.log();
    ASSERT_EQ(install.server().stop(), 0);
    // Its reconnections refused, the job waits for the network, keeping what it has.
    ASSERT_TRUE(program.wait_for_log("Waiting for network to download " + goodboy, 60))
        << program.log();
    EXPECT_TRUE(fs::exists(partial)) << "the received bytes are gone";
    EXPECT_FALSE(fs::exists(install.roms_dir() / "gba"));
    // The card says so in the accent colour, above its progress bar.
    auto shows_accent = [](const e2e::Picture& screen) {
        for (int y = 115; y < 145; ++y) {
            for (int x = 40; x < 200; ++x) {
                if (screen.at(x, y) == test_support::rgba(Theme::TEXT_ACCENT)) return true;
            }
        }
        return false;
    };
    const fs::path shot = program.work() / "waiting.png";
    // Until a frame has drawn the waiting card.
    e2e::wait_until([&] { return program.screenshot(shot) && shows_accent(e2e::Picture(shot)); },
                    10);
    ASSERT_TRUE(program.screenshot(shot));
    const e2e::Picture screen(shot);
    const test_support::Rgba card = screen.at(35, 75);
    EXPECT_NE(card, test_support::rgba(Theme::BG_DARK)) << shot;
    EXPECT_NE(screen.at(640, 157), card) << "no progress bar\n" << shot;
    EXPECT_TRUE(shows_accent(screen)) << shot;

    // "Yes" on the exit question: status 0, a clean-up that removes the picture cache.
    const fs::path cache = install.program_dir() / "assets" / "images" / "cache";
    ASSERT_TRUE(fs::exists(cache)) << "the games list fetched no catalog picture";
    program.press({"BackSpace", "BackSpace", "BackSpace", "Left", "Return"});
    ASSERT_EQ(program.process().wait(30), 0) << program.log();
    EXPECT_EQ(program.count_in_log("Cleanup completed successfully"), 1) << program.log();
    EXPECT_FALSE(fs::exists(cache));
    EXPECT_FALSE(fs::exists(job_folder)) << "the exit left the waiting job's folder";
}
