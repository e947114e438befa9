// The on-screen keyboard: a dimmed screen, the search field with its blinking cursor and 48 keys
// in five rows. It also owns the layout arithmetic the application moves the selection with.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ui/base_view.h"
#include "utils/clock.h"

class KeyboardView : public BaseView {
  public:
    KeyboardView(SDL_Renderer* renderer, TTF_Font* font, Clock& clock = system_clock());

    void render(int selected_key, const std::string& search_text);

    // Running index of the key at (row, position); neither is checked.
    int get_key_index(int row_index, int position) const;
    // (row, position) of a running index; past the last key gives the last key.
    std::pair<int, int> get_keyboard_position(int selected_key) const;

    const std::vector<std::vector<std::string>> keyboard_layout;
    const int cursor_blink_rate = 530;  // milliseconds on, then as long off

  private:
    Clock& clock_;
};
