// The platforms grid.
#include "ui/platforms_view.h"

#include <algorithm>

#include "base/config.h"
#include "base/logger.h"
#include "ui/draw_cache.h"
#include "ui/grid_layout.h"

namespace {

// Where a console picture lands on its card, as _render_console_image draws it.
DrawSize console_picture_size() {
    const int p = cut(20 * Config::SCALE_FACTOR);
    return {Config::CARD_WIDTH - 2 * p, Config::CARD_IMAGE_HEIGHT - 2 * p};
}

}  // namespace

void PlatformsView::render(int current_page, int selected_platform,
                           const std::vector<PlatformRecord>& platforms,
                           std::optional<int> active_downloads_count) {
    try {
        auto draw_grid = [&](long long selection) {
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
            const long long first = static_cast<long long>(current_page) * Config::CARDS_PER_PAGE;
            for (int i = 0; i < Config::CARDS_PER_PAGE; ++i) {
                const long long index = first + i;
                if (index < 0 || index >= static_cast<long long>(platforms.size())) continue;
                _draw_card(platforms[static_cast<std::size_t>(index)], grid_card_position(i),
                           index == selection, false);
            }
            _render_page_navigation(current_page, grid_page_count(platforms.size()));
        };
        auto key_with = [&](const std::string& selection) {
            // Everything the grid shows; a record without a column it shows draws plainly.
            try {
                std::string key = "platforms|" + std::to_string(current_page) + "|" + selection +
                                  "|" + std::to_string(active_downloads_count.value_or(0)) + "|" +
                                  std::to_string(platforms.size());
                const long long first =
                    static_cast<long long>(current_page) * Config::CARDS_PER_PAGE;
                for (long long index = std::max(0LL, first);
                     index < first + Config::CARDS_PER_PAGE &&
                     index < static_cast<long long>(platforms.size());
                     ++index) {
                    const PlatformRecord& platform = platforms[static_cast<std::size_t>(index)];
                    const std::string image =
                        (Config::IMAGES_CONSOLES_DIR / platform.image).string();
                    key += "|" + platform.name + "|" + image +
                           (get_texture(image, console_picture_size()) ? "|1" : "|0");
                }
                return key;
            } catch (const std::exception&) {
                return std::string();
            }
        };
        if (!draw_cache_ || !draw_cache_->uses(DrawCache::LAYERS)) {
            draw_grid(selected_platform);
            return;
        }
        const std::string key = key_with(std::to_string(selected_platform));
        const bool moved = last_frame_.next(key).moved;
        // A selection moving over an unchanged page: the page without a selection is the layer
        // and the selected card is stamped over it, while nothing but that card touches its place.
        // Once the selection rests, the whole page with it is the layer.
        if (moved &&
            _selection_apart(current_page, selected_platform, platforms, active_downloads_count)) {
            const std::string bare = key_with("-");
            if (!bare.empty() && draw_cache_->layer(bare, [&] { draw_grid(-1); })) {
                const int i =
                    static_cast<int>(selected_platform -
                                     static_cast<long long>(current_page) * Config::CARDS_PER_PAGE);
                if (_draw_card(platforms[static_cast<std::size_t>(selected_platform)],
                               grid_card_position(i), true, true))
                    return;
                // No stamp could be made: the frame starts over, drawn in full.
                _redraw_plainly([&] { draw_grid(selected_platform); });
                return;
            }
        }
        if (key.empty() || !draw_cache_->layer(key, [&] { draw_grid(selected_platform); }))
            draw_grid(selected_platform);
    } catch (const std::exception& e) {
        logger().error(std::string("Error rendering platforms: ") + e.what(), true);
    }
}

bool PlatformsView::_draw_card(const PlatformRecord& platform, const CardPosition& at,
                               bool selected, bool over_layer) {
    const std::string image = (Config::IMAGES_CONSOLES_DIR / platform.image).string();
    const std::optional<std::string> name = platform.name;
    const SDL_Color name_colour = selected ? Theme::TEXT_PRIMARY : Theme::TEXT_SECONDARY;
    const int name_x = at.x + Config::CARD_WIDTH / 2;
    const int name_y = at.y + Config::CARD_HEIGHT - cut(30 * Config::SCALE_FACTOR);
    // Card and picture as one stamp: the picture lands on the card's opaque face, so the pair
    // always comes out the same over plain background; so does a name lying on the face.
    // Only a picture that is there now may go into a stamp kept for later frames.
    const bool pictured = get_texture(image, console_picture_size()) != nullptr;
    const SDL_Rect face{at.x, at.y, Config::CARD_WIDTH, Config::CARD_HEIGHT};
    const std::string name_key =
        pictured ? _name_on_face(name, name_colour, name_x, name_y, face) : "";
    const bool name_in_stamp = !name_key.empty();
    auto draw = [&] {
        render_card(at.x, at.y, Config::CARD_WIDTH, Config::CARD_HEIGHT, selected);
        _render_console_image(image, at.x, at.y, Config::CARD_WIDTH, Config::CARD_IMAGE_HEIGHT);
        if (name_in_stamp) render_text(*name, name_x, name_y, name_colour, true);
    };
    const std::string key =
        std::string("platform card|") + (selected ? "1|" : "0|") + image + name_key;
    const SDL_Rect area = _card_area(at, selected);
    if (over_layer) {
        if (!_stamped_over(key, area, draw)) return false;
    } else if (pictured) {
        _stamped(key, area, draw, "", Ground::plain_only, face);
    } else {
        draw();
    }
    if (!name_in_stamp) render_text(platform.name, name_x, name_y, name_colour, true);
    return true;
}

