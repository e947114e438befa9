// Draws the alert that is showing: a dimmed screen, a box with the message and its lines, and
// one "OK" button.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ui/base_view.h"

class AlertDialog : public BaseView {
  public:
    using BaseView::BaseView;

    // Logs and rethrows a drawing error, so the frame is not presented.
    void render(const std::string& message,
                const std::optional<std::vector<ColoredLine>>& additional_info = std::nullopt);

    // The box's face.
    std::optional<SDL_Rect> _covered_after_dim() const override { return _dialog_box_rect(); }
};
