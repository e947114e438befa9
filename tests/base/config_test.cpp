/*
 * Checks how Config turns a screen size, a program path and the JSON files in assets into its
 * static settings. Scaling tests set a size and compare the scaled numbers; path tests give the
 * different ways a program can be started. Loading tests write a changed copy of the shipped
 * assets into a temporary folder and call Config::load() with a program path there, expecting
 * either values or a ConfigError that names the cause. As these settings are shared by the whole
 * test process, several tests put back the base size or the build's settings when they finish.
 */
#include "base/config.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "test_support.h"

namespace fs = std::filesystem;
using test_support::TempDir;

namespace {

// An assets folder in dir: the shipped systems, and the shipped settings after change.
void write_assets(const TempDir& dir, const std::function<void(nlohmann::json&)>& change) {
    // The systems file is copied unchanged and must be there, as loading fails without it. Each
    // case then describes just its difference from the shipped settings, so a failure comes from
    // that change.
    test_support::write_file(
        dir / "assets/systems.json",
        test_support::read_file(test_support::SOURCE_DIR / "assets/systems.json"));
    auto settings = nlohmann::json::parse(
        test_support::read_file(test_support::SOURCE_DIR / "assets/settings.json"));
    change(settings);
    test_support::write_file(dir / "assets/settings.json", settings.dump());
}

// A screen size with the scale it should give and four scaled values, whose bases at 1280x720 are
// 24, 250, 75 and 600.
struct ScaleCase {
    int width, height;
    double scale;
    int font, card_width, control_size, dialog_width;
};
// GoogleTest finds this by argument type, so it has to stay in the namespace of ScaleCase.
// Failures then show "1920x1080" instead of raw bytes.
void PrintTo(const ScaleCase& c, std::ostream* out) {
    *out << c.width << "x" << c.height;
}

class ConfigScaling : public ::testing::TestWithParam<ScaleCase> {};

// Scaled values lose their fraction and are not rounded: at 1920x1080 a control size of 75 x 1.5 =
// 112.5 becomes 112, and at 640x480 75 x 0.5 = 37.5 becomes 37.
TEST_P(ConfigScaling, ScaledValuesAreCutTowardZero) {
    const ScaleCase& c = GetParam();
    Config::update_screen_size(c.width, c.height);
    EXPECT_DOUBLE_EQ(Config::SCALE_FACTOR, c.scale);
    EXPECT_EQ(Config::SCREEN_WIDTH, c.width);
    EXPECT_EQ(Config::SCREEN_HEIGHT, c.height);
    EXPECT_EQ(Config::FONT_SIZE, c.font);
    EXPECT_EQ(Config::CARD_WIDTH, c.card_width);
    EXPECT_EQ(Config::CONTROL_SIZE, c.control_size);
    EXPECT_EQ(Config::DIALOG_WIDTH, c.dialog_width);
    // The sizes are static, so later tests need the base screen back.
    Config::update_screen_size(1280, 720);
}

// The smaller of width / 1280 and height / 720 decides the scale. 1280x1024 stays at 1.0 although
// it is taller, and 640x480 takes 0.5 from its width over 0.67 from its height. 854x480 is the
// close one: 0.6672 against 0.6667, so the height wins and a card is 250 x 0.6667 = 166.
INSTANTIATE_TEST_SUITE_P(Screens, ConfigScaling,
                         ::testing::Values(ScaleCase{1280, 720, 1.0, 24, 250, 75, 600},
                                           ScaleCase{1920, 1080, 1.5, 36, 375, 112, 900},
                                           ScaleCase{1280, 1024, 1.0, 24, 250, 75, 600},
                                           ScaleCase{640, 480, 0.5, 12, 125, 37, 300},
                                           ScaleCase{854, 480, 480.0 / 720.0, 16, 166, 50, 400}));

// Going up and back must give the exact base values, so scaling has to start from the bases and
// not from the current numbers: a control size cut to 112 would come back as 74 instead of 75.
TEST(ConfigScaling, FullTableAt1920AndBackToBase) {
    Config::update_screen_size(1920, 1080);
    EXPECT_EQ(Config::DOWNLOAD_VIEW_TEXT_Y_OFFSET, 67);
    EXPECT_EQ(Config::DOWNLOAD_VIEW_SPACING, 22);
    EXPECT_EQ(Config::GAME_LIST_IMAGE_SIZE, 600);
    Config::update_screen_size(1280, 720);
// The list macro calls this once per scaled constant with its name and base, so a constant added
// to the list is checked without a change here. #NAME tells which one failed.
#define EXPECT_BASE(NAME, BASE) EXPECT_EQ(Config::NAME, BASE) << #NAME;
    TILVANE_SCALED_CONSTANTS(EXPECT_BASE)
#undef EXPECT_BASE
}

TEST(ConfigPaths, ProgramFolderFromHowItWasStarted) {
    TempDir dir;
    fs::create_directories(dir / "real/bin");
    fs::create_directory_symlink(dir / "real/bin", dir / "link");
    test_support::ScopedCwd cwd(dir.path());
    // Read back after the change of folder, because the system may report the temporary folder by
    // another path than dir.path() when links lead to it.
    fs::path here = fs::current_path();

    Config::set_base_dir_from("tilvane");  // bare name from the search path
    EXPECT_EQ(Config::BASE_DIR, here);
    // The dot parts are removed from the path, so "real/bin/../bin" compares equal to "real/bin".
    Config::set_base_dir_from("./real/bin/../bin/tilvane");
    EXPECT_EQ(Config::BASE_DIR, here / "real/bin");
    Config::set_base_dir_from("link/tilvane");  // symbolic links are kept, not resolved
    EXPECT_EQ(Config::BASE_DIR, here / "link");
    // The other folders follow from the base folder, so they go through the link as well.
    EXPECT_EQ(Config::ASSETS_DIR, here / "link/assets");
    EXPECT_EQ(Config::IMAGES_CACHE_DIR, here / "link/assets/images/cache");
    EXPECT_EQ(Config::DEFAULT_IMAGE_PATH, here / "link/assets/images/default_image.png");
    // An absolute path is taken as it is, whatever the working folder.
    Config::set_base_dir_from("/opt/tilvane/tilvane");
    EXPECT_EQ(Config::BASE_DIR, fs::path("/opt/tilvane"));
}

// These numbers and names repeat the shipped assets: a system added to systems.json changes the
// 99, and other edits there or in settings.json may need one here.
TEST(ConfigLoading, ShippedSettingsLoad) {
    test_support::load_build_config();
    EXPECT_EQ(Config::SYSTEMS_OS, "stock");
    EXPECT_EQ(Config::CONTROLLER_BUTTON_START, 7);
    EXPECT_EQ(Config::CONTROLLER_BUTTON_LEFT, 8);
    EXPECT_EQ(Config::SYSTEMS_MAPPING.at("PS"), "psx");
    EXPECT_EQ(Config::SYSTEMS_MAPPING.at("SFC"), "snes");
    EXPECT_EQ(Config::SYSTEMS_MAPPING.size(), 99u);
    EXPECT_EQ(Config::SCRAPER_API_BASE_URL, "https://api.screenscraper.fr");
    EXPECT_EQ(Config::FRONTEND_RELOAD_URL, "http://127.0.0.1:1234/reloadgames");
    ASSERT_TRUE(Config::get_font_path().has_value());
}

TEST(ConfigLoading, FrontEndReloadAddressIsOptionalAndEmptySwitchesItOff) {
    // A missing RELOAD_URL gives the default address, while an empty one stays empty and is not
    // replaced by the default.
    const std::pair<nlohmann::json, std::string> cases[] = {
        {nlohmann::json::object(), "http://127.0.0.1:1234/reloadgames"},
        {{{"RELOAD_URL", "http://127.0.0.1:9999/reload"}}, "http://127.0.0.1:9999/reload"},
        {{{"RELOAD_URL", ""}}, ""},
    };
    for (const auto& [frontend, expected] : cases) {
        TempDir dir;
        write_assets(dir, [&](nlohmann::json& settings) { settings["frontend"] = frontend; });
        // A value that no case expects, so a load that does not set the address fails the check.
        Config::FRONTEND_RELOAD_URL = "left over";
        Config::load((dir / "tilvane").string());
        EXPECT_EQ(Config::FRONTEND_RELOAD_URL, expected) << frontend.dump();
    }
    test_support::load_build_config();
}

TEST(ConfigLoading, KeyMappingIsNumbersOrAutomatic) {
    const struct {
        const char* name;
        std::function<void(nlohmann::json&)> change;
        bool automatic;
    } cases[] = {
        {"absent", [](nlohmann::json& s) { s.erase("keyMapping"); }, true},
        {"auto", [](nlohmann::json& s) { s["keyMapping"] = "auto"; }, true},
        {"numbers",
         [](nlohmann::json& s) {
             s["keyMapping"]["CONTROLLER_BUTTON_START"] = 11;
             s["keyMapping"]["CONTROLLER_BUTTON_RIGHT"] = 6;
         },
         false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_assets(dir, c.change);
        // Set to the opposite of what is expected, so that load() has to write the flag in both
        // directions.
        Config::KEY_MAPPING_AUTO = !c.automatic;  // as a previous load may have left it
        Config::load((dir / "tilvane").string());
        EXPECT_EQ(Config::KEY_MAPPING_AUTO, c.automatic) << c.name;
        if (!c.automatic) {
            // 11 and 6 come from the case's own change, and B keeps the shipped 1, so changing two
            // buttons leaves that one as it was.
            EXPECT_EQ(Config::CONTROLLER_BUTTON_START, 11);
            EXPECT_EQ(Config::CONTROLLER_BUTTON_RIGHT, 6);
            EXPECT_EQ(Config::CONTROLLER_BUTTON_B, 1);
        }
    }
    // The shipped settings hold button numbers, so loading them turns automatic mapping off again
    // for later tests.
    test_support::load_build_config();
    EXPECT_FALSE(Config::KEY_MAPPING_AUTO);
}

struct BrokenSettings {
    // Also becomes part of the test's name, so it must be unique in the table and hold just
    // letters, digits and underscores.
    const char* name;
    std::function<void(nlohmann::json&)> change;
    const char* expected_in_message;  // "" when loading must succeed
};

void PrintTo(const BrokenSettings& c, std::ostream* out) {
    *out << c.name;
}

class ConfigBrokenSettings : public ::testing::TestWithParam<BrokenSettings> {};

TEST_P(ConfigBrokenSettings, FailsNamingFileAndMember) {
    const BrokenSettings& c = GetParam();
    TempDir dir;
    write_assets(dir, c.change);
    std::string program = (dir / "tilvane").string();
    // An empty text marks a change that loading must accept, such as leaving out "os". It needs
    // its own branch, since find("") matches any message.
    if (std::string(c.expected_in_message).empty()) {
        EXPECT_NO_THROW(Config::load(program));
        return;
    }
    try {
        Config::load(program);
        FAIL() << "loading should fail";
    } catch (const ConfigError& e) {
        // Both are required: the member at fault and the file it is in.
        EXPECT_NE(std::string(e.what()).find(c.expected_in_message), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("settings.json"), std::string::npos) << e.what();
    }
}

using nlohmann::json;
// A keyMapping of 5 is reported by the button CONTROLLER_BUTTON_A, whereas text other than "auto"
// is refused as a whole. The comparison is exact, so "AUTO" fails and the message quotes it back.
INSTANTIATE_TEST_SUITE_P(
    Table, ConfigBrokenSettings,
    ::testing::Values(
        BrokenSettings{"no_os_means_stock", [](json& s) { s.erase("os"); }, ""},
        BrokenSettings{"no_scrapper", [](json& s) { s.erase("scrapper"); }, "\"scrapper\""},
        BrokenSettings{"no_start_button",
                       [](json& s) { s["keyMapping"].erase("CONTROLLER_BUTTON_START"); },
                       "CONTROLLER_BUTTON_START"},
        BrokenSettings{"button_as_text",
                       [](json& s) { s["keyMapping"]["CONTROLLER_BUTTON_A"] = "0"; },
                       "CONTROLLER_BUTTON_A"},
        BrokenSettings{"width_as_text",
                       [](json& s) { s["scrapper"]["SCRAPER_API_MEDIA_WIDTH"] = "640"; },
                       "SCRAPER_API_MEDIA_WIDTH"},
        BrokenSettings{"softname_as_number",
                       [](json& s) { s["scrapper"]["SCRAPER_API_SOFTNAME"] = 3; },
                       "SCRAPER_API_SOFTNAME"},
        BrokenSettings{"os_as_list", [](json& s) { s["os"] = json::array(); }, "\"os\""},
        BrokenSettings{"frontend_not_object", [](json& s) { s["frontend"] = "x"; }, "\"frontend\""},
        BrokenSettings{"reload_url_as_number", [](json& s) { s["frontend"]["RELOAD_URL"] = 1; },
                       "RELOAD_URL"},
        BrokenSettings{"key_mapping_not_object", [](json& s) { s["keyMapping"] = 5; },
                       "CONTROLLER_BUTTON_A"},
        BrokenSettings{"key_mapping_other_text", [](json& s) { s["keyMapping"] = "xbox"; },
                       "\"keyMapping\" in"},
        BrokenSettings{"key_mapping_auto_in_capitals", [](json& s) { s["keyMapping"] = "AUTO"; },
                       "found \"AUTO\""},
        BrokenSettings{"not_an_object", [](json& s) { s = json::array(); }, "JSON object"}),
    [](const auto& info) { return std::string(info.param.name); });

// Works through the faults in one folder, mending one before the next is tried, so the order
// matters: no settings, unreadable settings, good settings without systems.json, and last a system
// whose value is a number instead of text.
TEST(ConfigLoading, MissingOrMalformedFiles) {
    TempDir dir;
    std::string program = (dir / "tilvane").string();
    EXPECT_THROW(Config::load(program), ConfigError);  // no settings.json
    test_support::write_file(dir / "assets/settings.json", "{ not json");
    EXPECT_THROW(Config::load(program), ConfigError);
    // The malformed file is still there, and without overwrite_existing the copy would throw.
    fs::copy(test_support::SOURCE_DIR / "assets/settings.json", dir / "assets/settings.json",
             fs::copy_options::overwrite_existing);
    EXPECT_THROW(Config::load(program), ConfigError);  // no systems.json
    test_support::write_file(dir / "assets/systems.json", R"({"PS": 3})");
    EXPECT_THROW(Config::load(program), ConfigError);
}

}  // namespace
