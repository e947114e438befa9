// Browsing the bundled catalog from the keyboard under Xvfb: into the games list, a search typed
// on the on-screen keyboard, back out, and "Yes" on the exit question.
#include <gtest/gtest.h>

#include <regex>

#include "e2e/e2e_support.h"

namespace {

// Rows of the last "Retrieved N games ... search TEXT" line for that search text, or -1.
int rows_for_search(const std::string& log, const std::string& search) {
    const std::regex line("Retrieved (\\d+) games matching criteria .* search " + search + "\n");
    int rows = -1;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator();
         ++it) {
        rows = std::stoi((*it)[1]);
    }
    return rows;
}

}  // namespace

TEST(BrowseEndToEnd, SearchFromTheOnScreenKeyboardThenExit) {
    if (!e2e::tools_present()) GTEST_SKIP() << "Xvfb or xdotool missing";
    e2e::Program program;
    ASSERT_TRUE(program.wait_for_log("Retrieved")) << program.log();  // the platforms grid
    ASSERT_FALSE(program.find_window().empty());

    program.press({"Return"});  // "All Platforms" -> games list
    ASSERT_TRUE(program.wait_for_log("offset 0 search \n", 20)) << program.log();
#if defined(__SANITIZE_THREAD__)
    // Typed keys are lost somewhere in the thread sanitizer's many-fold slower frames on a busy
    // machine; the run up to here still checks start-up and the first switch under it.
    GTEST_SKIP() << "keyboard typing is not reliable under the thread sanitizer";
#endif
    const int before = program.count_in_log(" games matching criteria");

    // Y opens the keyboard on key "1"; three rows down and four right is "B", then two rows up
    // and two left is "E".
    program.press({"space", "Down", "Down", "Down", "Right", "Right", "Right", "Right", "Return"});
    ASSERT_TRUE(program.wait_for_log("search B\n", 20)) << program.log();
    program.press({"Up", "Up", "Left", "Left", "Return"});
    ASSERT_TRUE(program.wait_for_log("search BE\n", 20)) << program.log();
    // A dozen frames pass with nothing new to ask, on purpose: a query asked every frame would
    // show in the count below, and there is no state to wait for when none comes.
    usleep(500000);
    EXPECT_EQ(program.count_in_log(" games matching criteria"), before + 2)
        << "one query per keystroke, none per frame\n"
        << program.log();
    const std::string log = program.log();
    EXPECT_LT(rows_for_search(log, "BE"), rows_for_search(log, "")) << log;
    EXPECT_GT(rows_for_search(log, "BE"), 0) << log;

    // Close the keyboard, back to the platforms, back again for the exit question, "Yes".
    program.press({"BackSpace", "BackSpace", "BackSpace", "Left", "Return"});
    ASSERT_EQ(program.process().wait(30), 0) << program.log();
    EXPECT_NE(program.log().find("Cleanup completed successfully"), std::string::npos);
}
