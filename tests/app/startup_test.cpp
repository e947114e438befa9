// The real program started as a process: exit statuses, the log file, the interrupt signal.
#include <gtest/gtest.h>

#include <csignal>

#include "test_support.h"

namespace fs = std::filesystem;
using test_support::ChildProcess;
using test_support::TempDir;

namespace {

// A program folder holding a link to the built program and a copy of its assets.
struct ProgramFolder {
    // Must stay the first member: the two paths below are initialised from it, in declaration
    // order.
    TempDir root;
    fs::path program = root / "app/tilvane";
    fs::path work = root / "work";

    ProgramFolder() {
        fs::create_directories(work);
        fs::create_directories(program.parent_path());
        // A link is enough for the program, which looks for its assets beside the path it was
        // started by. The assets are copied, so a test can delete one without touching the build
        // folder.
        fs::create_symlink(test_support::BUILD_DIR / "tilvane", program);
        fs::copy(test_support::BUILD_DIR / "assets", program.parent_path() / "assets",
                 fs::copy_options::recursive);
    }
    // The log is written to the child's working folder, not beside the program.
    std::string log() const { return test_support::read_file(work / "Tilvane.log"); }
};

TEST(Startup, MissingFontLogsTwiceAndExitsZero) {
    ProgramFolder folder;
    fs::remove(folder.program.parent_path() / "assets/fonts/arial.ttf");
    ChildProcess child(test_support::program_command(folder.program), folder.work);
    // A child that has not ended after 30 seconds gives an empty status, which does not equal 0
    // and so fails here too.
    ASSERT_EQ(child.wait(30), 0);
    std::string log = folder.log();
    auto first = log.find("ERROR - Initialization error: No suitable font found in configuration");
    auto second =
        log.find("ERROR - Application failed to start: No suitable font found in configuration");
    ASSERT_NE(first, std::string::npos) << log;
    ASSERT_NE(second, std::string::npos) << log;
    EXPECT_LT(first, second);
}

// A settings failure comes before the log is replaced: the message goes to stderr and the log of
// the previous run stays as it was.
TEST(Startup, MissingSettingsExitsNonZeroAndKeepsThePreviousLog) {
    ProgramFolder folder;
    fs::remove(folder.program.parent_path() / "assets/settings.json");
    test_support::write_file(folder.work / "Tilvane.log", "previous run\n");
    ChildProcess child(test_support::program_command(folder.program), folder.work);
    auto status = child.wait(30);
    // Needed before the inequality below, because an empty status from a timeout would also count
    // as different from 0.
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
    EXPECT_NE(test_support::read_file(folder.work / "stderr.txt").find("settings.json"),
              std::string::npos);
    EXPECT_EQ(folder.log(), "previous run\n");
}

TEST(Startup, InterruptStopsTheLoopCleansUpAndExitsZero) {
    ProgramFolder folder;
    // A development build reads the nearest .env above the program; a packaged release ignores it.
    test_support::write_file(folder.root / ".env", "TILVANE_PROBE=from-file\n");
    // The dummy video driver lets the main loop run without a display.
    ChildProcess child(test_support::program_command(folder.program), folder.work,
                       {{"SDL_VIDEODRIVER", "dummy"}});
    // The log line shows that start-up has got this far. A signal sent too early could meet
    // SIGINT's default action, which ends the process with no clean-up and no exit status of 0.
    ASSERT_TRUE(test_support::wait_for_text(folder.work / "Tilvane.log",
                                            "Number of joysticks detected", 30));
    child.signal(SIGINT);
    ASSERT_EQ(child.wait(30), 0);
    std::string log = folder.log();
    auto cleanup = log.find("Cleanup completed successfully");
    auto terminated = log.find("INFO - Application terminated by user");
    ASSERT_NE(cleanup, std::string::npos) << log;
    ASSERT_NE(terminated, std::string::npos) << log;
    // The clean-up has to be finished before the closing message is logged.
    EXPECT_LT(cleanup, terminated);
    // The .env file lies one folder above the program's own, so finding it takes a search upwards.
    const auto env_loaded =
        log.find("Environment variables have been loaded successfully from .env file");
#ifdef TILVANE_PACKAGED_RELEASE
    EXPECT_EQ(env_loaded, std::string::npos) << "a packaged release never reads .env";
#else
    EXPECT_NE(env_loaded, std::string::npos);
#endif
}

TEST(Startup, RunningTwiceKeepsOnlyTheSecondLog) {
    ProgramFolder folder;
    // Without the font each run ends by itself, after logging the failure.
    fs::remove(folder.program.parent_path() / "assets/fonts/arial.ttf");
    for (int run = 0; run < 2; ++run) {
        ChildProcess child(test_support::program_command(folder.program), folder.work);
        ASSERT_EQ(child.wait(30), 0);
    }
    std::string log = folder.log();
    // The first and last place of the text are the same when it stands in the log once, so the
    // second run replaced the log instead of adding to it.
    EXPECT_EQ(log.find("Application failed to start"), log.rfind("Application failed to start"));
}

}  // namespace
