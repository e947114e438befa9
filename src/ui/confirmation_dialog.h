// The yes/no question drawn over any view: a dimmed screen, a box with the message and its
// further lines (too wide ones scroll), and two buttons of which one is highlighted.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "ui/base_view.h"
#include "ui/games_view.h"

class ConfirmationDialog : public BaseView {
  public:
    ConfirmationDialog(SDL_Renderer* renderer, TTF_Font* font, Clock& clock = system_clock());

    // Logs and rethrows a drawing error, so the frame is not presented.
    void render(const std::string& message, bool confirmation_selected,
                const std::pair<std::string, std::string>& button_texts = {"Yes", "No"},
                const std::vector<ColoredLine>& additional_info = {});

    // The box's face.
    std::optional<SDL_Rect> _covered_after_dim() const override { return _dialog_box_rect(); }

    // Keys are "message" and "additional_{index}".
    MarqueeState& _get_marquee_state(const std::string& key, int text_width, int area_width);

    const int marquee_speed;
    const double marquee_pause = 2.0;

  private:
    struct Line {
        std::string text;
        SDL_Color color;
        int top;
        std::string key;  // of its marquee state
    };
    // One row: centred when it fits the text area, else the marquee strip under key.
    void _render_line(const std::string& text, SDL_Color color, int top, const std::string& key);

    Clock& clock_;
    std::map<std::string, MarqueeState> marquee_states;
};
