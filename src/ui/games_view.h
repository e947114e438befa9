// The games list: one page of up to ten games on the left, the selected game's platform, source
// and (after the hold) picture on the right; a selected name too wide for its row scrolls.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "ui/base_view.h"

// Horizontal scroll of a text wider than its room; offsets in pixels, times in wall seconds.
struct MarqueeState {
    double offset = 0;
    int direction = 1;
    double pause_time = 0;
    double last_update = 0;

    // Milliseconds until the text moves again: the rest of a hold at one end, else none.
    std::uint32_t still_for_ms() const {
        return pause_time > 0 ? static_cast<std::uint32_t>(std::ceil(pause_time * 1000)) : 0;
    }
};

class GamesView : public BaseView {
  public:
    GamesView(SDL_Renderer* renderer, TTF_Font* font, Clock& clock = system_clock());
    static inline const ControlGroups GUIDES{
        {"left", {"list-controls.png", "select.png", "back.png", "search.png", "downloads.png"}},
        {"right", {"sources.png", "previous-page.png", "next-page.png"}}};
    // What an empty list shows instead, centred across the screen, and the top of that line.
    static constexpr const char* NO_GAMES = "No games found";
    static int no_games_top();

    void render(int current_page, std::int64_t total_games, int selected_game,
                bool show_image = false, bool isSearched = false,
                const std::vector<GameRecord>& games = {},
                std::optional<int> active_downloads_count = std::nullopt,
                const std::set<std::int64_t>& installed = {});

    // Advances the game's marquee to now and returns it.
    MarqueeState& _get_marquee_state(const std::string& game_id, int text_width,
                                     int container_width);
    void _render_game_placeholder(int x, int y, bool is_loading = false);

    const int marquee_speed;  // pixels per second
    const double marquee_pause = 2.0;

  private:
    Clock& clock_;
    std::map<std::string, MarqueeState> marquee_states;
};
