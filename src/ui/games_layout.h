// Geometry of the games list: the list on the left and the picture square beside it, one block
// centred across the screen, the square centred on the height of a full page.
#pragma once

#include <algorithm>

#include "base/config.h"

struct GamesLayout {
    int list_x = 0;
    int list_y = 0;
    int image_x = 0;
    int image_y = 0;
    int row_step = 0;   // from the top of one row to the top of the next
    int name_room = 0;  // width a name may take in its row before it is cut or scrolled
};

// At the current screen size.
inline GamesLayout games_layout() {
    const double s = Config::SCALE_FACTOR;
    GamesLayout layout;
    layout.list_x =
        (Config::SCREEN_WIDTH - (Config::GAME_LIST_WIDTH + Config::GAME_LIST_IMAGE_SIZE +
                                 Config::GAME_LIST_SPACING_BETWEEN)) /
        2;
    layout.list_y = Config::GAME_LIST_START_Y;
    layout.image_x = layout.list_x + Config::GAME_LIST_WIDTH + Config::GAME_LIST_SPACING_BETWEEN;
    layout.row_step = Config::GAME_LIST_ITEM_HEIGHT + Config::GAME_LIST_SPACING;
    // Whatever the number of rows shown, the square keeps its place beside a full page.
    const int page_height = layout.row_step * Config::GAMES_PER_PAGE - Config::GAME_LIST_SPACING;
    layout.image_y = Config::GAME_LIST_START_Y + (page_height - Config::GAME_LIST_IMAGE_SIZE) / 2;
    layout.name_room = Config::GAME_LIST_WIDTH - static_cast<int>(40 * s);
    return layout;
}

inline int games_page_count(long long total_games) {
    return static_cast<int>((total_games + Config::GAMES_PER_PAGE - 1) / Config::GAMES_PER_PAGE);
}

// The part of a name wider than its room that one frame shows.
struct NameStrip {
    int source_x = 0;       // first pixel of the name texture shown
    int width = 0;          // pixels shown, drawn at the name's position
    bool ellipsis = false;  // "..." follows right after the strip
};

// A row that is not selected shows the start of the name and "..." after it, the two filling
// the room exactly.
inline NameStrip truncated_name(int room, int ellipsis_width) {
    return {0, room - ellipsis_width > 0 ? room - ellipsis_width : 0, true};
}

// The selected row shows the name from the marquee's offset on. The strip stays a little short
// of the room so that the "..." fits after it; at the far end there is no "..." and the name's
// last pixels stay hidden behind that margin.
inline NameStrip marquee_strip(double offset, int text_width, int room) {
    const int start = static_cast<int>(offset);
    const int margin = static_cast<int>(20 * Config::SCALE_FACTOR);
    const int width = std::min(room - margin, text_width - start);
    return {start, width, offset < text_width - room};
}
