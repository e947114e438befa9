// The one process-wide configuration: constants, paths, settings files and the scaled layout.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

// A settings file that is missing, unreadable, malformed or lacks a member.
class ConfigError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Every layout size: its name and its value on the 1280 x 720 base screen.
#define TILVANE_SCALED_CONSTANTS(X)          \
    X(FONT_SIZE, 24)                         \
    X(CARD_WIDTH, 250)                       \
    X(CARD_HEIGHT, 180)                      \
    X(CARD_IMAGE_HEIGHT, 120)                \
    X(GRID_SPACING, 10)                      \
    X(GAME_LIST_ITEM_HEIGHT, 40)             \
    X(GAME_LIST_SPACING, 12)                 \
    X(GAME_LIST_WIDTH, 450)                  \
    X(GAME_LIST_START_Y, 120)                \
    X(GAME_LIST_IMAGE_SIZE, 400)             \
    X(GAME_LIST_CARD_PADDING, 20)            \
    X(GAME_LIST_SPACING_BETWEEN, 120)        \
    X(CONTROL_SIZE, 75)                      \
    X(CONTROL_SPACING, 80)                   \
    X(CONTROL_MARGIN, 80)                    \
    X(CONTROL_BOTTOM_MARGIN, 60)             \
    X(DIALOG_WIDTH, 600)                     \
    X(DIALOG_HEIGHT, 300)                    \
    X(DIALOG_PADDING, 40)                    \
    X(DIALOG_MESSAGE_MARGIN, 50)             \
    X(DIALOG_BUTTON_Y, 220)                  \
    X(DIALOG_BUTTON_WIDTH, 100)              \
    X(DOWNLOAD_VIEW_START_Y, 70)             \
    X(DOWNLOAD_VIEW_ITEM_HEIGHT, 110)        \
    X(DOWNLOAD_VIEW_SPACING, 15)             \
    X(DOWNLOAD_VIEW_PROGRESS_BAR_HEIGHT, 16) \
    X(DOWNLOAD_VIEW_SIDE_PADDING, 30)        \
    X(DOWNLOAD_VIEW_INNER_PADDING, 20)       \
    X(DOWNLOAD_VIEW_TEXT_PADDING, 40)        \
    X(DOWNLOAD_VIEW_TEXT_START_X, 40)        \
    X(DOWNLOAD_VIEW_TEXT_Y_OFFSET, 45)       \
    X(DOWNLOAD_VIEW_TEXT_SPACING, 30)

struct Config {
    // Program folder and derived paths (absolute, symbolic links kept as given).
    static inline std::filesystem::path BASE_DIR;
    static inline std::filesystem::path ASSETS_DIR;
    static inline std::filesystem::path DOWNLOAD_DIR;
    // The program's own memory between runs; assets/ stays read-only.
    static inline std::filesystem::path STATE_DIR;
    static inline std::filesystem::path IMAGES_DIR;
    static inline std::filesystem::path IMAGES_CONTROLS_DIR;
    static inline std::filesystem::path IMAGES_CONSOLES_DIR;
    static inline std::filesystem::path IMAGES_CACHE_DIR;
    static inline std::filesystem::path FONTS_DIR;
    static inline const std::string FONT_NAME = "arial.ttf";
    static inline std::filesystem::path DEFAULT_IMAGE_PATH;

    // Fixed constants.
    static inline const std::string APP_NAME = "Tilvane";
    static inline const std::string LOG_FILE = APP_NAME + ".log";
    static inline const std::string LOG_LEVEL = "INFO";
    static constexpr int FRAME_TIME = 1000 / 30;
    static constexpr int CONTROLLER_BUTTON_REPEAT_RATE = 250;
    static constexpr int LOADING_ANIMATION_SPEED = 100;
    static constexpr int IMAGE_LOAD_DELAY = 500;
    static constexpr int GAMES_PER_PAGE = 10;
    static constexpr int CARDS_PER_ROW = 3;
    static constexpr int CARDS_PER_PAGE = 9;
    static constexpr int VISIBLE_DOWNLOADS = 5;
    static constexpr int MAX_CONCURRENT_DOWNLOADS = 4;
    static constexpr int IMAGE_DOWNLOAD_MAX_RETRIES = 3;
    static constexpr int IMAGE_DOWNLOAD_RETRY_DELAYS[3] = {1, 3, 5};
    static constexpr int IMAGE_DOWNLOAD_TIMEOUT[2] = {3, 10};

