// The arithmetic of moving through the grids, the downloads list and the on-screen keyboard, kept
// free of the controller so every rule can be checked over plain numbers.
#pragma once

#include <SDL.h>

#include <optional>
#include <string>
#include <vector>

#include "ui/keyboard_view.h"

struct GridSelection {
    int selected = 0;  // index into the whole list
    int page = 0;
    bool operator==(const GridSelection&) const = default;
};

// A move on a grid of three rows of three cards per page over a list of count entries: no wrap,
// left and right cross to the neighbouring page in the same row, a move past the end is refused.
GridSelection grid_move(SDL_Keycode key, int count, GridSelection current);

// "mod" whose result lies in 0 .. pages - 1, so -1 from page 0 is the last page.
int wrap_page(int page, int direction, int pages);

// Pages of per_page entries needed for count entries.
int page_count(long long count, int per_page);

struct DownloadListSelection {
    std::optional<std::string> selected;
    int scroll_offset = 0;
    bool operator==(const DownloadListSelection&) const = default;
};

// UP and DOWN over the downloads list, scrolling so the selection stays among the visible rows.
DownloadListSelection download_list_move(SDL_Keycode key, const std::vector<std::string>& names,
                                         DownloadListSelection current, int visible);

// The highlighted key after an arrow key: left and right wrap within the row; up and down keep
// the relative position across rows of different lengths.
int keyboard_move(SDL_Keycode key, const KeyboardView& keyboard, int selected_key);
