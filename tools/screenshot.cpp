// Draws one screen of Tilvane into a PNG without a display, through the software renderer:
//   tilvane-screenshot --screen platforms|sources|loading|games|keyboard|dialog|alert|exit|
//                               downloads|cancel
//                      [--size 1280x720] [--out file.png] [--page N] [--selected N]
//                      [--downloads N] [--progress P] [--status TEXT] [--search TEXT] [--key N]
// Records come from the catalog beside the program (build/assets/catalog.db) when there is one.
#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/config.h"
#include "base/handles.h"
#include "catalog/database.h"
#include "catalog/records.h"
#include "jobs/game_download_job.h"
#include "sample_screens.h"
#include "ui/alert_dialog.h"
#include "ui/confirmation_dialog.h"
#include "ui/download_view.h"
#include "ui/games_view.h"
#include "ui/keyboard_view.h"
#include "ui/loading_screen.h"
#include "ui/platforms_view.h"
#include "ui/sources_view.h"
#include "ui/texture_manager.h"
#include "ui/theme.h"

namespace fs = std::filesystem;

namespace {

// Returns 2 so that a caller can print the help and leave in one statement; 1 is kept for failures
// in start-up, drawing or saving.
int usage() {
    std::fprintf(
        stderr,
        "usage: tilvane-screenshot --screen "
        "platforms|sources|loading|games|keyboard|dialog|alert|exit|downloads|cancel [--size WxH] "
        "[--out file.png] [--page N] [--selected N] [--downloads N] [--progress P] "
        "[--status TEXT] [--search TEXT] [--key N]\n");
    return 2;
}

}  // namespace

