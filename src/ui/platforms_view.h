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

    void render(int current_page, int selected_platform,
                const std::vector<PlatformRecord>& platforms,
                std::optional<int> active_downloads_count = std::nullopt);
    void _render_console_image(const std::string& path, int x, int y, int width, int height);

  private:
    // Where a card with its shadow (and glow when selected) lies.
    static SDL_Rect _card_area(const CardPosition& at, bool selected);
    // One card with its picture and name, stamped where the draw cache allows (over_layer: copied
    // in over whatever lies there, false when no stamp could be made and nothing was drawn).
    bool _draw_card(const PlatformRecord& platform, const CardPosition& at, bool selected,
                    bool over_layer);
    // Whether the selected card may be stamped over a layer of the page drawn without a
    // selection: it has its picture, its name lies inside its place, and nothing else of the
    // screen reaches into that place.
    bool _selection_apart(int current_page, int selected_platform,
                          const std::vector<PlatformRecord>& platforms,
                          std::optional<int> active_downloads_count);

    LastFrame last_frame_;
};
