// The whole program under Xvfb: it opens on the virtual screen and ends when its window is closed.
#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

namespace fs = std::filesystem;

TEST(WindowEndToEnd, OpensOnTheScreenAndExitsWhenClosed) {
    if (!e2e::tools_present()) GTEST_SKIP() << "Xvfb or xdotool missing";
    e2e::Program program;
    // The log line only shows what the program believes it created; the geometry check below asks
    // the X server for the real size.
    ASSERT_TRUE(program.wait_for_log("Window created successfully with dimensions: 1280x720"))
        << program.log();
    ASSERT_TRUE(program.wait_for_log("Number of joysticks detected"));
    const std::string window = program.find_window();
    ASSERT_FALSE(window.empty()) << "no Tilvane window";
    const std::string geometry = program.xdotool({"getwindowgeometry", window});
    EXPECT_NE(geometry.find("1280x720"), std::string::npos) << geometry;

    // The helper's captured output goes to a directory of its own.
    test_support::TempDir tool_dir;
    test_support::ChildProcess close(
        test_support::program_command(fs::path(TILVANE_TEST_HELPERS_DIR) / "close_window",
                                      {window}),
        tool_dir.path(), program.env());
    ASSERT_EQ(close.wait(10), 0);
    // A process ended by a signal gives the negated signal number here, such as -SIGKILL, so 0
    // demands a normal exit after the close.
    ASSERT_EQ(program.process().wait(30), 0) << program.log();
    EXPECT_NE(program.log().find("Cleanup completed successfully"), std::string::npos);
}
