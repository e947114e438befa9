/*
 * Checks that the .env lookup climbs from a start folder to the nearest file and no further, and
 * that loading it fills the process environment without replacing a variable that is already set.
 */
#include "base/env_file.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "test_support.h"

namespace {

TEST(EnvFile, NearestFileAboveTheProgramAndEnvironmentWins) {
    test_support::TempDir dir;
    test_support::write_file(dir / ".env", "TILVANE_FAR=1\n");
    test_support::write_file(dir / "a/.env",
                             "# comment\n"
                             "export TILVANE_PLAIN=plain value\n"
                             "TILVANE_QUOTED='quoted # kept'\n"
                             "TILVANE_PRESET=from-file\n"
                             "not a line\n");
    std::filesystem::create_directories(dir / "a/b/c");
    // Set before the load, so that the file's TILVANE_PRESET line meets an existing value and has
    // to lose.
    setenv("TILVANE_PRESET", "from-environment", 1);

    auto found = find_env_file(dir / "a/b/c");
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, dir / "a/.env");
    load_env_file(*found);
    EXPECT_STREQ(getenv("TILVANE_PLAIN"), "plain value");
    EXPECT_STREQ(getenv("TILVANE_QUOTED"), "quoted # kept");
    EXPECT_STREQ(getenv("TILVANE_PRESET"), "from-environment");
    EXPECT_EQ(getenv("TILVANE_FAR"), nullptr);
}

}  // namespace
