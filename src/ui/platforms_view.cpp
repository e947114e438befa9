// The platforms grid.
#include "ui/platforms_view.h"

#include "base/config.h"
#include "base/logger.h"
#include "ui/grid_layout.h"

// Draws the title, the guides, then one page of cards and the page navigation, in that order. An
// empty list shows a message in place of both cards and navigation. Each card is drawn by
// _draw_card, which lays the picture and then the name over the card's background. An exception
// that reaches this method is logged and ends the drawing there, leaving what was already drawn.
void PlatformsView::render(int current_page, int selected_platform,
                           const std::vector<PlatformRecord>& platforms,
                           std::optional<int> active_downloads_count) {
    try {
        render_title("Platforms");
        if (active_downloads_count && *active_downloads_count != 0) {
            _render_active_download_count(*active_downloads_count);
        }
        render_control_guides(GUIDES);
        if (platforms.empty()) {
            render_text("No platforms available", Config::SCREEN_WIDTH / 2,
                        Config::SCREEN_HEIGHT / 2, Theme::TEXT_SECONDARY, true);
            return;
        }
        // Widened before multiplying so that a large page number cannot overflow an int. Pages
        // count from 0: with nine cards, page 2 starts at index 18.
        const long long first = static_cast<long long>(current_page) * Config::CARDS_PER_PAGE;
        for (int i = 0; i < Config::CARDS_PER_PAGE; ++i) {
            const long long index = first + i;
            // Leaves slots past the end of the list blank: with 20 platforms, page 2 fills only
            // slots 0 and 1.
            if (index < 0 || index >= static_cast<long long>(platforms.size())) continue;
            _draw_card(platforms[static_cast<std::size_t>(index)], grid_card_position(i),
                       index == selected_platform);
        }
        _render_page_navigation(current_page, grid_page_count(platforms.size()));
    } catch (const std::exception& e) {
        logger().error(std::string("Error rendering platforms: ") + e.what(), true);
    }
}

void PlatformsView::_draw_card(const PlatformRecord& platform, const CardPosition& at,
                               bool selected) {
    render_card(at.x, at.y, Config::CARD_WIDTH, Config::CARD_HEIGHT, selected);
    _render_console_image((Config::IMAGES_CONSOLES_DIR / platform.image).string(), at.x, at.y,
                          Config::CARD_WIDTH, Config::CARD_IMAGE_HEIGHT);
    render_text(platform.name, at.x + Config::CARD_WIDTH / 2,
                at.y + Config::CARD_HEIGHT - cut(30 * Config::SCALE_FACTOR),
                selected ? Theme::TEXT_PRIMARY : Theme::TEXT_SECONDARY, true);
}

void PlatformsView::_render_console_image(const std::string& path, int x, int y, int width,
                                          int height) {
    // Caught here, not in render, so that a picture that fails still leaves the card its name and
    // the other cards their turn.
    try {
        const int p = cut(20 * Config::SCALE_FACTOR);
        // Asked for at exactly the size it is copied to, the card's picture area less the padding
        // on both sides: a width of 200 with a padding of 20 gives 160.
        const KeptPicture picture = get_picture(path, DrawSize{width - 2 * p, height - 2 * p});
        _copy_picture(picture, SDL_Rect{x + p, y + p, width - 2 * p, height - 2 * p});
    } catch (const std::exception& e) {
        logger().error(std::string("Error rendering console image: ") + e.what(), true);
    }
}