void PlatformsView::_render_console_image(const std::string& path, int x, int y, int width,
                                          int height) {
    try {
        const int p = cut(20 * Config::SCALE_FACTOR);
        SDL_Texture* texture = get_texture(path, DrawSize{width - 2 * p, height - 2 * p});
        if (!texture) return;
        _copy(texture, nullptr, SDL_Rect{x + p, y + p, width - 2 * p, height - 2 * p});
    } catch (const std::exception& e) {
        logger().error(std::string("Error rendering console image: ") + e.what(), true);
    }
}

SDL_Rect PlatformsView::_card_area(const CardPosition& at, bool selected) {
    const double s = Config::SCALE_FACTOR;
    const int glow = selected ? cut(2 * s) : 0;
    const int shadow = cut(4 * s);
    return {at.x - glow, at.y - glow, Config::CARD_WIDTH + glow + std::max(glow, shadow),
            Config::CARD_HEIGHT + glow + std::max(glow, shadow)};
}

bool PlatformsView::_selection_apart(int current_page, int selected_platform,
                                     const std::vector<PlatformRecord>& platforms,
                                     std::optional<int> active_downloads_count) {
    try {
        if (!font_) return false;
        const long long first = static_cast<long long>(current_page) * Config::CARDS_PER_PAGE;
        const long long count = static_cast<long long>(platforms.size());
        if (selected_platform < first || selected_platform >= first + Config::CARDS_PER_PAGE ||
            selected_platform >= count)
            return false;
        const double s = Config::SCALE_FACTOR;
        const int height = TTF_FontHeight(font_);
        auto name_rect = [&](long long index, const CardPosition& at) {
            const std::string name = platforms[static_cast<std::size_t>(index)].name;
            const int width = _text_width(
                name, index == selected_platform ? Theme::TEXT_PRIMARY : Theme::TEXT_SECONDARY);
            return SDL_Rect{at.x + Config::CARD_WIDTH / 2 - width / 2,
                            at.y + Config::CARD_HEIGHT - cut(30 * s), width, height};
        };
        const int i = static_cast<int>(selected_platform - first);
        const CardPosition at = grid_card_position(i);
        const SDL_Rect area = _card_area(at, true);
        const std::string image = (Config::IMAGES_CONSOLES_DIR /
                                   platforms[static_cast<std::size_t>(selected_platform)].image)
                                      .string();
        if (!get_texture(image, console_picture_size()))
            return false;  // no stamp for a card without its picture
        // Its own name inside its place, so the stamp hides the unselected one of the layer.
        SDL_Rect inside;
        const SDL_Rect own = name_rect(selected_platform, at);
        if (!SDL_IntersectRect(&own, &area, &inside) || !SDL_RectEquals(&inside, &own))
            return false;
        // Nothing else of the screen inside it: the other cards with their names, and the bands
        // of the title, the download count, the guides and the page line.
        std::vector<SDL_Rect> others{
            {0, cut(40 * s), Config::SCREEN_WIDTH, height},
            {0, Config::SCREEN_HEIGHT - Config::CONTROL_BOTTOM_MARGIN, Config::SCREEN_WIDTH,
             Config::CONTROL_SIZE},
            {0, Config::SCREEN_HEIGHT - cut(40 * s), Config::SCREEN_WIDTH, height}};
        if (active_downloads_count && *active_downloads_count != 0)
            others.push_back({0, cut(20 * s), Config::SCREEN_WIDTH, height});
        for (int j = 0; j < Config::CARDS_PER_PAGE; ++j) {
            const long long index = first + j;
            if (j == i || index >= count) continue;
            const CardPosition other = grid_card_position(j);
            others.push_back(_card_area(other, false));
            others.push_back(name_rect(index, other));
        }
        for (const SDL_Rect& other : others) {
            if (SDL_HasIntersection(&other, &area)) return false;
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
