// Loading of the settings files, the program's folders and the screen-scaled layout.
#include "base/config.h"

#include <cstdint>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

json read_json_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // Tested before parsing, so that an absent file is reported as unreadable and not as invalid
    // JSON.
    if (!in) throw ConfigError("Cannot read settings file " + file.string());
    try {
        return json::parse(in);
    } catch (const json::exception& e) {
        // Besides syntax errors, a number too large for a double is rejected by the reader
        // as out of range; either way the file is unusable.
        throw ConfigError("Invalid JSON in " + file.string() + ": " + e.what());
    } catch (const std::exception& e) {
        // A stream failure (the name is a folder, a read error) does not say which file.
        throw ConfigError("Cannot read settings file " + file.string() + ": " + e.what());
    }
}

// The result refers into `object`, so the parsed document must outlive it. `where` is put straight
// after the quoted name and brings its own leading space; it is empty for a member of the top
// level.
const json& require_member(const json& object, const std::string& name, const fs::path& file,
                           const std::string& where) {
    // A value that is no object counts as lacking the member: with "scrapper" set to 5, the error
    // names SCRAPER_API_MEDIA_TYPE as missing.
    if (!object.is_object() || !object.contains(name)) {
        throw ConfigError("Missing member \"" + name + "\"" + where + " in " + file.string());
    }
    return object.at(name);
}

// Settings are copied as given, but a value of the wrong JSON type must stop start-up with a
// message naming the file and member rather than surface later as a crash.
template <typename T>
T member_as(const json& object, const std::string& name, const fs::path& file,
            const std::string& where) {
    const json& value = require_member(object, name, file, where);
    // Stays false unless the type matches exactly: 3.0 is no whole number here, and 3000000000 is
    // one but lies above 2147483647. Unsigned values are compared as 64-bit unsigned, because one
    // beyond the signed range could turn negative in a signed comparison and pass as small.
    bool fits = false;
    if constexpr (std::is_same_v<T, std::string>) {
        fits = value.is_string();
    } else {
        // A button number beyond int would be cut to another button without a word.
        fits = value.is_number_integer() &&
               (value.is_number_unsigned()
                    ? value.get<std::uint64_t>() <=
                          static_cast<std::uint64_t>(std::numeric_limits<int>::max())
                    : value.get<std::int64_t>() >= std::numeric_limits<int>::min() &&
                          value.get<std::int64_t>() <= std::numeric_limits<int>::max());
    }
    if (!fits) {
        // A whole number out of range is quoted as it stands ("found 3000000000"); for anything
        // else only its JSON type is named, so a text's content stays out of the message.
        throw ConfigError(
            "Member \"" + name + "\"" + where + " in " + file.string() + " must be " +
            (std::is_same_v<T, std::string>
                 ? "a text"
                 : "a whole number from " + std::to_string(std::numeric_limits<int>::min()) +
                       " to " + std::to_string(std::numeric_limits<int>::max())) +
            ", found " + (value.is_number_integer() ? value.dump() : value.type_name()));
    }
    return value.get<T>();
}

// Any other text is refused rather than read as "auto", so that a typing error does not pass for
// a choice. Values that are neither text nor object fail on the first button number.
bool key_mapping_is_auto(const json& settings, const fs::path& file) {
    // This test has to come first: operator[] on a const object must not be asked for a key it
    // lacks. `settings` must already be known to be an object.
    if (!settings.contains("keyMapping")) return true;
    const json& mapping = settings["keyMapping"];
    if (!mapping.is_string()) return false;
    if (mapping.get<std::string>() == "auto") return true;
    throw ConfigError("Member \"keyMapping\" in " + file.string() +
                      " must be \"auto\" or an object of button numbers, found " +
                      mapping.dump(-1, ' ', false, json::error_handler_t::replace));
}

// Cuts towards zero: a base of 15 at factor 1.5 gives 22. SCALE_FACTOR must be up to date before
// this is called.
int scaled(int base) {
    return static_cast<int>(base * Config::SCALE_FACTOR);
}

}  // namespace

