// Sample screens drawn in the frame loop's order.
#include "ui/frame_scenes.h"

#include <stdexcept>

#include "app/download_registry.h"
#include "ui/alert_dialog.h"
#include "ui/confirmation_dialog.h"
#include "ui/download_view.h"
#include "ui/draw_cache.h"
#include "ui/games_view.h"
#include "ui/keyboard_view.h"
#include "ui/platforms_view.h"
#include "ui/sources_view.h"
#include "utils/config.h"
#include "utils/texture_manager.h"
#include "utils/theme.h"

namespace test_support {

namespace {

std::vector<PlatformRecord> sample_platforms() {
    const char* rows[][3] = {{"ALL", "All Platforms", "all.png"},
                             {"DC", "Dreamcast", "dc.png"},
                             {"GB", "Game Boy", "gb.png"},
                             {"GBA", "Game Boy Advance", "gba.png"},
                             {"GG", "Game Gear", "gg.png"},
                             {"MD", "Mega Drive", "md.png"},
                             {"N64", "Nintendo 64", "n64.png"},
                             {"NDS", "Nintendo DS", "nds.png"},
                             {"NEOGEO", "Neo Geo", "neogeo.png"},
                             {"PS", "PlayStation", "ps.png"},
                             {"PSP", "PlayStation Portable", "psp.png"},
                             {"SFC", "Super Famicom", "sfc.png"},
                             {"MISSING", "A Platform Without Its Picture", "missing.png"}};
    std::vector<PlatformRecord> list;
    for (const auto& row : rows)
        list.push_back({{"id", row[0]}, {"name", row[1]}, {"image", row[2]}});
    return list;
}

std::vector<SourceRecord> sample_sources() {
    std::vector<SourceRecord> list;
    // The second name runs over into the third card, which must then be drawn in full.
    const char* names[] = {"All Sources",       "A Source Whose Name Runs Far Wider Than Its Card",
                           "Public Domain",     "Community Mirror",
                           "Demo Scene",        "Jam Entries",
                           "Translations",      "Prototypes",
                           "Open Source Ports", "Hacks",
                           "Homebrew Archive"};
    std::int64_t id = 0;
    for (const char* name : names) list.push_back({{"id", id++}, {"source_name", name}});
    return list;
}

// Ten names too long for their row, so one scrolls and nine end in "...".
std::vector<GameRecord> sample_games(int page) {
    const char* names[] = {"Anguna - Warriors of Virtue (World) (Homebrew) (Rev 2)",
                           "Blade Buster (Japan) (Homebrew) (Special Edition)",
                           "Deadeus (World) (Homebrew) (Director's Cut) (v1.1)",
                           "Draconian (World) (Homebrew) (Collector's Edition)",
                           "Goodboy Galaxy (World) (Homebrew) (Chapter Zero)",
                           "Halo 2600 (World) (Homebrew) (Anniversary Edition)",
                           "Lizard (World) (Homebrew) (Cartridge Release) (v2)",
                           "Micro Mages (World) (Homebrew) (Second Dungeon Pack)",
                           "Old Towers (World) (Homebrew) (Limited Run Edition)",
                           "Tanglewood (World) (Homebrew) (Kickstarter Backer)"};
    const char* pictures[] = {"gba.png", "md.png"};
    std::vector<GameRecord> list;
    for (int i = 0; i < 10; ++i) {
        const std::string name =
            page ? "Page " + std::to_string(page + 1) + ": " + names[i] : std::string(names[i]);
        list.push_back(
            {{"id", std::int64_t{page * 10 + i + 1}},
             {"name", name},
             {"platform_name", page ? "Mega Drive" : "Game Boy Advance"},
             {"source_name", "Homebrew Archive"},
             {"image_url", (Config::IMAGES_CONSOLES_DIR / pictures[page % 2]).string()}});
    }
    return list;
}

// A job frozen in one state, for drawing its card.
class StillJob : public DownloadJob {
  public:
    void add_manager() override {}
    bool start_download() override { return false; }
    void pause() override {}
    void resume() override {}
    void cancel() override {}
    void get_game_size_async() override {}
    bool wait_for_size(std::optional<double>) override { return false; }
};

DownloadRegistry sample_downloads(int set) {
    struct Row {
        const char* name;
        DownloadState state;
        bool paused;
        double progress;
        const char* text;
        int queue_position;
    } rows[] = {
        {"Goodboy Galaxy (World) (Homebrew)", DownloadState::downloading, false, 42.5, "", 0},
        {"Micro Mages (World) (Homebrew)", DownloadState::downloading, true, 71.0, "", 0},
        {"Deadeus (World) (Homebrew)", DownloadState::processing, false, 100.0,
         "Converting Deadeus (World) (Homebrew).cue to CHD", 0},
        {"Tanglewood (World) (Homebrew)", DownloadState::queued, false, 0.0, "", 1},
        {"Halo 2600 (World) (Homebrew)", DownloadState::error, false, 0.0,
         "Failed to extract Halo 2600 (World) (Homebrew).zip", 0},
    };
    DownloadRegistry registry;
    for (const auto& row : rows) {
        auto job = std::make_shared<StillJob>();
        job->status->state = row.state;
        job->status->is_paused = row.paused;
        job->status->progress = row.progress + set * 7.25;
        job->status->total_size = 8'400'000 + set * 1'000'000;
        job->status->current_size = static_cast<std::int64_t>(8'400'000 * row.progress / 100);
        job->status->download_speed = row.state == DownloadState::downloading ? 1'310'000.0 : 0;
        job->status->queue_position = row.queue_position + set;
        job->status->current_operation.set(row.text);
        job->status->error_message.set(row.text);
        const std::string name = std::string(set ? "Next: " : "") + row.name;
        registry.set(name, DownloadEntry{job, GameRecord{{"name", name}}});
    }
    return registry;
}

}  // namespace

const std::vector<std::string>& frame_screens() {
    static const std::vector<std::string> screens{"platforms", "sources", "games",    "keyboard",
                                                  "dialog",    "alert",   "downloads"};
    return screens;
}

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

struct FrameScenes::Parts {
    SDL_Renderer* renderer;
    DrawCache* cache = nullptr;
    SceneClock clock;
    TextureManager textures;
    platformsView platforms;
    SourcesView sources;
    GamesView games;
    KeyboardView keyboard;
    ConfirmationDialog dialog;
    AlertDialog alert;
    DownloadView downloads;
    std::vector<PlatformRecord> platform_rows = sample_platforms();
    std::vector<SourceRecord> source_rows = sample_sources();
    // Enough pages that turning through them meets texts no cache still holds.
    std::vector<std::vector<GameRecord>> game_pages;
    DownloadRegistry download_sets[2] = {sample_downloads(0), sample_downloads(1)};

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
        for (int page = 0; page < GAME_PAGES; ++page) game_pages.push_back(sample_games(page));
    }

