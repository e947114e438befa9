// The yes/no dialog with its sideways-scrolling lines.
#include "ui/confirmation_dialog.h"

#include <algorithm>
#include <stdexcept>

#include "base/config.h"
#include "base/logger.h"

// Draws the dialog in one pass: the dimmed screen, the box, the message with its further lines,
// then the two buttons. render works out the place of each row first and hands the rows to
// _render_line, which centres a text that fits and otherwise shows a sliding window of it. How far
// the window has slid is kept in marquee_states under the row's key and carries over from frame to
// frame. _get_marquee_state moves it on by the time since its last call, so the speed does not
// depend on the frame rate.
ConfirmationDialog::ConfirmationDialog(SDL_Renderer* renderer, TTF_Font* font, Clock& clock)
    : BaseView(renderer, font), marquee_speed(cut(50 * Config::SCALE_FACTOR)), clock_(clock) {}

void ConfirmationDialog::render(const std::string& message, bool confirmation_selected,
                                const std::pair<std::string, std::string>& button_texts,
                                const std::vector<ColoredLine>& additional_info) {
    try {
        const double s = Config::SCALE_FACTOR;
        const SDL_Rect box = _dialog_box_rect();
        const int message_top = box.y + Config::DIALOG_MESSAGE_MARGIN;
        const int button_y = box.y + Config::DIALOG_BUTTON_Y;
        const int button_top = button_y - cut(10 * s);
        // More lines than the usual three sit closer, so that none reaches the buttons.
        const int line_height =
            std::min(cut(40 * s),
                     (button_top - message_top) / (static_cast<int>(additional_info.size()) + 1));
        std::vector<Line> lines{{message, Theme::DIALOG_TITLE, message_top, "message"}};
        // Row i starts i + 1 line heights below the message. At scale 1, with 200 px down to
        // button_top and 7 further lines, the height is min(40, 200 / 8) = 25, so the last row
        // starts at 175 and its slot ends at 200, where the buttons begin.
        for (std::size_t i = 0; i < additional_info.size(); ++i) {
            lines.push_back({additional_info[i].text, additional_info[i].color,
                             message_top + line_height + static_cast<int>(i) * line_height,
                             "additional_" + std::to_string(i)});
        }

        auto draw_buttons = [&] {
            const int gap = cut(40 * s);
            const int width = Config::DIALOG_BUTTON_WIDTH;
            // Centres the pair with its gap: a dialog 400 wide with buttons of 100 and a gap of 40
            // leaves 160, so the first starts 80 from the box's left edge and the second at 220.
            const int first_x = box.x + (Config::DIALOG_WIDTH - (2 * width + gap)) / 2;
            const int second_x = first_x + width + gap;
            for (int x : {first_x, second_x}) {
                // Comparing the two bools lights the first button when confirmation_selected holds
                // and the second when it does not, so exactly one is lit.
                const bool selected = (x == first_x) == confirmation_selected;
                SDL_Rect button{x, button_top, width, line_height};
                set_draw_color(renderer_, selected ? Theme::BUTTON_BG : Theme::BUTTON_DISABLED_BG,
                               200);
                _fill_rect(button.x, button.y, button.w, button.h);
                set_draw_color(renderer_, Theme::BUTTON_BORDER, 255);
                _outline_rect(button);
            }
            render_text(button_texts.first, first_x + width / 2, button_y,
                        confirmation_selected ? Theme::BUTTON_TEXT : Theme::TEXT_DISABLED, true);
            render_text(button_texts.second, second_x + width / 2, button_y,
                        confirmation_selected ? Theme::TEXT_DISABLED : Theme::BUTTON_TEXT, true);
        };

        // Dimming has to come first, or it would darken the box too.
        _dim_screen();
        _render_dialog_box([&] {
            for (const Line& line : lines) _render_line(line.text, line.color, line.top, line.key);
            draw_buttons();
        });
    } catch (const std::exception& e) {
        logger().error(std::string("Error rendering confirmation dialog: ") + e.what(), true);
        throw;
    }
}

void ConfirmationDialog::_render_line(const std::string& text, SDL_Color color, int top,
                                      const std::string& key) {
    // Drawn without the texture manager, unlike render_text, and a failure here is the dialog's.
    if (!font_ || text.empty()) return;
    const TextRef drawn = _rendered_text(text, color);
    if (!drawn) return;
    const int width = drawn->width;
    const int height = drawn->height;
    const int x0 = (Config::SCREEN_WIDTH - Config::DIALOG_WIDTH) / 2;
    const int area = Config::DIALOG_WIDTH - 2 * Config::DIALOG_PADDING;

    if (width <= area) {
        _copy_text(*drawn, nullptr,
                   SDL_Rect{x0 + (Config::DIALOG_WIDTH - width) / 2, top, width, height});
        return;
    }
    const MarqueeState& state = _get_marquee_state(key, width, area);
    // A state reused from an earlier, wider text may still hold past this text's end; drawing it
    // there would leave the line blank or cut for the whole hold, so the strip stays in range.
    const int offset = std::clamp(cut(state.offset), 0, width - area);
    // Width 500, area 300 and offset 200 give min(300, 300) = 300, the end of the text. Source and
    // target share this size, so the strip is moved and not scaled.
    const int visible = std::min(area, width - offset);
    SDL_Rect source{offset, 0, visible, height};
    const SDL_Rect line{x0 + Config::DIALOG_PADDING, top, area, height};
    _copy_text(*drawn, &source, SDL_Rect{line.x, top, visible, height});
    _changes_at(line, clock_.ticks_ms() + state.still_for_ms());
}

MarqueeState& ConfirmationDialog::_get_marquee_state(const std::string& key, int text_width,
                                                     int area_width) {
    const double now = clock_.now_seconds();
    MarqueeState& state = marquee_states.try_emplace(key, MarqueeState{0, 1, 0, now}).first->second;
    const double dt = now - state.last_update;
    // Set before the pause returns, so time spent holding is not counted as movement afterwards:
    // at 50 px a second, a hold of 2 s would otherwise end in a jump of 100 px.
    state.last_update = now;
    if (state.pause_time > 0) {
        state.pause_time -= dt;
        return state;
    }
    const double max_offset = std::max(0, text_width - area_width);
    // At 50 px a second, 0.02 s moves the text by 1 px. The clamp keeps a long gap between frames
    // from carrying it past either end.
    state.offset = std::clamp(state.offset + marquee_speed * dt * state.direction, 0.0, max_offset);
    // Both ends are tested whatever the direction, so a fresh state holds at its start first.
    if (state.offset >= max_offset) {
        state.direction = -1;
        state.pause_time = marquee_pause;
    } else if (state.offset <= 0) {
        state.direction = 1;
        state.pause_time = marquee_pause;
    }
    return state;
}
