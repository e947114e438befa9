// The platforms grid: one card per platform with its picture and name, nine to a page.
#pragma once

#include <optional>
#include <vector>

#include "ui/base_view.h"

class platformsView : public BaseView {
  public:
    using BaseView::BaseView;

    void render(int current_page, int selected_platform,
                const std::vector<PlatformRecord>& platforms,
                std::optional<int> active_downloads_count = std::nullopt);
    void _render_console_image(const std::string& path, int x, int y, int width, int height);
};
