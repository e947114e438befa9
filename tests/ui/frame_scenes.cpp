// Sample screens drawn in the frame loop's order.
#include "ui/frame_scenes.h"

#include <stdexcept>

#include "base/config.h"
#include "sample_screens.h"
#include "ui/alert_dialog.h"
#include "ui/confirmation_dialog.h"
#include "ui/download_view.h"
#include "ui/games_view.h"
#include "ui/keyboard_view.h"
#include "ui/platforms_view.h"
#include "ui/sources_view.h"
#include "ui/texture_manager.h"
#include "ui/theme.h"

namespace test_support {

// These are the names draw() accepts; any other name makes it throw. The list is built on the
// first call and lives until the program ends, so callers may keep the reference.
const std::vector<std::string>& frame_screens() {
    static const std::vector<std::string> screens{"platforms", "sources", "games",    "keyboard",
                                                  "dialog",    "alert",   "downloads"};
    return screens;
}

// The switch has no default, so a compiler that checks enum switches can point out a kind added
// without a name here. Only a value outside the enumerators reaches the "?".
const char* frame_kind_name(FrameKind kind) {
    switch (kind) {
        case FrameKind::steady:
            return "steady";
        case FrameKind::move:
            return "move";
        case FrameKind::page:
            return "page";
    }
    return "?";
}

constexpr int GAME_PAGES = 64;

// Members are constructed in the order they are declared, so the clock has to stay above the
// texture manager and the views that receive it in their constructors.
struct FrameScenes::Parts {
    SDL_Renderer* renderer;
    SceneClock clock;
    TextureManager textures;
    PlatformsView platforms;
    SourcesView sources;
    GamesView games;
    KeyboardView keyboard;
    ConfirmationDialog dialog;
    AlertDialog alert;
    DownloadView downloads;
    std::vector<PlatformRecord> platform_rows = samples::platforms();
    std::vector<SourceRecord> source_rows = samples::sources();
    // Enough pages that turning through them meets texts no cache still holds.
    std::vector<std::vector<GameRecord>> game_pages;
    std::vector<DownloadRow> download_sets[2] = {samples::downloads(0), samples::downloads(1)};

    Parts(SDL_Renderer* r, TTF_Font* font)
        : renderer(r),
          textures(r, {}, clock),
          platforms(r, font),
          sources(r, font),
          games(r, font, clock),
          keyboard(r, font, clock),
          dialog(r, font, clock),
          alert(r, font),
          downloads(r, font, clock) {
        for (int page = 0; page < GAME_PAGES; ++page) game_pages.push_back(samples::games(page));
    }

    // The pointers lead into this object. They stay good because FrameScenes holds its Parts on
    // the heap and never moves it.
    std::vector<BaseView*> views() {
        return {&platforms, &sources, &games, &keyboard, &dialog, &alert, &downloads};
    }
};

FrameScenes::FrameScenes(SDL_Renderer* renderer, TTF_Font* font, TextCache* texts)
    : parts_(std::make_unique<Parts>(renderer, font)) {
    for (BaseView* view : parts_->views()) {
        view->set_texture_manager(&parts_->textures);
        view->set_text_cache(texts);
    }
    // The loading screen leaves alpha blending on before the first frame.
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
}

// Defined here because destroying the unique_ptr needs the complete Parts type, which the header
// only declares. The cleanup runs while the views still exist, and the renderer must still be
// alive at that point.
FrameScenes::~FrameScenes() {
    parts_->textures.cleanup();
}

void FrameScenes::draw(const std::string& screen, FrameKind kind, int step) {
    Parts& p = *parts_;
    // Time moves before anything is drawn, so the first frame already sees 33 ms on the clock.
    p.clock.delay_ms(33);
    // Only the parity of step counts here, and at most one of move and page is 1. A negative step
    // is not allowed, since the remainder ends up as an index.
    const int flip = step % 2;
    const int move = kind == FrameKind::move ? flip : 0;
    const int page = kind == FrameKind::page ? flip : 0;

    SDL_SetRenderDrawColor(p.renderer, Theme::BG_DARK.r, Theme::BG_DARK.g, Theme::BG_DARK.b, 255);
    SDL_RenderClear(p.renderer);
    const bool over_games =
        screen == "games" || screen == "keyboard" || screen == "dialog" || screen == "alert";
    if (screen == "platforms") {
        // The selection counts through the whole list, nine cards to a page: 4 is the middle of
        // page 0, a move makes it 5, and page 1 gives 1 * 9 + 4 = 13.
        p.platforms.render(page, page * 9 + 4 + move, p.platform_rows, 2);
    } else if (screen == "sources") {
        p.sources.render(page, page * 9 + 4 + move, p.source_rows);
    } else if (screen == "downloads") {
        const std::vector<DownloadRow>& set = p.download_sets[page];
        // The selected download is given by name. Row 1 or 2 is read, so the first set needs at
        // least three rows.
        p.downloads.render(set, set[static_cast<std::size_t>(1 + move)].name, 0);
    } else if (!over_games) {
        throw std::invalid_argument("no such screen: " + screen);
    }
    if (over_games) {
        // Under an overlay the list stays put; on the games screen itself the selection moves.
        // Typing on the keyboard changes the list under it; a dialog or an alert takes every
        // button, so what changes as a whole there is the dialog or the alert itself.
        const int row = 3 + (screen == "games" ? move : 0);
        const std::string search = screen == "keyboard" ? "GOOD" : "";
        const bool list_pages = kind == FrameKind::page && (screen == "games" || !search.empty());
        // Unlike the flip between two pages, this walks through all of them: step 70 shows page 70
        // % 64 = 6.
        const int games_page = list_pages ? step % GAME_PAGES : 0;
        const auto& games = p.game_pages[static_cast<std::size_t>(games_page)];
        p.games.render(games_page, GAME_PAGES * 10, row, true, !search.empty(), games, 1);
        // The selected key is 16, or 17 after a move, or 28 when the page flips.
        if (screen == "keyboard") p.keyboard.render(16 + move + page * 12, search);
        if (screen == "dialog" || screen == "alert") {
            // Another game's dialog when the page kind flips.
            const GameRecord& game = games[screen == "dialog" && page ? 7 : 3];
            p.dialog.render(
                "Do you want to download?", move == 0, {"Yes", "No"},
                {{game.name, Theme::TEXT_SECONDARY},
                 {page ? "Game Size: 1.4 GB" : "Game Size: 8.0 MB", Theme::TEXT_SECONDARY},
                 {"Free Space: 12.3 GB / 58.1 GB", Theme::TEXT_SECONDARY}});
        }
        if (screen == "alert") {
            p.alert.render(
                page ? "Download failed" : "Insufficient Disk Space",
                std::vector<ColoredLine>{
                    {page ? "The server stopped answering" : "Game Size: 8.0 MB", Theme::ERROR},
                    {"Free Space: 1.2 MB", Theme::TEXT_SECONDARY}});
        }
    }
}

}  // namespace test_support
