// The downloads screen, drawn from the figures of each job it is handed.
#include "ui/download_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <stdexcept>

#include "base/config.h"
#include "base/logger.h"

namespace {

// Draws one frame of the download list from figures handed in; the clock serves the animated dots.
// render picks a window of rows by scroll_offset, and each card goes from background to name to a
// status line chosen by its state. The figures of a running transfer pass from _transfer_texts,
// which words them, through a width measurement to _layout_transfer_figures, which places them.
// These two, the formatters and _scroll_thumb are static and work from their arguments and
// constants alone.
std::string one_decimal(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    return buffer;
}

// Cuts toward zero. A transfer crawling at a few bytes a second can make a time beyond the range
// of long long, which is pinned there instead of overflowing.
long long whole(double value) {
    // clamp would let NaN through, and converting NaN to an integer is undefined.
    if (std::isnan(value)) return 0;
    // 9.0e18 lies just inside the range of long long, which ends near 9.22e18, so the cast is
    // defined even for infinity.
    return static_cast<long long>(std::clamp(value, -9.0e18, 9.0e18));
}

}  // namespace

DownloadView::DownloadView(SDL_Renderer* renderer, TTF_Font* font, Clock& clock)
    : BaseView(renderer, font), clock_(clock) {}

void DownloadView::render(const std::vector<DownloadRow>& rows,
                          const std::optional<std::string>& selected_download, int scroll_offset) {
    try {
        render_title("Downloads");
        if (rows.empty()) _render_no_downloads_message();
        const std::size_t first = static_cast<std::size_t>(std::max(0, scroll_offset));
        // With 7 rows, 5 visible and an offset of 3, this draws rows 3 to 6. An offset past the
        // end makes last smaller than first, and the loop does not run.
        const std::size_t last =
            std::min(rows.size(), first + static_cast<std::size_t>(Config::VISIBLE_DOWNLOADS));
        int y = Config::DOWNLOAD_VIEW_START_Y;
        for (std::size_t i = first; i < last; ++i) {
            // The window counts rows and not cards: a row skipped below is not replaced by one
            // from beyond the window.
            const DownloadRow& row = rows[i];
            // Finished jobs wait for the application's sweep; the cards below close up at once.
            if (!row.figures || row.figures->state == DownloadState::completed) continue;
            _render_item_background(row.name, y, selected_download);
            _render_name(row.name, y);
            _render_game_status(*row.figures, y);
            y += Config::DOWNLOAD_VIEW_ITEM_HEIGHT + Config::DOWNLOAD_VIEW_SPACING;
        }
        // The strict comparison also protects _scroll_thumb, which divides by the number of
        // entries beyond the visible ones.
        if (rows.size() > static_cast<std::size_t>(Config::VISIBLE_DOWNLOADS)) {
            _render_scroll_bar(static_cast<int>(rows.size()), scroll_offset);
        }
        _render_controls();
    } catch (const std::exception& e) {
        // Not rethrown, unlike in ConfirmationDialog::render: the frame goes on with what was
        // drawn before the error. The control guides come last, so an error in a card leaves them
        // out as well.
        logger().error(std::string("Download status rendering error: ") + e.what(), true);
    }
}

void DownloadView::_render_item_background(const std::string& key, int y,
                                           const std::optional<std::string>& selected_download) {
    const int x = Config::DOWNLOAD_VIEW_SIDE_PADDING;
    const int width = Config::SCREEN_WIDTH - 2 * Config::DOWNLOAD_VIEW_SIDE_PADDING;
    // Rows are matched by name, so the name serves as the identity of a download here. Without a
    // selection no card is highlighted.
    const bool selected = selected_download && *selected_download == key;
    set_draw_color(renderer_, selected ? Theme::SELECTION_BG : Theme::CARD_BG, 255);
    _fill_rect(x, y, width, Config::DOWNLOAD_VIEW_ITEM_HEIGHT);
    set_draw_color(renderer_, Theme::CARD_BORDER, 255);
    _outline_rect(SDL_Rect{x, y, width, Config::DOWNLOAD_VIEW_ITEM_HEIGHT});
}

