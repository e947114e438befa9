// A throw-away installation of the program beside a demo content server: its own assets folder
// (settings pointing the cover service at the server, a catalog whose links lead to it), ROM,
// cover and tools folders, and the environment that names them.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "demo_server_process.h"
#include "e2e/e2e_support.h"
#include "test_support.h"

namespace e2e {

class DemoInstall {
  public:
    // os: "stock" or "knulli"; server_options go to the demo server (e.g. --throttle N).
    explicit DemoInstall(const std::string& os = "knulli",
                         const std::vector<std::string>& server_options = {})
        : server_(server_options) {
        namespace fs = std::filesystem;
        const fs::path build = test_support::BUILD_DIR;
        const fs::path assets = program_dir() / "assets";
        fs::create_directories(assets / "images");
        fs::create_symlink(build / "tilvane", program());
        fs::create_directory_symlink(build / "assets" / "fonts", assets / "fonts");
        for (const char* folder : {"controls", "consoles"})
            fs::create_directory_symlink(build / "assets" / "images" / folder,
                                         assets / "images" / folder);
        fs::create_symlink(build / "assets" / "images" / "default_image.png",
                           assets / "images" / "default_image.png");
        fs::copy_file(build / "assets" / "systems.json", assets / "systems.json");

        nlohmann::json settings;
        std::ifstream(build / "assets" / "settings.json") >> settings;
        settings["os"] = os;
        settings["scrapper"]["SCRAPER_API_BASE_URL"] = server_.base;
        std::ofstream(assets / "settings.json") << settings.dump(2);

        test_support::ChildProcess catalog(
            test_support::program_command(
                build / "tools" / "tilvane-catalog",
                {"build", "--from",
                 (test_support::SOURCE_DIR / "assets-src" / "catalog" / "demo_catalog.json")
                     .string(),
                 "--out", (assets / "catalog.db").string(), "--define",
                 "TILVANE_DEMO_CONTENT_URL=" + server_.base}),
            root_.path());
        if (catalog.wait(60) != 0) throw std::runtime_error("the demo catalog was not built");

        fs::create_directories(tools_dir());
        fs::create_symlink("/usr/bin/7z", tools_dir() / "7z");
        fs::create_symlink("/usr/bin/chdman", tools_dir() / "chdman");
        for (const char* missing : {"ccd2cue", "ecm2bin"}) {
            test_support::write_file(
                tools_dir() / missing,
                "#!/bin/sh\necho \"not available in this test\" >&2\nexit 1\n");
            fs::permissions(tools_dir() / missing, fs::perms::owner_all, fs::perm_options::add);
        }
        fs::create_directories(roms_dir());
    }

    std::filesystem::path program_dir() const { return root_.path() / "program"; }
    std::filesystem::path program() const { return program_dir() / "tilvane"; }
    std::filesystem::path roms_dir() const { return root_.path() / "roms"; }
    std::filesystem::path tools_dir() const { return root_.path() / "tools"; }
    std::filesystem::path downloads_dir() const { return program_dir() / "downloads"; }
    // The cover of an installed file, as the knulli layout names it.
    std::filesystem::path cover(const std::string& system, const std::string& name) const {
        return roms_dir() / system / "images" / (name + ".png");
    }
    std::map<std::string, std::string> env() const {
        return {{"ROMS_DIR", roms_dir().string()},
                {"EXECUTABLES_DIR", tools_dir().string()},
                {"IMGS_DIR", (roms_dir() / "{SYSTEM}" / "images" / "{IMAGE_NAME}.png").string()}};
    }
    test_support::DemoServer& server() { return server_; }

  private:
    test_support::TempDir root_;
    test_support::DemoServer server_;
};

// The keys that type text on the on-screen keyboard from its first key ("1"), one character at a
// time: up or down to the character's row, left or right the short way round, then OK. Only the
// single-character keys of the four upper rows can be typed this way.
inline std::vector<std::string> keyboard_keys_for(const std::string& text) {
    static const std::vector<std::string> rows = {"1234567890@", "QWERTYUIOP#", "ASDFGHJKL\"/",
                                                  "ZXCVBNM-_?!"};
    std::vector<std::string> keys;
    int row = 0, column = 0;
    for (char c : text) {
        int target_row = -1, target_column = -1;
        for (int r = 0; r < 4 && target_row < 0; ++r) {
            auto at = rows[static_cast<std::size_t>(r)].find(c);
            if (at != std::string::npos) {
                target_row = r;
                target_column = static_cast<int>(at);
            }
        }
        if (target_row < 0) throw std::invalid_argument(std::string("cannot type ") + c);
        for (; row < target_row; ++row) keys.push_back("Down");
        for (; row > target_row; --row) keys.push_back("Up");
        const int right = (target_column - column + 11) % 11;
        const int steps = right <= 5 ? right : 11 - right;
        for (int i = 0; i < steps; ++i) keys.push_back(right <= 5 ? "Right" : "Left");
        column = target_column;
        keys.push_back("Return");
    }
    return keys;
}

// Types the search on the on-screen keyboard (opened on its first key) and closes it.
inline std::vector<std::string> search_keys(const std::string& text) {
    std::vector<std::string> keys{"space"};
    for (const auto& key : keyboard_keys_for(text)) keys.push_back(key);
    keys.push_back("BackSpace");
    return keys;
}

// Reopens the keyboard (on "1"), presses "Clear" four rows down, goes back to "1" and closes it.
inline const std::vector<std::string> CLEAR_SEARCH = {
    "space", "Down", "Down", "Down", "Down", "Return", "Up", "Up", "Up", "Up", "BackSpace"};

// Waits until some file of the folder has the extension; its path, or empty when none has it
// within the seconds.
inline std::filesystem::path wait_for_file_with(const std::filesystem::path& folder,
                                                const std::string& extension, double seconds) {
    std::filesystem::path found;
    wait_until(
        [&] {
            std::error_code error;
            for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
                if (entry.path().extension() == extension) {
                    found = entry.path();
                    return true;
                }
            }
            return false;
        },
        seconds);
    return found;
}

}  // namespace e2e