void Config::set_base_dir_from(const std::string& program_path) {
    fs::path folder = fs::path(program_path).parent_path();
    fs::path cwd = fs::current_path();
    // A relative folder is taken from the working directory, so "bin/app" started in /opt gives
    // /opt/bin; an absolute folder replaces the working directory in the join. A bare "app" has no
    // folder and yields the working directory itself.
    BASE_DIR = folder.empty() ? cwd : (cwd / folder).lexically_normal();
    // "./app" started in /opt joins to "/opt/.", which normalises to "/opt/"; its parent_path is
    // "/opt".
    if (BASE_DIR.has_filename() == false && BASE_DIR != BASE_DIR.root_path()) {
        BASE_DIR = BASE_DIR.parent_path();  // drop the trailing separator lexically_normal keeps
    }
    ASSETS_DIR = BASE_DIR / "assets";
    DOWNLOAD_DIR = BASE_DIR / "downloads";
    STATE_DIR = BASE_DIR / "state";
    IMAGES_DIR = ASSETS_DIR / "images";
    IMAGES_CONTROLS_DIR = IMAGES_DIR / "controls";
    IMAGES_CONSOLES_DIR = IMAGES_DIR / "consoles";
    IMAGES_CACHE_DIR = IMAGES_DIR / "cache";
    FONTS_DIR = ASSETS_DIR / "fonts";
    DEFAULT_IMAGE_PATH = IMAGES_DIR / "default_image.png";
}

// The folders come first, because both JSON files are looked up under ASSETS_DIR. The last step
// sets the layout at factor 1, so the scaled sizes hold their base values until
// update_screen_size() is called with other dimensions. A ConfigError from either file ends the
// loading there.
void Config::load(const std::string& program_path) {
    set_base_dir_from(program_path);
    load_settings(ASSETS_DIR / "settings.json");
    load_systems(ASSETS_DIR / "systems.json");
    update_screen_size(BASE_SCREEN_WIDTH, BASE_SCREEN_HEIGHT);
}

// Members are assigned as they are read, so a ConfigError part way leaves the earlier ones new and
// the later ones as they were; the settings are complete only when this returns.
void Config::load_settings(const fs::path& file) {
    json settings = read_json_file(file);
    if (!settings.is_object())
        throw ConfigError("Settings file " + file.string() + " must hold a JSON object");

    SYSTEMS_OS =
        settings.contains("os") ? member_as<std::string>(settings, "os", file, "") : "stock";

    const std::string in_scrapper = " of \"scrapper\"";
    // The section is required, and so is each value read from it below except the base URL.
    const json& scrapper = require_member(settings, "scrapper", file, "");
    auto text = [&](const char* name) {
        return member_as<std::string>(scrapper, name, file, in_scrapper);
    };
    auto number = [&](const char* name) {
        return member_as<int>(scrapper, name, file, in_scrapper);
    };
    SCRAPER_API_MEDIA_TYPE = text("SCRAPER_API_MEDIA_TYPE");
    SCRAPER_API_MEDIA_WIDTH = number("SCRAPER_API_MEDIA_WIDTH");
    SCRAPER_API_MEDIA_HEIGHT = number("SCRAPER_API_MEDIA_HEIGHT");
    SCRAPER_API_SOFTNAME = text("SCRAPER_API_SOFTNAME");
    SCRAPER_ENCODED_API_USERNAME = text("SCRAPER_ENCODED_API_USERNAME");
    SCRAPER_ENCODED_API_PASSWORD = text("SCRAPER_ENCODED_API_PASSWORD");
    SCRAPER_API_USERSSID = text("SCRAPER_API_USERSSID");
    SCRAPER_API_SSPASS = text("SCRAPER_API_SSPASS");
    // The default goes in first and is replaced only if the file names another, so loading again
    // does not keep an address from an earlier file.
    SCRAPER_API_BASE_URL = "https://api.screenscraper.fr";
    if (scrapper.contains("SCRAPER_API_BASE_URL")) {
        SCRAPER_API_BASE_URL = text("SCRAPER_API_BASE_URL");
        // Trailing slashes are dropped to match the form of the default. The empty test keeps
        // back() valid when the value consists of slashes alone.
        while (!SCRAPER_API_BASE_URL.empty() && SCRAPER_API_BASE_URL.back() == '/') {
            SCRAPER_API_BASE_URL.pop_back();
        }
    }

    FRONTEND_RELOAD_URL = DEFAULT_FRONTEND_RELOAD_URL;
    if (settings.contains("frontend")) {
        const json& frontend = settings["frontend"];
        // Without this check a "frontend" of the wrong type would seem to lack RELOAD_URL, and the
        // default would be used without a word.
        if (!frontend.is_object())
            throw ConfigError("Member \"frontend\" of " + file.string() + " must be an object");
        if (frontend.contains("RELOAD_URL")) {
            FRONTEND_RELOAD_URL =
                member_as<std::string>(frontend, "RELOAD_URL", file, " of \"frontend\"");
        }
    }

    KEEP_ON_EXIT = false;
    if (settings.contains("downloads")) {
        const json& downloads = settings["downloads"];
        if (!downloads.is_object())
            throw ConfigError("Member \"downloads\" of " + file.string() + " must be an object");
        if (downloads.contains("KEEP_ON_EXIT")) {
            const json& keep = downloads["KEEP_ON_EXIT"];
            // Checked by hand because member_as() knows only texts and whole numbers; 1 or "true"
            // is refused here.
            if (!keep.is_boolean()) {
                throw ConfigError("Member \"KEEP_ON_EXIT\" of \"downloads\" in " + file.string() +
                                  " must be true or false, found " + keep.type_name());
            }
            KEEP_ON_EXIT = keep.get<bool>();
        }
    }

    // In auto mode the CONTROLLER_BUTTON_ values are left as they are.
    KEY_MAPPING_AUTO = key_mapping_is_auto(settings, file);
    if (!KEY_MAPPING_AUTO) {
        const std::string in_mapping = " of \"keyMapping\"";
        // A number or list also gets this far, and is then reported as lacking
        // CONTROLLER_BUTTON_A.
        const json& mapping = settings.at("keyMapping");
        auto button = [&](const char* name) {
            return member_as<int>(mapping, name, file, in_mapping);
        };
        // An object must give all twelve buttons; the first one missing or out of range stops the
        // loading.
        CONTROLLER_BUTTON_A = button("CONTROLLER_BUTTON_A");
        CONTROLLER_BUTTON_B = button("CONTROLLER_BUTTON_B");
        CONTROLLER_BUTTON_X = button("CONTROLLER_BUTTON_X");
        CONTROLLER_BUTTON_Y = button("CONTROLLER_BUTTON_Y");
        CONTROLLER_BUTTON_L = button("CONTROLLER_BUTTON_L");
        CONTROLLER_BUTTON_R = button("CONTROLLER_BUTTON_R");
        CONTROLLER_BUTTON_SELECT = button("CONTROLLER_BUTTON_SELECT");
        CONTROLLER_BUTTON_START = button("CONTROLLER_BUTTON_START");
        CONTROLLER_BUTTON_UP = button("CONTROLLER_BUTTON_UP");
        CONTROLLER_BUTTON_DOWN = button("CONTROLLER_BUTTON_DOWN");
        CONTROLLER_BUTTON_LEFT = button("CONTROLLER_BUTTON_LEFT");
        CONTROLLER_BUTTON_RIGHT = button("CONTROLLER_BUTTON_RIGHT");
    }
}

