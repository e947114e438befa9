// Grid, downloads list and keyboard moves.
#include "app/navigation_rules.h"

#include <algorithm>

#include "base/config.h"

// Integer division that rounds up: with 9 per page, 9 entries give 17 / 9 = 1 page, 10 give 18 / 9
// = 2, and 0 give 0. per_page must be positive.
int page_count(long long count, int per_page) {
    return static_cast<int>((count + per_page - 1) / per_page);
}

int wrap_page(int page, int direction, int pages) {
    // Without this test, zero pages would mean a division by zero below.
    if (pages <= 0) return page;
    // In C++ the remainder of a negative number is negative, hence the added pages: from page 0 of
    // 5 back, -1 % 5 is -1, plus 5 is 4.
    return ((page + direction) % pages + pages) % pages;
}

GridSelection grid_move(SDL_Keycode key, int count, GridSelection current) {
    if (count <= 0) return current;
    constexpr int per_page = Config::CARDS_PER_PAGE;
    constexpr int per_row = Config::CARDS_PER_ROW;
    constexpr int rows = per_page / per_row;
    const int s = current.selected;
    const int p = current.page;
    // With nine cards in rows of three, selection 13 is card 4 of its page: row 1, column 1.
    const int row = (s % per_page) / per_row;
    const int column = (s % per_page) % per_row;
    const int pages = page_count(count, per_page);
    int candidate = s;
    switch (key) {
        case SDLK_UP:
            if (row > 0) candidate = p * per_page + (row - 1) * per_row + column;
            break;
        case SDLK_DOWN:
            if (row < rows - 1) candidate = p * per_page + (row + 1) * per_row + column;
            break;
        case SDLK_LEFT:
            if (column > 0) {
                candidate = p * per_page + row * per_row + (column - 1);
            } else if (p > 0) {
                candidate = std::min((p - 1) * per_page + row * per_row + per_row - 1, count - 1);
            }
            break;
        case SDLK_RIGHT:
            if (column < per_row - 1) {
                candidate = p * per_page + row * per_row + (column + 1);
            } else if (p < pages - 1) {
                // From card 5 on page 0, row 1, this gives 9 + 3 = 12. In a list of 11 the check
                // below refuses it, although page 1 exists.
                candidate = (p + 1) * per_page + row * per_row;
            }
            break;
        default:
            break;
    }
    if (candidate >= count || candidate == s) return current;
    // After every move the page is the one holding the selection.
    return {candidate, candidate / per_page};
}

DownloadListSelection download_list_move(SDL_Keycode key, const std::vector<std::string>& names,
                                         DownloadListSelection current, int visible) {
    const int n = static_cast<int>(names.size());
    if (n == 0 || (key != SDLK_UP && key != SDLK_DOWN)) return current;
    if (!current.selected) return {names.front(), current.scroll_offset};
    // Names serve as keys; of two equal ones the first is found.
    auto it = std::find(names.begin(), names.end(), *current.selected);
    if (it == names.end()) return {names.front(), current.scroll_offset};
    const int i = static_cast<int>(it - names.begin());
    const int max_scroll = std::max(0, n - visible);
    DownloadListSelection next = current;
    if (key == SDLK_UP && i > 0) {
        const int j = i - 1;
        if (j < next.scroll_offset) next.scroll_offset = j;
        next.selected = names[static_cast<std::size_t>(j)];
    } else if (key == SDLK_DOWN && i < n - 1) {
        const int j = i + 1;
        // With 4 visible rows and offset 0, moving to row 4 sets the offset to 1, showing rows 1
        // to 4.
        if (j >= next.scroll_offset + visible) next.scroll_offset = j - (visible - 1);
        next.selected = names[static_cast<std::size_t>(j)];
    }
    // This also pulls back an offset left too large by a list that has shrunk. max_scroll is never
    // negative, as std::clamp requires.
    next.scroll_offset = std::clamp(next.scroll_offset, 0, max_scroll);
    return next;
}

int keyboard_move(SDL_Keycode key, const KeyboardView& keyboard, int selected_key) {
    const auto& layout = keyboard.keyboard_layout;
    auto [row, position] = keyboard.get_keyboard_position(selected_key);
    // Rows must not be empty, because length is a divisor below.
    const int length = static_cast<int>(layout[static_cast<std::size_t>(row)].size());
    const int last_row = static_cast<int>(layout.size()) - 1;
    int target_row = row;
    switch (key) {
        case SDLK_LEFT:
            position = ((position - 1) % length + length) % length;
            break;
        case SDLK_RIGHT:
            position = (position + 1) % length;
            break;
        case SDLK_UP:
            if (row == 0) return selected_key;
            target_row = row - 1;
            break;
        case SDLK_DOWN:
            if (row == last_row) return selected_key;
            target_row = row + 1;
            break;
        default:
            return selected_key;
    }
    if (target_row != row) {
        const int target_length =
            static_cast<int>(layout[static_cast<std::size_t>(target_row)].size());
        // Place 9 of 10 becomes 3.6, cut to 3, in a row of 4. Going back gives 7, so up and down
        // need not cancel out.
        position = static_cast<int>(static_cast<double>(position) / length * target_length);
    }
    return keyboard.get_key_index(target_row, position);
}
