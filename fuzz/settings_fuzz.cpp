// Fuzzes the settings loader: any settings.json or systems.json is loaded or refused with a
// ConfigError. The first byte picks the file; the other one is a valid file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/config.h"
#include "fuzz_support.h"

namespace {

// Written as settings.json whenever the input goes to systems.json, so that a refusal then comes
// from the fuzzed file and not from this one.
constexpr std::string_view VALID_SETTINGS = R"({
  "scrapper": {"SCRAPER_API_MEDIA_TYPE": "box-2D", "SCRAPER_API_MEDIA_WIDTH": 640,
               "SCRAPER_API_MEDIA_HEIGHT": 480, "SCRAPER_API_SOFTNAME": "Tilvane",
               "SCRAPER_ENCODED_API_USERNAME": "", "SCRAPER_ENCODED_API_PASSWORD": "",
               "SCRAPER_API_USERSSID": "", "SCRAPER_API_SSPASS": ""},
  "keyMapping": {"CONTROLLER_BUTTON_A": 0, "CONTROLLER_BUTTON_B": 1, "CONTROLLER_BUTTON_X": 2,
                 "CONTROLLER_BUTTON_Y": 3, "CONTROLLER_BUTTON_L": 4, "CONTROLLER_BUTTON_R": 5,
                 "CONTROLLER_BUTTON_SELECT": 6, "CONTROLLER_BUTTON_START": 7,
                 "CONTROLLER_BUTTON_UP": 1, "CONTROLLER_BUTTON_DOWN": 4,
                 "CONTROLLER_BUTTON_LEFT": 8, "CONTROLLER_BUTTON_RIGHT": 2}})";
constexpr std::string_view VALID_SYSTEMS = R"({"PS": "psx", "SFC": "snes"})";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An empty input has no byte to pick the file with, and reading data[0] would run past its
    // end.
    if (size == 0) return 0;
    // Only the lowest bit counts: 0x00 or 0x62 fuzzes settings.json, 0x01 or 0x7B fuzzes
    // systems.json.
    const bool fuzz_systems = data[0] & 1;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto assets = fuzz_support::scratch_dir() / "assets";
    std::filesystem::create_directories(assets);
    // Both files are written anew on each run, so nothing of the previous input mixes with this
    // one.
    fuzz_support::write_file(assets / "settings.json", fuzz_systems ? VALID_SETTINGS : bytes);
    fuzz_support::write_file(assets / "systems.json", fuzz_systems ? bytes : VALID_SYSTEMS);
    // Only ConfigError is an accepted refusal; another exception leaves the function uncaught and
    // shows up as a crash.
    try {
        Config::load((fuzz_support::scratch_dir() / "tilvane").string());
    } catch (const ConfigError&) {
    }
    return 0;
}
