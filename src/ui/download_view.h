// The downloads screen: up to five job cards with a status line by state, progress bars, a scroll
// bar when more jobs are registered, and the control guides.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "jobs/download_status.h"
#include "ui/base_view.h"

// One entry of the downloads list as the screen shows it, in the list's order. An entry without
// figures (its job is not made yet) takes no card.
struct DownloadRow {
    std::string name;
    std::optional<DownloadFigures> figures;
};

class DownloadView : public BaseView {
  public:
    DownloadView(SDL_Renderer* renderer, TTF_Font* font, Clock& clock = system_clock());

    void render(const std::vector<DownloadRow>& rows,
                const std::optional<std::string>& selected_download = std::nullopt,
                int scroll_offset = 0);

    // "1.5 KB": one decimal and the first unit below 1024, up to TB.
    static std::string _format_size(double size_bytes);
    // "59s", "2m 5s", "1h 2m".
    static std::string _format_time(double seconds);

    // The four figures of a running transfer: progress, speed, size and time left.
    static std::array<std::string, 4> _transfer_texts(double progress, double download_speed,
                                                      std::int64_t current_size,
                                                      std::int64_t total_size);
    // "Reconnecting (2/3)...": shown in place of the figures while a broken transfer reconnects.
    static std::string _reconnecting_text(int attempt);
    // Shown in place of the figures while a transfer waits for the network to come back.
    static constexpr const char* WAITING_FOR_NETWORK_TEXT = "Waiting for network...";
    // Left edges of the four figures of these widths on the status line.
    static std::array<int, 4> _layout_transfer_figures(const std::array<int, 4>& widths);

    struct ScrollThumb {
        int top = 0;
        int height = 0;
    };
    // The thumb for more than VISIBLE_DOWNLOADS entries.
    static ScrollThumb _scroll_thumb(int entries, int scroll_offset);

  private:
    void _render_item_background(const std::string& key, int y,
                                 const std::optional<std::string>& selected_download);
    void _render_name(const std::string& key, int y);
    void _render_game_status(const DownloadFigures& status, int y);
    void _render_download_progress(const DownloadFigures& status, int y);
    void _render_paused_status(int x, int y);
    void _render_text_progress(const std::string& title, const std::string& message, int y);
    void _render_progress_bar(int y, double progress);
    void _render_no_downloads_message();
    void _render_scroll_bar(int entries, int scroll_offset);
    void _render_controls();

    Clock& clock_;
};
