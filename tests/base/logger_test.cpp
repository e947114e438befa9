/*
 * Checks the layout of a log entry, then drives the shared logger against files in temporary
 * folders. A setup call points the logger at a path, entries then go to that file and to stderr,
 * and the tests split the file's text into lines to examine them. Setup must therefore come before
 * the first entry that a test wants to find.
 */
#include "base/logger.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>

#include "test_support.h"

namespace {

using test_support::TempDir;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(Logger, EntryFormatHasCommaMilliseconds) {
    std::string entry = format_log_entry("data.database", LogLevel::WARNING, "Hello");
    EXPECT_TRUE(std::regex_match(
        entry,
        std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - data\.database - WARNING - Hello)")))
        << entry;
}

TEST(Logger, FileIsTruncatedPerRunAndDebugIsDropped) {
    TempDir dir;
    auto file = dir / "logs/nested/Tilvane.log";  // a missing folder is created
    setup_logger(file);
    logger().info("first run");
    setup_logger(file);
    // Capturing starts after the second setup, because "first run" on stderr would break the
    // comparison with the emptied file.
    testing::internal::CaptureStderr();
    logger().debug("never shown");
    get_logger("utils.image_cache").info("second run");
    try {
        throw std::invalid_argument("bad value");
    } catch (const std::exception&) {
        // Logged inside the handler: the true flag adds a line with the type and message of the
        // exception being handled.
        logger().error("Something failed: bad value", true);
    }
    std::string err = testing::internal::GetCapturedStderr();
    std::string log = test_support::read_file(file);
    EXPECT_EQ(err, log);  // both outputs get identical text
    auto lines = lines_of(log);
    ASSERT_EQ(lines.size(), 3u) << log;
    EXPECT_NE(lines[0].find(" - utils.image_cache - INFO - second run"), std::string::npos);
    EXPECT_NE(lines[1].find(" - utils.logger - ERROR - Something failed: bad value"),
              std::string::npos);
    EXPECT_EQ(lines[2], "std::invalid_argument: bad value");
    EXPECT_EQ(log.find("first run"), std::string::npos);
    EXPECT_EQ(log.find("never shown"), std::string::npos);
}

TEST(Logger, ConcurrentWritersNeverInterleave) {
    TempDir dir;
    setup_logger(dir / "Tilvane.log");
    testing::internal::CaptureStderr();
    const int threads = 8, per_thread = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([t] {
            std::string payload(120, static_cast<char>('a' + t));
            for (int i = 0; i < per_thread; ++i) logger().info(payload);
        });
    }
    for (auto& w : writers) w.join();
    testing::internal::GetCapturedStderr();
    auto lines = lines_of(test_support::read_file(dir / "Tilvane.log"));
    ASSERT_EQ(lines.size(), static_cast<size_t>(threads * per_thread));
    // The group takes the first letter and \1{119} asks for 119 more of it, 120 in all, so a line
    // mixing two threads' payloads cannot match.
    std::regex whole(R"(.* - utils\.logger - INFO - ([a-h])\1{119})");
    for (const auto& line : lines) ASSERT_TRUE(std::regex_match(line, whole)) << line;
}

}  // namespace