void DownloadView::_render_name(const std::string& key, int y) {
    render_text(key, Config::DOWNLOAD_VIEW_TEXT_PADDING, y + 15, Theme::TEXT_PRIMARY);
}

void DownloadView::_render_game_status(const DownloadFigures& status, int y) {
    const int line = y + Config::DOWNLOAD_VIEW_TEXT_Y_OFFSET;
    switch (status.state) {
        case DownloadState::downloading:
            // The order of the tests is a ranking: a paused transfer says so even while the
            // network is away, and waiting for the network hides the retry count. The figures
            // appear when none of the three applies. The bar below is drawn in all four cases, so
            // the progress reached stays in view.
            if (status.is_paused) {
                _render_paused_status(
                    Config::DOWNLOAD_VIEW_TEXT_START_X + Config::DOWNLOAD_VIEW_TEXT_SPACING, line);
            } else if (status.waiting_for_network) {
                // The figures of a broken connection would only show a speed falling to nothing.
                render_text(WAITING_FOR_NETWORK_TEXT,
                            Config::DOWNLOAD_VIEW_TEXT_START_X + Config::DOWNLOAD_VIEW_TEXT_SPACING,
                            line, Theme::TEXT_ACCENT);
            } else if (const int attempt = status.retry_attempt; attempt > 0) {
                render_text(_reconnecting_text(attempt),
                            Config::DOWNLOAD_VIEW_TEXT_START_X + Config::DOWNLOAD_VIEW_TEXT_SPACING,
                            line, Theme::TEXT_ACCENT);
            } else {
                _render_download_progress(status, y);
            }
            _render_progress_bar(y, status.progress);
            break;
        case DownloadState::processing:
            _render_text_progress("Processing", status.current_operation, line);
            _render_progress_bar(y, status.progress);
            break;
        // This state and the ones after it draw no bar, just the title and a message beside it.
        case DownloadState::scraping:
            _render_text_progress("Scraping", "Please wait while cover image is being scrapped",
                                  line);
            break;
        case DownloadState::cancelling:
            _render_text_progress("Cancelling", "Please wait while files being removed", line);
            break;
        case DownloadState::queued:
            _render_text_progress("Queued",
                                  "Waiting for other downloads to complete (Queue position: " +
                                      std::to_string(status.queue_position) + ")",
                                  line);
            break;
        case DownloadState::error:
            _render_text_progress("Error", status.error_message, line);
            break;
        default:
            break;  // the card shows only its name
    }
}

void DownloadView::_render_download_progress(const DownloadFigures& status, int y) {
    const auto texts = _transfer_texts(status.progress, status.download_speed, status.current_size,
                                       status.total_size);
    std::array<int, 4> widths{};
    // All four widths are needed before the first text can be placed, since their sum decides the
    // gap.
    for (std::size_t i = 0; i < texts.size(); ++i) widths[i] = _text_width(texts[i]);
    const auto lefts = _layout_transfer_figures(widths);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        render_text(texts[i], lefts[i], y + Config::DOWNLOAD_VIEW_TEXT_Y_OFFSET,
                    Theme::TEXT_SECONDARY);
    }
}

// Returns percent, speed, size and time left, in the order they appear from left to right. A speed
// of 1572864 bytes a second reads "1.5 MB/s"; exactly 1048576 is not above the limit and reads
// "1024.0 KB/s".
std::array<std::string, 4> DownloadView::_transfer_texts(double progress, double download_speed,
                                                         std::int64_t current_size,
                                                         std::int64_t total_size) {
    constexpr double MB = 1048576.0;
    std::string speed = download_speed > MB
                            ? "Speed: " + one_decimal(download_speed / MB) + " MB/s"
                            : "Speed: " + one_decimal(download_speed / 1024.0) + " KB/s";
    std::string eta = "ETA: Calculating...";
    // Also keeps the division below from a zero speed, in which case the text stays at
    // "Calculating...". With 10485760 bytes left at 1048576 a second the time is "10s".
    if (download_speed > 0) {
        const std::int64_t remaining = total_size - current_size;
        // Without a length from the server there is nothing to count down to; a negative time
        // would only mislead.
        eta = total_size <= 0 || remaining < 0
                  ? "ETA: Unknown"
                  : "ETA: " + _format_time(static_cast<double>(remaining) / download_speed);
    }
    return {one_decimal(progress) + "%", std::move(speed),
            "Size: " + _format_size(static_cast<double>(current_size)) + " / " +
                _format_size(static_cast<double>(total_size)),
            std::move(eta)};
}