    // Screen and scale.
    static constexpr int BASE_SCREEN_WIDTH = 1280;
    static constexpr int BASE_SCREEN_HEIGHT = 720;
    static inline int SCREEN_WIDTH = BASE_SCREEN_WIDTH;
    static inline int SCREEN_HEIGHT = BASE_SCREEN_HEIGHT;
    static inline double SCALE_FACTOR = 1.0;

#define TILVANE_DECLARE_SCALED(NAME, BASE)   \
    static constexpr int BASE_##NAME = BASE; \
    static inline int NAME = BASE;
    TILVANE_SCALED_CONSTANTS(TILVANE_DECLARE_SCALED)
#undef TILVANE_DECLARE_SCALED

    // From assets/settings.json.
    static inline std::string SYSTEMS_OS = "stock";
    static inline std::string SCRAPER_API_MEDIA_TYPE;
    static inline int SCRAPER_API_MEDIA_WIDTH = 0;
    static inline int SCRAPER_API_MEDIA_HEIGHT = 0;
    static inline std::string SCRAPER_API_SOFTNAME;
    static inline std::string SCRAPER_ENCODED_API_USERNAME;
    static inline std::string SCRAPER_ENCODED_API_PASSWORD;
    static inline std::string SCRAPER_API_USERSSID;
    static inline std::string SCRAPER_API_SSPASS;
    static inline std::string SCRAPER_API_BASE_URL = "https://api.screenscraper.fr";
    // "frontend" -> "RELOAD_URL": asked on knulli to re-read the game lists after installs; empty
    // switches that off.
    static inline const std::string DEFAULT_FRONTEND_RELOAD_URL =
        "http://127.0.0.1:1234/reloadgames";
    static inline std::string FRONTEND_RELOAD_URL = DEFAULT_FRONTEND_RELOAD_URL;
    // "downloads" -> "KEEP_ON_EXIT": at an orderly exit, downloads under way are left paused with
    // their partial files for the next start to bring back, instead of being cancelled.
    static inline bool KEEP_ON_EXIT = false;

    // "keyMapping" left out or "auto": the pad's named buttons come from SDL's game-controller
    // mapping of the device, and the button numbers below are not used.
    static inline bool KEY_MAPPING_AUTO = false;
    static inline int CONTROLLER_BUTTON_A = 0;
    static inline int CONTROLLER_BUTTON_B = 1;
    static inline int CONTROLLER_BUTTON_X = 2;
    static inline int CONTROLLER_BUTTON_Y = 3;
    static inline int CONTROLLER_BUTTON_L = 4;
    static inline int CONTROLLER_BUTTON_R = 5;
    static inline int CONTROLLER_BUTTON_SELECT = 6;
    static inline int CONTROLLER_BUTTON_START = 7;
    static inline int CONTROLLER_BUTTON_UP = 1;
    static inline int CONTROLLER_BUTTON_DOWN = 4;
    static inline int CONTROLLER_BUTTON_LEFT = 8;
    static inline int CONTROLLER_BUTTON_RIGHT = 2;

    // From assets/systems.json: platform id -> folder name under ROMS_DIR.
    static inline std::map<std::string, std::string> SYSTEMS_MAPPING;

    // Computes the paths from the path the program was started by, then reads both settings
    // files. Throws ConfigError naming the file (and member) at fault.
    static void load(const std::string& program_path);

    // Computes BASE_DIR and everything derived from it, without reading any file.
    static void set_base_dir_from(const std::string& program_path);

    static void update_screen_size(int width, int height);
    static std::optional<std::filesystem::path> get_font_path();

  private:
    static void load_settings(const std::filesystem::path& file);
    static void load_systems(const std::filesystem::path& file);
};
