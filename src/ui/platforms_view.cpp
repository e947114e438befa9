// The platforms grid.
#include "ui/platforms_view.h"

#include "ui/grid_layout.h"
#include "utils/config.h"
#include "utils/logger.h"

void platformsView::render(int current_page, int selected_platform,
                           const std::vector<PlatformRecord>& platforms,
                           std::optional<int> active_downloads_count) {
    try {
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
            render_card(at.x, at.y, Config::CARD_WIDTH, Config::CARD_HEIGHT, selected);
            _render_console_image(
                (Config::IMAGES_CONSOLES_DIR / record_text(platform, "image")).string(), at.x, at.y,
                Config::CARD_WIDTH, Config::CARD_IMAGE_HEIGHT);
            render_text(record_text(platform, "name"), at.x + Config::CARD_WIDTH / 2,
                        at.y + name_offset, selected ? Theme::TEXT_PRIMARY : Theme::TEXT_SECONDARY,
                        true);
        }
        _render_page_navigation(current_page, grid_page_count(platforms.size()));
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
        SDL_Rect target{x + p, y + p, width - 2 * p, height - 2 * p};
        sdl_check(SDL_RenderCopy(renderer_, texture, nullptr, &target), "SDL_RenderCopy");
    } catch (const std::exception& e) {
        logger().error(std::string("Error rendering console image: ") + e.what(), true);
    }
}
