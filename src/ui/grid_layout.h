// Geometry shared by the platforms and sources grids: three cards a row, nine a page, centred.
#pragma once

#include "base/config.h"

struct CardPosition {
    int x = 0;
    int y = 0;
};

// Position of card i (from 0) of a page at the current screen size.
inline CardPosition grid_card_position(int i) {
    const int grid_width = Config::CARD_WIDTH * Config::CARDS_PER_ROW +
                           Config::GRID_SPACING * (Config::CARDS_PER_ROW - 1);
    const int left = (Config::SCREEN_WIDTH - grid_width) / 2;
    const int top = static_cast<int>(100 * Config::SCALE_FACTOR);
    const int row = i / Config::CARDS_PER_ROW;
    const int column = i % Config::CARDS_PER_ROW;
    return {left + (Config::CARD_WIDTH + Config::GRID_SPACING) * column,
            top + (Config::CARD_HEIGHT + Config::GRID_SPACING) * row};
}

inline int grid_page_count(std::size_t records) {
    return static_cast<int>((records + Config::CARDS_PER_PAGE - 1) / Config::CARDS_PER_PAGE);
}