    std::vector<BaseView*> views() {
        return {&platforms, &sources, &games, &keyboard, &dialog, &alert, &downloads};
    }
};

FrameScenes::FrameScenes(SDL_Renderer* renderer, TTF_Font* font, DrawCache* cache)
    : parts_(std::make_unique<Parts>(renderer, font)) {
    parts_->cache = cache;
    for (BaseView* view : parts_->views()) {
        view->set_texture_manager(&parts_->textures);
        view->set_draw_cache(cache);
    }
    // The loading screen leaves alpha blending on before the first frame.
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
}

FrameScenes::~FrameScenes() {
    parts_->textures.cleanup();
}

void FrameScenes::draw(const std::string& screen, FrameKind kind, int step) {
    Parts& p = *parts_;
    p.clock.delay_ms(33);
    const int flip = step % 2;
    const int move = kind == FrameKind::move ? flip : 0;
    const int page = kind == FrameKind::page ? flip : 0;

    SDL_SetRenderDrawColor(p.renderer, Theme::BG_DARK.r, Theme::BG_DARK.g, Theme::BG_DARK.b, 255);
    if (p.cache) {
        p.cache->begin_frame(Theme::BG_DARK);
    } else {
        SDL_RenderClear(p.renderer);
    }
    const bool over_games =
        screen == "games" || screen == "keyboard" || screen == "dialog" || screen == "alert";
    if (screen == "platforms") {
        p.platforms.render(page, page * 9 + 4 + move, p.platform_rows, 2);
    } else if (screen == "sources") {
        p.sources.render(page, page * 9 + 4 + move, p.source_rows);
    } else if (screen == "downloads") {
        const DownloadRegistry& set = p.download_sets[page];
        p.downloads.render(set, set[static_cast<std::size_t>(1 + move)].first, 0);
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
        const int games_page = list_pages ? step % GAME_PAGES : 0;
        const auto& games = p.game_pages[static_cast<std::size_t>(games_page)];
        p.games.render(games_page, GAME_PAGES * 10, row, true, !search.empty(), games, 1);
        if (screen == "keyboard") p.keyboard.render(16 + move + page * 12, search);
        if (screen == "dialog" || screen == "alert") {
            // As the program does: under an alert, the dialog's box is left to the alert's.
            const DrawCache::HiddenArea under_alert(screen == "alert" ? p.cache : nullptr,
                                                    BaseView::_dialog_box_rect());
            // Another game's dialog when the page kind flips.
            const GameRecord& game = games[screen == "dialog" && page ? 7 : 3];
            p.dialog.render(
                "Do you want to download?", move == 0, {"Yes", "No"},
                {{game.at("name").as_text(), Theme::TEXT_SECONDARY},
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
    if (p.cache) p.cache->end_frame();
}

}  // namespace test_support
