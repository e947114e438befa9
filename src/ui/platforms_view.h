// The platforms grid: one card per platform with its picture and name, nine to a page.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ui/base_view.h"
#include "ui/grid_layout.h"

class PlatformsView : public BaseView {
  public:
    using BaseView::BaseView;
    static inline const ControlGroups GUIDES{
        {"left", {"grid-controls.png", "select.png", "back.png", "downloads.png"}},
        {"right", {"previous-page.png", "next-page.png"}}};

    void render(int current_page, int selected_platform,
                const std::vector<PlatformRecord>& platforms,
                std::optional<int> active_downloads_count = std::nullopt);
    void _render_console_image(const std::string& path, int x, int y, int width, int height);

  private:
    // One card with its picture and name.
    void _draw_card(const PlatformRecord& platform, const CardPosition& at, bool selected);
};
