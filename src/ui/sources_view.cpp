// The sources grid.
#include "ui/sources_view.h"

#include <algorithm>
#include <string>

#include "base/config.h"
#include "base/logger.h"
#include "ui/draw_cache.h"
#include "ui/grid_layout.h"
#include "ui/rect_math.h"

void SourcesView::render(int current_page, int selected_source,
                         const std::vector<SourceRecord>& sources) {
    try {
        const long long first = static_cast<long long>(current_page) * Config::CARDS_PER_PAGE;
        auto draw_card = [&](int i, bool selected) {
            const SourceRecord& source = sources[static_cast<std::size_t>(first + i)];
            const CardPosition at = grid_card_position(i);
            const SDL_Rect area{at.x, at.y, Config::CARD_WIDTH + (selected ? 4 : 0),
                                Config::CARD_HEIGHT + (selected ? 4 : 0)};
            // A name lying on the card's opaque face goes into the card's stamp.
            const std::optional<std::string> name = source.source_name;
            const SDL_Color name_colour = selected ? Theme::TEXT_PRIMARY : Theme::TEXT_SECONDARY;
            const int name_x = at.x + Config::CARD_WIDTH / 2;
            const int name_y = at.y + Config::CARD_HEIGHT / 2;
            const SDL_Rect card_face{at.x, at.y, Config::CARD_WIDTH, Config::CARD_HEIGHT};
            const std::string name_key =
                _name_on_face(name, name_colour, name_x, name_y, card_face);
            const bool name_in_stamp = !name_key.empty();
            _stamped(
                std::string(selected ? "source card|1" : "source card|0") + name_key, area, [&] {
                    if (selected) {
                        sdl_check(SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND),
                                  "SDL_SetRenderDrawBlendMode");
                        // The shadow offset stays 4 pixels at every screen size.
                        sdl_check(SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 100),
                                  "SDL_SetRenderDrawColor");
                        _fill_shadow(SDL_Rect{at.x, at.y, Config::CARD_WIDTH, Config::CARD_HEIGHT},
                                     4, 4);
                    }
                    const Uint8 face = selected ? 60 : 40;
                    sdl_check(SDL_SetRenderDrawColor(renderer_, face, face, face, 255),
                              "SDL_SetRenderDrawColor");
                    _fill_rect(at.x, at.y, Config::CARD_WIDTH, Config::CARD_HEIGHT);
                    sdl_check(SDL_SetRenderDrawColor(renderer_, 80, 80, 80, 100),
                              "SDL_SetRenderDrawColor");
                    _outline_rect(SDL_Rect{at.x, at.y, Config::CARD_WIDTH, Config::CARD_HEIGHT});
                    if (name_in_stamp) render_text(*name, name_x, name_y, name_colour, true);
                });
            if (!name_in_stamp) render_text(source.source_name, name_x, name_y, name_colour, true);
        };
        auto draw = [&](long long selection) {
            render_title("Sources");
            render_control_guides({{"left", {"grid-controls.png", "select.png", "back.png"}},
                                   {"right", {"previous-page.png", "next-page.png"}}});
            _render_page_navigation(current_page, grid_page_count(sources.size()));
            if (sources.empty()) {
                render_text("No sources available", Config::SCREEN_WIDTH / 2,
                            Config::SCREEN_HEIGHT / 2, Theme::TEXT_SECONDARY, true);
            }
            for (int i = 0; i < Config::CARDS_PER_PAGE; ++i) {
                const long long index = first + i;
                if (index < 0 || index >= static_cast<long long>(sources.size())) continue;
                draw_card(i, index == selection);
            }
        };
        if (!draw_cache_ || !draw_cache_->uses(DrawCache::LAYERS)) {
            draw(selected_source);
            return;
        }
        // Everything the grid shows but the selection; a record without a column it shows
        // draws plainly.
        std::string bare;
        try {
            bare = "sources|" + std::to_string(current_page) + "|" + std::to_string(sources.size());
            for (long long index = std::max(0LL, first);
                 index < first + Config::CARDS_PER_PAGE &&
                 index < static_cast<long long>(sources.size());
                 ++index) {
                bare += "|" + sources[static_cast<std::size_t>(index)].source_name;
            }
        } catch (const std::exception&) {
            draw(selected_source);
            return;
        }
        const std::string key = bare + "|" + std::to_string(selected_source);
        const auto [moved, same_page] = last_frame_.next(key, bare);
        const bool on_page = selected_source >= first &&
                             selected_source < first + Config::CARDS_PER_PAGE &&
                             selected_source < static_cast<long long>(sources.size());
        if (moved && same_page && on_page) {
            // A selection moving over an unchanged page: the page without a selection is the
            // layer and the selected card is drawn over it, while nothing else of the page
            // reaches where it goes; otherwise the frame starts over in full.
            if (!draw_cache_->layer(bare, [&] { draw(-1); })) {
                draw(selected_source);
                return;
            }
            const int i = static_cast<int>(selected_source - first);
            const CardPosition at = grid_card_position(i);
            const SDL_Rect card{at.x, at.y, Config::CARD_WIDTH, Config::CARD_HEIGHT};
            if (_layer_keeps(SDL_Rect{at.x, at.y, card.w + 4, card.h + 4}, card)) {
                draw_card(i, true);
                return;
            }
            _redraw_plainly([&] { draw(selected_source); });
            return;
        }
        if (!draw_cache_->layer(key, [&] { draw(selected_source); })) draw(selected_source);
    } catch (const std::exception& e) {
        logger().error(std::string("Error rendering sources view: ") + e.what(), true);
    }
}