std::array<int, 4> DownloadView::_layout_transfer_figures(const std::array<int, 4>& widths) {
    const int spacing = Config::DOWNLOAD_VIEW_TEXT_SPACING;
    const int room = Config::SCREEN_WIDTH - 2 * Config::DOWNLOAD_VIEW_SIDE_PADDING -
                     Config::DOWNLOAD_VIEW_TEXT_START_X - spacing;
    int total = 3 * spacing;
    for (int width : widths) total += width;
    // The usual spacing gives way to 20 px when the line would not fit. With a spacing of 40, a
    // start of 100, a room of 600 and widths 60, 150, 200 and 100, the total is 120 + 510 = 630,
    // so the gap is 20 and the left edges are 140, 220, 390 and 610.
    const int gap = total > room ? 20 : spacing;
    std::array<int, 4> lefts{};
    int x = Config::DOWNLOAD_VIEW_TEXT_START_X + spacing;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        lefts[i] = x;
        x += widths[i] + gap;
    }
    return lefts;
}

std::string DownloadView::_reconnecting_text(int attempt) {
    return "Reconnecting (" + std::to_string(attempt) + "/" + std::to_string(TRANSFER_RETRIES) +
           ")...";
}

void DownloadView::_render_paused_status(int x, int y) {
    render_text("Paused", x, y, Theme::TEXT_ACCENT);
}

void DownloadView::_render_text_progress(const std::string& title, const std::string& message,
                                         int y) {
    // One to four dots, a step every 400 ms; padded so the title keeps its width.
    constexpr std::uint32_t step_ms = 400;
    // The dots follow from the clock alone, so no animation state is kept. At 1000 ms the step is
    // 2, which gives three dots and one space, and the next change is reported for (2 + 1) * 400 =
    // 1200 ms.
    const std::uint32_t step = clock_.ticks_ms() / step_ms;
    const int dots = static_cast<int>(step % 4) + 1;
    render_text(title + std::string(dots, '.') + std::string(4 - dots, ' '),
                Config::DOWNLOAD_VIEW_TEXT_START_X, y, Theme::TEXT_ACCENT);
    const int height = font_ ? TTF_FontHeight(font_) : 0;
    // The reported area is the 250 px title column; the message starts right after it and does not
    // change with the dots.
    _changes_at(SDL_Rect{Config::DOWNLOAD_VIEW_TEXT_START_X, y, 250, height}, (step + 1) * step_ms);
    render_text(message, Config::DOWNLOAD_VIEW_TEXT_START_X + 250, y, Theme::TEXT_SECONDARY);
}

void DownloadView::_render_progress_bar(int y, double progress) {
    const int x = Config::DOWNLOAD_VIEW_SIDE_PADDING + Config::DOWNLOAD_VIEW_INNER_PADDING;
    const int width = (Config::SCREEN_WIDTH - 2 * Config::DOWNLOAD_VIEW_SIDE_PADDING) -
                      2 * Config::DOWNLOAD_VIEW_INNER_PADDING;
    const int height = Config::DOWNLOAD_VIEW_PROGRESS_BAR_HEIGHT;
    // The bar hangs from the card's lower edge with 15 px below it, so a change of the item height
    // moves it along.
    const int top = y + Config::DOWNLOAD_VIEW_ITEM_HEIGHT - height - 15;
    const double p = std::clamp(progress, 0.0, 100.0);  // NaN stays NaN and fills nothing
    set_draw_color(renderer_, Theme::PROGRESS_BAR_BG, 255);
    _fill_rect(x, top, width, height);
    if (p > 0) {
        set_draw_color(renderer_, Theme::PROGRESS_BAR_FILL, 255);
        _fill_rect(x, top, cut(width * p / 100), height);
    }
    // The border goes last, or the fill would cover its left, top and bottom edges.
    set_draw_color(renderer_, Theme::PROGRESS_BAR_BORDER, 255);
    _outline_rect(SDL_Rect{x, top, width, height});
}

