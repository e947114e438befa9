// The platforms grid.
#include "ui/platforms_view.h"

#include <algorithm>

#include "ui/draw_cache.h"
#include "ui/grid_layout.h"
#include "utils/config.h"
#include "utils/logger.h"

void platformsView::render(int current_page, int selected_platform,
                           const std::vector<PlatformRecord>& platforms,
                           std::optional<int> active_downloads_count) {
    try {
        auto draw = [&] {
            render_title("Platforms");
            if (active_downloads_count && *active_downloads_count != 0) {
                _render_active_download_count(*active_downloads_count);
            }
            render_control_guides(
                {{"left", {"grid-controls.png", "select.png", "back.png", "downloads.png"}},
                 {"right", {"previous-page.png", "next-page.png"}}});
            if (platforms.empty()) {
                render_text("No platforms available", Config::SCREEN_WIDTH / 2,
                            Config::SCREEN_HEIGHT / 2, Theme::TEXT_SECONDARY, true);
                return;
            }
            const int name_offset = Config::CARD_HEIGHT - cut(30 * Config::SCALE_FACTOR);
            const long long first = static_cast<long long>(current_page) * Config::CARDS_PER_PAGE;
            for (int i = 0; i < Config::CARDS_PER_PAGE; ++i) {
                const long long index = first + i;
                if (index < 0 || index >= static_cast<long long>(platforms.size())) continue;
                const PlatformRecord& platform = platforms[static_cast<std::size_t>(index)];
                const CardPosition at = grid_card_position(i);
                const bool selected = index == selected_platform;
                const std::string image =
                    (Config::IMAGES_CONSOLES_DIR / record_text(platform, "image")).string();
                // Card and picture as one stamp: the picture lands on the card's opaque face, so
                // the pair always comes out the same over plain background.
                const double s = Config::SCALE_FACTOR;
                const int glow = selected ? cut(2 * s) : 0;
                const int shadow = cut(4 * s);
                const SDL_Rect area{at.x - glow, at.y - glow,
                                    Config::CARD_WIDTH + glow + std::max(glow, shadow),
                                    Config::CARD_HEIGHT + glow + std::max(glow, shadow)};
                // Only a picture that is there now may go into a stamp kept for later frames.
                const bool pictured = get_texture(image) != nullptr;
                auto draw = [&] {
                    render_card(at.x, at.y, Config::CARD_WIDTH, Config::CARD_HEIGHT, selected);
                    _render_console_image(image, at.x, at.y, Config::CARD_WIDTH,
                                          Config::CARD_IMAGE_HEIGHT);
                };
                if (pictured) {
                    _stamped(std::string("platform card|") + (selected ? "1|" : "0|") + image, area,
                             draw);
                } else {
                    draw();
                }
                render_text(record_text(platform, "name"), at.x + Config::CARD_WIDTH / 2,
                            at.y + name_offset,
                            selected ? Theme::TEXT_PRIMARY : Theme::TEXT_SECONDARY, true);
            }
            _render_page_navigation(current_page, grid_page_count(platforms.size()));
        };
        std::string key;
        if (draw_cache_ && draw_cache_->uses(DrawCache::LAYERS)) {
            // Everything the grid shows; a record without a column it shows draws plainly.
            try {
                key = "platforms|" + std::to_string(current_page) + "|" +
                      std::to_string(selected_platform) + "|" +
                      std::to_string(active_downloads_count.value_or(0)) + "|" +
                      std::to_string(platforms.size());
                const long long first =
                    static_cast<long long>(current_page) * Config::CARDS_PER_PAGE;
                for (long long index = std::max(0LL, first);
                     index < first + Config::CARDS_PER_PAGE &&
                     index < static_cast<long long>(platforms.size());
                     ++index) {
                    const PlatformRecord& platform = platforms[static_cast<std::size_t>(index)];
                    const std::string image =
                        (Config::IMAGES_CONSOLES_DIR / record_text(platform, "image")).string();
                    key += "|" + record_text(platform, "name") + "|" + image +
                           (get_texture(image) ? "|1" : "|0");
                }
            } catch (const std::exception&) {
                key.clear();
            }
        }
        if (key.empty() || !draw_cache_->layer(key, draw)) draw();
    } catch (const std::exception& e) {
        logger().error(std::string("Error rendering platforms: ") + e.what(), true);
    }
}

void platformsView::_render_console_image(const std::string& path, int x, int y, int width,
                                          int height) {
    try {
        SDL_Texture* texture = get_texture(path);
        if (!texture) return;
        const int p = cut(20 * Config::SCALE_FACTOR);
        _copy(texture, nullptr, SDL_Rect{x + p, y + p, width - 2 * p, height - 2 * p});
    } catch (const std::exception& e) {
        logger().error(std::string("Error rendering console image: ") + e.what(), true);
    }
}