void Config::load_systems(const fs::path& file) {
    json systems = read_json_file(file);
    if (!systems.is_object())
        throw ConfigError("Systems file " + file.string() + " must hold a JSON object");
    // Filled aside and moved over at the end, so that a bad entry leaves the mapping in use
    // untouched.
    std::map<std::string, std::string> mapping;
    for (const auto& [platform, folder] : systems.items()) {
        if (!folder.is_string()) {
            throw ConfigError("Member \"" + platform + "\" in " + file.string() +
                              " must be a text, found " + folder.type_name());
        }
        mapping[platform] = folder.get<std::string>();
    }
    SYSTEMS_MAPPING = std::move(mapping);
}

void Config::update_screen_size(int width, int height) {
    SCREEN_WIDTH = width;
    SCREEN_HEIGHT = height;
    // The smaller ratio wins, so that the layout fits both ways: a screen twice the base width but
    // 1.5 times the base height gets factor 1.5. It must be set before the rescaling below, which
    // reads it through scaled().
    SCALE_FACTOR = std::min(static_cast<double>(width) / BASE_SCREEN_WIDTH,
                            static_cast<double>(height) / BASE_SCREEN_HEIGHT);
// Each size is computed from its BASE_ constant and not from its present value, so repeated calls
// do not pile up rounding.
#define TILVANE_RESCALE(NAME, BASE) NAME = scaled(BASE_##NAME);
    TILVANE_SCALED_CONSTANTS(TILVANE_RESCALE)
#undef TILVANE_RESCALE
}

std::optional<fs::path> Config::get_font_path() {
    fs::path path = FONTS_DIR / FONT_NAME;
    std::error_code ec;
    // With the error_code form, a folder that cannot be examined counts as no font instead of
    // throwing.
    if (fs::exists(path, ec)) return path;
    return std::nullopt;
}
