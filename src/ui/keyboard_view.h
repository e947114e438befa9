// The on-screen keyboard: a dimmed screen, the search field with its blinking cursor and 48 keys
// in five rows. It also owns the layout arithmetic the application moves the selection with.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "ui/base_view.h"

// Where everything of the keyboard lies at the current screen size.
struct KeyboardGeometry {
    SDL_Rect panel{};
    SDL_Rect field{};
    int text_x = 0;  // top-left corner of the typed text or the hint
    int text_y = 0;
    int key_height = 0;
    int gap = 0;
    // Per row of the layout, its keys left to right.
    std::vector<std::vector<SDL_Rect>> keys;
};
KeyboardGeometry keyboard_geometry(const std::vector<std::vector<std::string>>& layout);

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

    // The keyboard's panel.
    std::optional<SDL_Rect> _covered_after_dim() const override {
        return keyboard_geometry(keyboard_layout).panel;
    }

  private:
    // The width the cursor stands after; measured again only when the text changes.
    int _typed_width(const std::string& text);

    Clock& clock_;
    std::string measured_text_;
    int measured_width_ = 0;
};
