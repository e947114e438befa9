// The surroundings of the program for one test, in a fresh temporary folder, and the cover
// service account the tests sign in with.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace test_support {

// The shipped configuration with every folder the program writes moved into a fresh temporary
// folder: the program folder app/ (created) with its downloads/, the picture cache cache/, the
// default picture default.png, the ROM folder roms/ (ROMS_DIR), the covers (IMGS_DIR), the tools
// folder tools/ (EXECUTABLES_DIR, created) and the log log.txt. Tests change what they need after
// it. The environment variables it sets are restored and the folder removed when it ends.
class ProgramFolder {
  public:
    struct Options {
        std::string default_picture = {};  // the bytes of default.png; a small PNG when empty
        // IMGS_DIR, below the folder.
        std::string covers = "roms/{SYSTEM}/images/{IMAGE_NAME}.png";
        // Programs of /usr/bin linked into tools/; the others are missing there.
        std::vector<std::string> tools = {};
    };

    ProgramFolder() : ProgramFolder(Options{}) {}
    explicit ProgramFolder(const Options& options);
    ProgramFolder(const ProgramFolder&) = delete;
    ProgramFolder& operator=(const ProgramFolder&) = delete;

    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }
    std::filesystem::path roms() const { return dir_ / "roms"; }
    std::filesystem::path tools() const { return dir_ / "tools"; }
    std::filesystem::path log_file() const { return dir_ / "log.txt"; }
    std::string log() const { return read_file(log_file()); }

  private:
    ScopedEnv keep_tools_{"EXECUTABLES_DIR"};
    ScopedEnv keep_roms_{"ROMS_DIR"};
    ScopedEnv keep_imgs_{"IMGS_DIR"};
    TempDir dir_;
};

// The user's account on the cover service; empty for none.
struct CoverServiceUser {
    std::string name = "player";
    std::string password = "secret";
};

// Signs in to the cover service, wherever it is, for box-2D covers with the program's developer
// credentials (decoded: "tilvanedevX" and "XXplaceholder") and the user's account.
void use_cover_account(const CoverServiceUser& user = {});

}  // namespace test_support
