// The sources grid.
#include "ui/sources_view.h"

#include <string>

#include "base/config.h"
#include "base/logger.h"
#include "ui/grid_layout.h"

// Draws the title, the guides and the page navigation, then the current page's cards, each a
// filled rectangle with an outline and the source's name. The selected card also gets a shadow, a
// lighter face and the primary text colour. An exception on the way is logged and ends the drawing
// there.
void SourcesView::render(int current_page, int selected_source,
                         const std::vector<SourceRecord>& sources) {
    try {
        render_title("Sources");
        render_control_guides(GUIDES);
        _render_page_navigation(current_page, grid_page_count(sources.size()));
        // Needs no return: with no sources the loop below skips every slot. The navigation above
        // is drawn in this case too.
        if (sources.empty()) {
            render_text("No sources available", Config::SCREEN_WIDTH / 2, Config::SCREEN_HEIGHT / 2,
                        Theme::TEXT_SECONDARY, true);
        }
        const long long first = static_cast<long long>(current_page) * Config::CARDS_PER_PAGE;
        for (int i = 0; i < Config::CARDS_PER_PAGE; ++i) {
            const long long index = first + i;
            // Leaves the slots past the last source blank: with 11 sources and nine cards a page,
            // page 1 draws indices 9 and 10 only.
            if (index < 0 || index >= static_cast<long long>(sources.size())) continue;
            const SourceRecord& source = sources[static_cast<std::size_t>(index)];
            const CardPosition at = grid_card_position(i);
            const SDL_Rect card{at.x, at.y, Config::CARD_WIDTH, Config::CARD_HEIGHT};
            // The selection counts through the whole list, not within the page, so a selected
            // source on another page highlights no card here.
            const bool selected = index == selected_source;
            if (selected) {
                // The shadow's alpha of 100 out of 255 darkens what lies beneath only in blend
                // mode; without it the fill would be solid black.
                sdl_check(SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND),
                          "SDL_SetRenderDrawBlendMode");
                // The shadow offset stays 4 pixels at every screen size.
                sdl_check(SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 100),
                          "SDL_SetRenderDrawColor");
                _fill_shadow(card, 4, 4);
            }
            const Uint8 face = selected ? 60 : 40;
            sdl_check(SDL_SetRenderDrawColor(renderer_, face, face, face, 255),
                      "SDL_SetRenderDrawColor");
            // Has to follow the shadow: the face is opaque, so it covers whatever of the shadow
            // lies under the card.
            _fill_rect(card.x, card.y, card.w, card.h);
            sdl_check(SDL_SetRenderDrawColor(renderer_, 80, 80, 80, 100), "SDL_SetRenderDrawColor");
            _outline_rect(card);
            render_text(source.source_name, at.x + Config::CARD_WIDTH / 2,
                        at.y + Config::CARD_HEIGHT / 2,
                        selected ? Theme::TEXT_PRIMARY : Theme::TEXT_SECONDARY, true);
        }
    } catch (const std::exception& e) {
        logger().error(std::string("Error rendering sources view: ") + e.what(), true);
    }
}
