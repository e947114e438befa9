// The downloads screen: up to five job cards with a status line by state, progress bars, a scroll
// bar when more jobs are registered, and the control guides.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/download_registry.h"
#include "ui/base_view.h"
#include "utils/clock.h"

class DownloadView : public BaseView {
  public:
    DownloadView(SDL_Renderer* renderer, TTF_Font* font, Clock& clock = system_clock());

    void render(const DownloadRegistry& active_downloads,
                const std::optional<std::string>& selected_download = std::nullopt,
                int scroll_offset = 0);

    // "1.5 KB": one decimal and the first unit below 1024, up to TB.
    static std::string _format_size(double size_bytes);
    // "59s", "2m 5s", "1h 2m".
    static std::string _format_time(double seconds);

  private:
    Clock& clock_;
};
