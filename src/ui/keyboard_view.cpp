// The on-screen keyboard.
#include "ui/keyboard_view.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "base/config.h"
#include "base/logger.h"

namespace {

const SDL_Color TYPED_TEXT{230, 230, 230, 255};
const SDL_Color HINT_TEXT{120, 120, 120, 255};

bool is_darker_special_key(const std::string& key) {
    // "Clear" keeps the face of the character keys.
    return key == "Space" || key == "Return" || key == "<";
}

void set_rgba(SDL_Renderer* renderer, Uint8 r, Uint8 g, Uint8 b, Uint8 a) {
    sdl_check(SDL_SetRenderDrawColor(renderer, r, g, b, a), "SDL_SetRenderDrawColor");
}

// Takes its own copy, so the key names in the layout stay as they are and "Clear" is only drawn as
// "CLEAR". The cast to unsigned char is needed because std::toupper is undefined for a negative
// char.
std::string upper_case(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// Works downwards from the panel: the field is placed in the panel, the text in the field and the
// key rows below the field. At scale 1 on a 1280 by 720 screen the panel is 800 by 300 at (240,
// 400) and the field starts at (260, 420). The result holds one rectangle per key in the same row
// and column order as the layout, which render relies on when it indexes both together.
KeyboardGeometry keyboard_geometry(const std::vector<std::vector<std::string>>& layout) {
    const double s = Config::SCALE_FACTOR;
    const int margin = cut(20 * s);
    KeyboardGeometry g;
    const int ph = cut(300 * s);
    // The panel gives up width on a narrow screen so that a margin remains on both sides; its
    // height is not limited this way.
    const int pw = std::min(cut(800 * s), Config::SCREEN_WIDTH - 2 * margin);
    const int px = (Config::SCREEN_WIDTH - pw) / 2;
    const int py = Config::SCREEN_HEIGHT - ph - margin;
    g.panel = {px, py, pw, ph};

    const int inner = cut(20 * s);
    const int fh = cut(40 * s);
    g.field = {px + inner, py + inner, pw - 2 * inner, fh};
    g.text_x = px + inner + cut(10 * s);
    g.text_y = g.field.y + (fh - cut(24 * s)) / 2;

    const int ky = g.field.y + fh + inner;
    const int kw = pw - 2 * inner;
    g.key_height = cut(36 * s);
    g.gap = cut(6 * s);
    // Eleven keys and the ten gaps between them must fit in kw, so a change to the length of the
    // character rows needs these constants changed too.
    const int standard = cut((kw - 10 * g.gap) / 11.0);
    const int full_row = 11 * standard + 10 * g.gap;
    const int double_key = 2 * standard + g.gap;
    // The word keys share what is left of a full row, so that the bottom row is as wide too.
    const int rest = full_row - 2 * double_key - 3 * g.gap;

    for (std::size_t r = 0; r < layout.size(); ++r) {
        std::vector<int> widths;
        for (const std::string& key : layout[r]) {
            if (key == "Clear" || key == "<") {
                widths.push_back(double_key);
            } else if (key == "Space") {
                widths.push_back(rest / 2);
            } else if (key == "Return") {
                // Takes the odd pixel when rest does not halve. With standard 63 and gap 6 a full
                // row is 753 and rest is 471, so Space gets 235 and Return 236, and the bottom row
                // adds up to 753 again.
                widths.push_back(rest - rest / 2);
            } else {
                widths.push_back(standard);
            }
        }
        int row_width = 0;
        for (int w : widths) row_width += w;
        // For an empty row size() - 1 would wrap around, so no gap is added there.
        if (!widths.empty()) row_width += g.gap * static_cast<int>(widths.size() - 1);
        int x = px + (pw - row_width) / 2;
        const int y = ky + (g.key_height + g.gap) * static_cast<int>(r);
        std::vector<SDL_Rect> row;
        for (int w : widths) {
            row.push_back({x, y, w, g.key_height});
            x += w + g.gap;
        }
        g.keys.push_back(std::move(row));
    }
    return g;
}

int KeyboardView::_typed_width(const std::string& text) {
    // Without a font nothing can be measured, and the cursor stays at the start of the text.
    if (!font_) return 0;
    if (text == measured_text_) return measured_width_;
    // The cursor stands after the width of a solid rendering of the text.
    SurfacePtr measured(TTF_RenderUTF8_Solid(font_, text.c_str(), TYPED_TEXT));
    if (!measured) throw std::runtime_error(std::string("TTF_RenderUTF8_Solid: ") + TTF_GetError());
    // Stored only after a successful rendering, so text and width still belong together when the
    // throw above is taken.
    measured_text_ = text;
    measured_width_ = measured->w;
    return measured_width_;
}

// The key names are also what keyboard_geometry and is_darker_special_key compare against, so
// renaming a word key changes its width or colour as well as its label.
KeyboardView::KeyboardView(SDL_Renderer* renderer, TTF_Font* font, Clock& clock)
    : BaseView(renderer, font),
      keyboard_layout{
          {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "@"},
          {"Q", "W", "E", "R", "T", "Y", "U", "I", "O", "P", "#"},
          {"A", "S", "D", "F", "G", "H", "J", "K", "L", "\"", "/"},
          {"Z", "X", "C", "V", "B", "N", "M", "-", "_", "?", "!"},
          {"Clear", "Space", "Return", "<"},
      },
      clock_(clock) {}

// Adds up the lengths of the rows above, so rows may differ in length. Row 2, position 3 gives 11
// + 11 + 3 = 25, the F key. A row_index past the layout counts all 48 keys before position is
// added.
int KeyboardView::get_key_index(int row_index, int position) const {
    int index = 0;
    const int rows = std::min(row_index, static_cast<int>(keyboard_layout.size()));
    for (int r = 0; r < rows; ++r) index += static_cast<int>(keyboard_layout[r].size());
    return index + position;
}

// The inverse of get_key_index: it walks down the rows until the key falls inside one. Index 25
// passes the rows ending at 11 and 22 and gives (2, 3); 48 or more falls out of the loop and gives
// (4, 3). The index is expected to be 0 or more.
std::pair<int, int> KeyboardView::get_keyboard_position(int selected_key) const {
    int above = 0;
    for (std::size_t r = 0; r < keyboard_layout.size(); ++r) {
        const int length = static_cast<int>(keyboard_layout[r].size());
        if (above + length > selected_key) return {static_cast<int>(r), selected_key - above};
        above += length;
    }
    const int last_row = static_cast<int>(keyboard_layout.size()) - 1;
    return {last_row, static_cast<int>(keyboard_layout.back().size()) - 1};
}

// Paints from back to front: dimmed screen, shadow, panel, field, text and keys, each over the one
// before. An exception from any step ends the drawing there and is logged, so the caller never
// sees it.
void KeyboardView::render(int selected_key, const std::string& search_text) {
    try {
        const double s = Config::SCALE_FACTOR;
        const KeyboardGeometry g = keyboard_geometry(keyboard_layout);
        _dim_screen();

        const int o = cut(4 * s);
        set_draw_color(renderer_, Theme::SHADOW_COLOR, Theme::SHADOW_COLOR.a);
        _fill_shadow(g.panel, o, o);

        set_rgba(renderer_, 30, 30, 30, 255);
        _fill_rect(g.panel.x, g.panel.y, g.panel.w, g.panel.h);
        set_rgba(renderer_, 50, 50, 50, 255);
        _outline_rect(g.panel);

        set_draw_color(renderer_, Theme::INPUT_BG, 255);
        _fill_rect(g.field.x, g.field.y, g.field.w, g.field.h);
        if (search_text.empty()) {
            set_draw_color(renderer_, Theme::INPUT_BORDER, 255);
        } else {
            set_draw_color(renderer_, Theme::GLOW_COLOR, Theme::GLOW_COLOR.a);
        }
        _outline_rect(g.field);

        // The hint, or the typed text with its cursor.
        if (search_text.empty()) {
            render_text("Type to search games...", g.text_x, g.text_y, HINT_TEXT);
        } else {
            const int width = _typed_width(search_text);
            render_text(search_text, g.text_x, g.text_y, TYPED_TEXT);
            const auto rate = static_cast<std::uint32_t>(cursor_blink_rate);
            // Even phases show the cursor and odd ones hide it. At 1200 ms the phase is 1200 / 530
            // = 2, so it is shown, and the next switch is at 3 * 530 = 1590 ms.
            const std::uint32_t phase = clock_.ticks_ms() / rate;
            const int cursor_x = g.text_x + width + cut(2 * s);
            const int cursor_top = g.text_y + cut(2 * s);
            if (phase % 2 == 0) {
                set_draw_color(renderer_, TYPED_TEXT, 255);
                _line(cursor_x, cursor_top, cursor_x, cursor_top + cut(20 * s));
            }
            // Reported in both phases, since a hidden cursor has to come back too. The extra pixel
            // of height is there because the line includes both its end points.
            _changes_at(SDL_Rect{cursor_x, cursor_top, 1, cut(20 * s) + 1}, (phase + 1) * rate);
        }

        const int label_dy = (g.key_height - cut(24 * s)) / 2;
        // Runs on across the rows and so numbers the keys as get_key_index does; it has to advance
        // with every key for selected_key to match the right one.
        int index = 0;
        for (std::size_t r = 0; r < keyboard_layout.size(); ++r) {
            for (std::size_t k = 0; k < keyboard_layout[r].size(); ++k, ++index) {
                const std::string& key = keyboard_layout[r][k];
                const SDL_Rect& rect = g.keys[r][k];
                const bool selected = index == selected_key;
                const bool darker = is_darker_special_key(key);
                // Selection wins over the darker face. Face and border then share one colour, so a
                // selected key shows no separate outline.
                const SDL_Color face = selected ? Theme::KEYBOARD_KEY_SELECTED
                                       : darker ? SDL_Color{45, 45, 45, 255}
                                                : SDL_Color{40, 40, 40, 255};
                const SDL_Color border = selected ? Theme::KEYBOARD_KEY_SELECTED
                                         : darker ? SDL_Color{70, 70, 70, 255}
                                                  : SDL_Color{60, 60, 60, 255};
                set_draw_color(renderer_, face, 255);
                _fill_rect(rect.x, rect.y, rect.w, rect.h);
                set_draw_color(renderer_, border, 255);
                _outline_rect(rect);
                render_text(upper_case(key), rect.x + rect.w / 2, rect.y + label_dy,
                            selected ? Theme::KEYBOARD_KEY_TEXT_SELECTED : Theme::KEYBOARD_KEY_TEXT,
                            true);
            }
        }
    } catch (const std::exception& e) {
        logger().error(std::string("Error rendering keyboard: ") + e.what(), true);
    }
}