void DownloadView::_render_no_downloads_message() {
    render_text("No active downloads", Config::SCREEN_WIDTH / 2, Config::SCREEN_HEIGHT / 2 - 20,
                Theme::TEXT_SECONDARY, true);
}

// The thumb's share of the track is the visible share of the entries, but at least 40 px. With a
// track of 400, 5 visible and 8 entries it is 250 high, and the remaining 150 are spread over the
// 3 possible offsets: offset 0 puts it at the top and offset 3 at 150, flush with the end. With
// 100 entries the share would be 20, so 40 is used.
DownloadView::ScrollThumb DownloadView::_scroll_thumb(int entries, int scroll_offset) {
    const int track = Config::SCREEN_HEIGHT - Config::DOWNLOAD_VIEW_START_Y - 60;
    const int height =
        std::max(40, cut(static_cast<double>(track) * Config::VISIBLE_DOWNLOADS / entries));
    const int top =
        Config::DOWNLOAD_VIEW_START_Y + cut(static_cast<double>(track - height) * scroll_offset /
                                            (entries - Config::VISIBLE_DOWNLOADS));
    return {top, height};
}

void DownloadView::_render_scroll_bar(int entries, int scroll_offset) {
    const int x = Config::SCREEN_WIDTH - 20;
    // The same track length as in _scroll_thumb; the two must change together, or the thumb would
    // leave its track.
    const int track = Config::SCREEN_HEIGHT - Config::DOWNLOAD_VIEW_START_Y - 60;
    set_draw_color(renderer_, Theme::SCROLL_BAR_BG, Theme::SCROLL_BAR_BG.a);
    _fill_rect(x, Config::DOWNLOAD_VIEW_START_Y, 8, track);
    const ScrollThumb thumb = _scroll_thumb(entries, scroll_offset);
    set_draw_color(renderer_, Theme::SCROLL_BAR_THUMB, Theme::SCROLL_BAR_THUMB.a);
    _fill_rect(x, thumb.top, 8, thumb.height);
}

void DownloadView::_render_controls() {
    render_control_guides({{"left", {"back.png", "select.png"}}, {"right", {"pause-resume.png"}}});
}

std::string DownloadView::_format_size(double size_bytes) {
    static const char* const UNITS[] = {"B", "KB", "MB", "GB", "TB"};
    std::size_t unit = 0;
    // The second condition stops at the last unit, so 1024 TB stays "1024.0 TB" instead of reading
    // past the table. 1023 gives "1023.0 B" and 1024 gives "1.0 KB".
    while (size_bytes >= 1024 && unit + 1 < std::size(UNITS)) {
        size_bytes /= 1024;
        ++unit;
    }
    return one_decimal(size_bytes) + " " + UNITS[unit];
}

// Shows at most two units and cuts the rest: 59.9 gives "59s", 125 gives "2m 5s" and 3725 gives
// "1h 2m", dropping the 5 seconds. For an infinite time fmod returns NaN, which whole turns into
// 0.
std::string DownloadView::_format_time(double seconds) {
    if (seconds < 60) return std::to_string(whole(seconds)) + "s";
    if (seconds < 3600) {
        return std::to_string(whole(seconds / 60)) + "m " +
               std::to_string(whole(std::fmod(seconds, 60))) + "s";
    }
    return std::to_string(whole(seconds / 3600)) + "h " +
           std::to_string(whole(std::fmod(seconds, 3600) / 60)) + "m";
}
