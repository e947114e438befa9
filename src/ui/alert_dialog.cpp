// The alert box: message, coloured lines and the "OK" button over a dimmed screen.
#include "ui/alert_dialog.h"

#include <stdexcept>

#include "base/config.h"
#include "base/logger.h"

// Draws one frame of the alert from back to front: dim layer, box, text lines, button, then the
// button guide. Positions are worked out from the box rectangle before the first drawing call. The
// dim leaves the box's area out, so the box has to be filled right after it. render_text and the
// guides log their own errors and let the frame go on; what fails in the fills and outlines
// reaches the handler here.
void AlertDialog::render(const std::string& message,
                         const std::optional<std::vector<ColoredLine>>& additional_info) {
    try {
        const double s = Config::SCALE_FACTOR;
        const SDL_Rect box = _dialog_box_rect();
        // Texts are centred on the screen, not clipped to the box: a long one runs past its sides.
        const int center_x = Config::SCREEN_WIDTH / 2;
        const int message_top = box.y + Config::DIALOG_MESSAGE_MARGIN;
        const int line_height = cut(40 * s);
        std::vector<ColoredLine> texts{{message, Theme::DIALOG_TITLE}};
        if (additional_info)
            texts.insert(texts.end(), additional_info->begin(), additional_info->end());
        const int button_y = box.y + Config::DIALOG_BUTTON_Y;
        const int button_x = box.x + (Config::DIALOG_WIDTH - Config::DIALOG_BUTTON_WIDTH) / 2;

        _dim_screen();
        _render_dialog_box([&] {
            for (std::size_t i = 0; i < texts.size(); ++i)
                render_text(texts[i].text, center_x,
                            message_top + static_cast<int>(i) * line_height, texts[i].color, true);
            SDL_Rect button{button_x, button_y - cut(10 * s), Config::DIALOG_BUTTON_WIDTH,
                            line_height};
            // Alpha 200 lets the box's face show through, which relies on the blend mode
            // _dim_screen switched on.
            set_draw_color(renderer_, Theme::BUTTON_BG, 200);
            _fill_rect(button.x, button.y, button.w, button.h);
            set_draw_color(renderer_, Theme::BUTTON_BORDER, 255);
            _outline_rect(button);
            render_text("OK", button_x + Config::DIALOG_BUTTON_WIDTH / 2, button_y,
                        Theme::BUTTON_TEXT, true);
        });

        render_control_guides({{"right", {"select.png"}}});
    } catch (const std::exception& e) {
        logger().error(std::string("Error rendering alert dialog: ") + e.what(), true);
        throw;
    }
}
