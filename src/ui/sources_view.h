// The sources grid of the chosen platform: one plain grey card per download source.
#pragma once

#include <string>
#include <vector>

#include "ui/base_view.h"

class SourcesView : public BaseView {
  public:
    using BaseView::BaseView;
    static inline const ControlGroups GUIDES{{"left", {"grid-controls.png", "select.png", "back.png"}},
                                             {"right", {"previous-page.png", "next-page.png"}}};

    void render(int current_page, int selected_source, const std::vector<SourceRecord>& sources);
};
