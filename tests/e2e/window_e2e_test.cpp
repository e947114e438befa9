// The whole program under Xvfb: it opens on the virtual screen and ends when its window is closed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "test_support.h"

namespace fs = std::filesystem;
using test_support::ChildProcess;
using test_support::TempDir;

namespace {

const fs::path XVFB = "/usr/bin/Xvfb";
const fs::path XDOTOOL = "/usr/bin/xdotool";

// An Xvfb server on a display number of its own, stopped with the test.
struct VirtualScreen {
    TempDir dir;
    std::string display;
    std::unique_ptr<ChildProcess> server;

    VirtualScreen() {
        int number = 90 + static_cast<int>(getpid() % 400);
        display = ":" + std::to_string(number);
        server = std::make_unique<ChildProcess>(
            std::vector<std::string>{XVFB.string(), display, "-screen", "0", "1280x720x24",
                                     "-nolisten", "tcp"},
            dir.path());
        fs::path socket = "/tmp/.X11-unix/X" + std::to_string(number);
        for (int i = 0; i < 250 && !fs::exists(socket); ++i) usleep(20000);
    }
};

std::string run_and_read(const std::vector<std::string>& argv, const fs::path& cwd,
                         const std::map<std::string, std::string>& env) {
    ChildProcess child(argv, cwd, env);
    child.wait(10);
    return test_support::read_file(cwd / "stdout.txt");
}

TEST(WindowEndToEnd, OpensOnTheScreenAndExitsWhenClosed) {
    if (!fs::exists(XVFB) || !fs::exists(XDOTOOL)) GTEST_SKIP() << "Xvfb or xdotool missing";
    VirtualScreen screen;
    TempDir work;
    std::map<std::string, std::string> env{{"DISPLAY", screen.display}, {"SDL_VIDEODRIVER", "x11"}};
    ChildProcess app({(test_support::BUILD_DIR / "tilvane").string()}, work.path(), env);
    ASSERT_TRUE(test_support::wait_for_text(
        work / "Tilvane.log", "Window created successfully with dimensions: 1280x720", 30))
        << test_support::read_file(work / "Tilvane.log");
    ASSERT_TRUE(
        test_support::wait_for_text(work / "Tilvane.log", "Number of joysticks detected", 30));

    TempDir tool_dir;
    std::string window;
    for (int i = 0; i < 100 && window.empty(); ++i) {
        std::istringstream ids(run_and_read({XDOTOOL.string(), "search", "--name", "^Tilvane$"},
                                            tool_dir.path(), env));
        std::getline(ids, window);
        if (window.empty()) usleep(50000);
    }
    ASSERT_FALSE(window.empty()) << "no Tilvane window on " << screen.display;
    std::string geometry =
        run_and_read({XDOTOOL.string(), "getwindowgeometry", window}, tool_dir.path(), env);
    EXPECT_NE(geometry.find("1280x720"), std::string::npos) << geometry;

    ChildProcess close({(fs::path(TILVANE_TEST_HELPERS_DIR) / "close_window").string(), window},
                       tool_dir.path(), env);
    ASSERT_EQ(close.wait(10), 0);
    ASSERT_EQ(app.wait(30), 0) << test_support::read_file(work / "Tilvane.log");
    EXPECT_NE(test_support::read_file(work / "Tilvane.log").find("Cleanup completed successfully"),
              std::string::npos);
}

}  // namespace