// Checks the options, loads Config, starts SDL without a window, then draws one chosen screen into
// a memory surface and saves that as a PNG. Records are gathered before the screen is chosen, and
// a dialog is drawn after the view beneath it because later drawing covers earlier drawing.
int main(int argc, char** argv) {
    // Values stay text until a screen needs them. "--screen" has no entry here, which is how its
    // absence is noticed below.
    std::map<std::string, std::string> options{{"--size", "1280x720"},
                                               {"--out", "screenshot.png"},
                                               {"--page", "0"},
                                               {"--selected", "0"},
                                               {"--downloads", "0"},
                                               {"--progress", "0.5"},
                                               {"--status", "Loading Game Data"},
                                               {"--search", ""},
                                               {"--key", "0"}};
    // Arguments are read as name and value pairs, and a repeated name keeps its last value. A full
    // set of pairs plus the program name makes argc odd, so an even argc means a name was left
    // without its value.
    for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
    if (argc % 2 == 0 || !options.count("--screen")) return usage();
    int width = 0, height = 0;
    // Both numbers must be read: "1280x720" gives 2, while "1280" gives 1 and ends in the help
    // text.
    if (std::sscanf(options["--size"].c_str(), "%dx%d", &width, &height) != 2 || width <= 0 ||
        height <= 0) {
        return usage();
    }

    // The program's own folder layout: the tool sits in build/tools, the assets in build/assets.
    fs::path exe = fs::absolute(argv[0]);
    // From build/tools/tilvane-screenshot this yields build/tilvane, so Config is given the
    // program's path instead of the tool's.
    Config::load((exe.parent_path().parent_path() / "tilvane").string());
    Config::update_screen_size(width, height);

    // Must come before SDL_Init, which picks the driver. The final 0 keeps a value already set in
    // the environment.
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    // IMG_Init returns the formats it has ready, not an error code, hence the comparison with the
    // flag.
    if (SDL_Init(SDL_INIT_VIDEO) < 0 || TTF_Init() < 0 || IMG_Init(IMG_INIT_PNG) != IMG_INIT_PNG) {
        std::fprintf(stderr, "SDL start-up failed: %s\n", SDL_GetError());
        return 1;
    }
    int status = 0;
    {
        // The inner block makes these handles go before the Quit calls at the end. They are
        // destroyed in reverse order, so the renderer goes before the surface it draws into; keep
        // the surface declared first.
        SurfacePtr surface(
            SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32));
        RendererPtr renderer(surface ? SDL_CreateSoftwareRenderer(surface.get()) : nullptr);
        auto font_path = Config::get_font_path();
        FontPtr font(font_path ? TTF_OpenFont(font_path->c_str(), Config::FONT_SIZE) : nullptr);
        // A failed surface shows up here as a null renderer, and a missing font path as a null
        // font.
        if (!renderer || !font) {
            std::fprintf(stderr, "cannot draw: %s\n", SDL_GetError());
            return 1;
        }
        TextureManager textures(renderer.get());
        // By the first frame of the program the loading screen has switched alpha blending on.
        SDL_SetRenderDrawBlendMode(renderer.get(), SDL_BLENDMODE_BLEND);

        std::vector<PlatformRecord> platforms;
        std::vector<SourceRecord> sources;
        if (fs::exists(Config::ASSETS_DIR / "catalog.db")) {
            Database catalog(Config::ASSETS_DIR / "catalog.db");
            platforms = catalog.get_platforms();
            sources = catalog.get_sources("ALL");
        }
        // Each list falls back by itself when it holds no more than one entry, so catalog
        // platforms can appear in a run that uses sample sources.
        if (platforms.size() <= 1) platforms = samples::platforms();
        if (sources.size() <= 1) sources = samples::sources();

        const std::string screen = options["--screen"];
        const int page = std::atoi(options["--page"].c_str());
        const int selected = std::atoi(options["--selected"].c_str());
        // Each branch except "loading" calls this before its view draws.
        auto clear = [&] {
            SDL_SetRenderDrawColor(renderer.get(), Theme::BG_DARK.r, Theme::BG_DARK.g,
                                   Theme::BG_DARK.b, 255);
            SDL_RenderClear(renderer.get());
        };
        // The questions and the alert are drawn over the screen they open on, as in the program.
        auto question = [&](const std::string& message, const std::vector<ColoredLine>& lines) {
            ConfirmationDialog dialog(renderer.get(), font.get());
            dialog.set_texture_manager(&textures);
            dialog.render(message, false, {"Yes", "No"}, lines);
        };
        if (screen == "platforms" || screen == "exit") {
            clear();
            PlatformsView view(renderer.get(), font.get());
            view.set_texture_manager(&textures);
            view.render(page, selected, platforms, std::atoi(options["--downloads"].c_str()));
            if (screen == "exit") question("Do you want to exit?", {});
        } else if (screen == "sources") {
            clear();
            SourcesView view(renderer.get(), font.get());
            view.set_texture_manager(&textures);
            view.render(page, selected, sources);
        } else if (screen == "loading") {
            LoadingScreen view(renderer.get(), width, height, font.get());
            view.set_texture_manager(&textures);
            view.render(std::atof(options["--progress"].c_str()), options["--status"]);
        } else if (screen == "games" || screen == "keyboard" || screen == "dialog" ||
                   screen == "alert") {
            clear();
            // The records are those of sample page 0 whatever --page says; the page number goes
            // only to the view.
            const auto games = samples::games(0);
            const std::string search = options["--search"];
            GamesView view(renderer.get(), font.get());
            view.set_texture_manager(&textures);
            view.render(page, 42, selected, true, !search.empty(), games,
                        std::atoi(options["--downloads"].c_str()));
            if (screen == "keyboard") {
                KeyboardView keyboard(renderer.get(), font.get());
                keyboard.set_texture_manager(&textures);
                keyboard.render(std::atoi(options["--key"].c_str()), search);
            } else if (screen == "dialog") {
                ConfirmationDialog dialog(renderer.get(), font.get());
                dialog.set_texture_manager(&textures);
                auto [total, free] = GameDownloadJob::get_disk_space();
                // The remainder keeps the index inside the list: 12 % 10 picks the third game. The
                // cast comes first so that a negative number turns into a large unsigned one and
                // can't give a negative index.
                const GameRecord& game = games[static_cast<std::size_t>(selected) % games.size()];
                dialog.render("Do you want to download?", true, {"Yes", "No"},
                              {{game.name, Theme::TEXT_SECONDARY},
                               {"Game Size: " + GameDownloadJob::format_size(8'400'000),
                                Theme::TEXT_SECONDARY},
                               {"Free Space: " + GameDownloadJob::format_size(free) + " / " +
                                    GameDownloadJob::format_size(total),
                                Theme::TEXT_SECONDARY}});
            } else if (screen == "alert") {
                AlertDialog alert(renderer.get(), font.get());
                alert.set_texture_manager(&textures);
                // Fixed sizes keep the free space below the game size, 50 against 60 thousand
                // million, whatever the real disk holds.
                alert.render(
                    "Insufficient Disk Space",
                    std::vector<ColoredLine>{
                        {"Game Size: " + GameDownloadJob::format_size(60'000'000'000),
                         Theme::TEXT_SECONDARY},
                        {"Free Space: " + GameDownloadJob::format_size(50'000'000'000),
                         Theme::ERROR},
                        {"Please free up some disk space and try again.", Theme::TEXT_SECONDARY}});
            }
        } else if (screen == "downloads" || screen == "cancel") {
            clear();
            const std::vector<DownloadRow> downloads = samples::downloads(0);
            DownloadView view(renderer.get(), font.get());
            view.set_texture_manager(&textures);
            // Wraps like the game choice above: 7 % 5 picks the third row. The reference points
            // into downloads, which must outlive both the view's drawing and the question.
            const std::string& chosen =
                downloads[static_cast<std::size_t>(selected) % downloads.size()].name;
            view.render(downloads, chosen, 0);
            if (screen == "cancel")
                question("Do you want to cancel downloading?", {{chosen, Theme::TEXT_SECONDARY}});
        } else {
            // An unknown screen name is noticed only here, after the set-up, and no picture is
            // written.
            return usage();
        }
        // SDL may hold drawing calls in a queue until the frame is presented, so this must come
        // before the surface is saved.
        SDL_RenderPresent(renderer.get());
        // A failed save only sets the exit status, so the clean-up below still runs.
        if (IMG_SavePNG(surface.get(), options["--out"].c_str()) != 0) {
            std::fprintf(stderr, "cannot write %s: %s\n", options["--out"].c_str(), IMG_GetError());
            status = 1;
        }
        // Called while the renderer is still alive, since SDL textures belong to the renderer that
        // made them.
        textures.cleanup();
    }
    IMG_Quit();
    TTF_Quit();
    SDL_Quit();
    return status;
}
