// What the frame composition hands the views, built without drawing: the one-page games cache
// and the texts and colours of the confirmation dialogs.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/navigation_state.h"
#include "catalog/records.h"
#include "ui/theme.h"

struct GamesPage {
    std::int64_t total_games = 0;
    std::vector<GameRecord> games;
    // Those of the page's games installed before whose files are still there, when the page was
    // read.
    std::set<std::int64_t> installed;
};

// "{platform_id}_{source_id}_{search_text}_{game_page}"
std::string games_page_key(const std::string& platform_id, std::int64_t source_id,
                           const std::string& search_text, int game_page);

// Holds the page on screen only: a miss empties it before the new page is stored, so walking
// back to an earlier page queries it again.
class GamesPageCache {
  public:
    using Query = std::function<GamesPage()>;
    const GamesPage& get(const std::string& key, const Query& query);
    void clear() { pages_.clear(); }
    std::size_t size() const { return pages_.size(); }

  private:
    std::map<std::string, GamesPage> pages_;
};

using ConfirmationLine = ColoredLine;

struct ConfirmationContent {
    std::string message;
    std::vector<ConfirmationLine> lines;
};

// Everything the dialog text depends on, read fresh every frame.
struct ConfirmationInputs {
    std::optional<Question> confirmation_type;
    std::optional<std::string> selected_download;  // registry key of the download to cancel
    const GameRecord* game_to_download = nullptr;
    std::int64_t game_size = 0;  // 0 while it is being fetched, -1 when that failed
    // (total bytes, free bytes) where downloads are written; only read for the download question.
    std::function<std::pair<std::uint64_t, std::uint64_t>()> disk_space;
    std::function<std::string(double)> format_size;
    bool already_installed = false;  // the game's files from an earlier install are there
};

ConfirmationContent build_confirmation_content(const ConfirmationInputs& inputs);
