// The games list view.
#include "ui/games_view.h"

#include <algorithm>
#include <stdexcept>

#include "base/config.h"
#include "base/logger.h"
#include "ui/games_layout.h"

namespace {

// The colour is renderer state and stays until the next call, so it is set again right before each
// shape.
void set_rgba(SDL_Renderer* renderer, Uint8 r, Uint8 g, Uint8 b, Uint8 a) {
    sdl_check(SDL_SetRenderDrawColor(renderer, r, g, b, a), "SDL_SetRenderDrawColor");
}

}  // namespace

// The speed is multiplied by seconds in _get_marquee_state, so it is in pixels per second: 75 at a
// scale of 1.5.
GamesView::GamesView(SDL_Renderer* renderer, TTF_Font* font, Clock& clock)
    : BaseView(renderer, font), marquee_speed(cut(50 * Config::SCALE_FACTOR)), clock_(clock) {}

// Draws one frame back to front. selected_game is an index into games, the records of the page
// being shown, while total_games covers all pages. An exception ends the frame early, and what was
// drawn before it stays.
void GamesView::render(int current_page, std::int64_t total_games, int selected_game,
                       bool show_image, bool isSearched, const std::vector<GameRecord>& games,
                       std::optional<int> active_downloads_count,
                       const std::set<std::int64_t>& installed) {
    try {
        const double s = Config::SCALE_FACTOR;
        const GamesLayout layout = games_layout();
        const int o = cut(4 * s);
        const int name_dx = cut(20 * s);
        const int name_dy = (Config::GAME_LIST_ITEM_HEIGHT - cut(30 * s)) / 2;
        const int room = layout.name_room;
        // Stays null for an index outside the page; then there is no panel and no row is
        // highlighted.
        const GameRecord* selected = nullptr;
        if (selected_game >= 0 && selected_game < static_cast<int>(games.size())) {
            selected = &games[static_cast<std::size_t>(selected_game)];
        }
        auto row_rect = [&](std::size_t i) {
            return SDL_Rect{layout.list_x, layout.list_y + layout.row_step * static_cast<int>(i),
                            Config::GAME_LIST_WIDTH, Config::GAME_LIST_ITEM_HEIGHT};
        };

        // A name that fits is drawn whole, a wider one is cut with "..." after it, or scrolled if
        // its row is selected.
        auto draw_name = [&](std::size_t i, bool is_selected) {
            const GameRecord& game = games[i];
            const SDL_Color colour = is_selected ? Theme::TEXT_PRIMARY : Theme::TEXT_SECONDARY;
            const int x = layout.list_x + name_dx;
            const int y = row_rect(i).y + name_dy;
            const TextRef name = _text(game.name, colour);
            if (!name) return;
            if (name->width <= room) {
                _copy_text(*name, nullptr, SDL_Rect{x, y, name->width, name->height});
                return;
            }
            if (!is_selected) {
                const TextRef dots = _text("...", colour);
                if (!dots) return;
                // With a room of 400, a name of 600 and dots of 30, the strip is 370 wide and the
                // dots fill the last 30.
                const NameStrip strip = truncated_name(room, dots->width);
                const SDL_Rect part{strip.source_x, 0, strip.width, name->height};
                _copy_text(*name, &part, SDL_Rect{x, y, strip.width, name->height});
                _copy_text(*dots, nullptr, SDL_Rect{x + strip.width, y, dots->width, dots->height});
                return;
            }
            // The state is keyed by game id, not by row, so it follows the game when its position
            // in the list changes. The call also advances the scroll, so it belongs here once per
            // frame.
            const MarqueeState& marquee =
                _get_marquee_state(std::to_string(game.id), name->width, room);
            // Comes after _get_marquee_state, which first brings the state up to this frame's
            // time.
            _changes_at(row_rect(i), clock_.ticks_ms() + marquee.still_for_ms());
            // At scale 1, with a room of 400 and a name of 600, offset 0 shows pixels 0 to 379 and
            // the dots. At offset 200 it shows 200 to 579 without them.
            const NameStrip strip = marquee_strip(marquee.offset, name->width, room);
            const SDL_Rect part{strip.source_x, 0, strip.width, name->height};
            _copy_text(*name, &part, SDL_Rect{x, y, strip.width, name->height});
            if (strip.ellipsis) {
                const TextRef dots = _text("...", colour);
                if (dots) {
                    _copy_text(*dots, nullptr,
                               SDL_Rect{x + strip.width, y, dots->width, dots->height});
                }
            }
        };

        auto draw_row = [&](std::size_t i, bool is_selected) {
            const SDL_Rect row = row_rect(i);
            // The shadow goes first so that the opaque face is painted over it.
            if (is_selected) {
                set_rgba(renderer_, 0, 0, 0, 100);
                _fill_shadow(row, o, o);
            }
            const Uint8 face = is_selected ? 60 : 40;
            set_rgba(renderer_, face, face, face, 255);
            _fill_rect(row.x, row.y, row.w, row.h);
            set_rgba(renderer_, 80, 80, 80, 100);
            _outline_rect(row);
            draw_name(i, is_selected);
            if (installed.count(games[i].id)) {
                // In the margin after the name's room, so no name ever runs under it.
                const int size = cut(8 * s);
                // At scale 1 the name's room ends 20 pixels before the row's right edge and this
                // square spans 14 to 6 before it, leaving a gap of 6 on either side.
                set_draw_color(renderer_, Theme::SUCCESS, 255);
                _fill_rect(row.x + row.w - cut(14 * s), row.y + (row.h - size) / 2, size, size);
            }
        };

        // The selected game's platform, source and picture beside the list.
        const int m = Config::GAME_LIST_CARD_PADDING;
        // The frame reaches the padding beyond the picture on all four sides: a picture of 300
        // with padding 10 gives a frame of 320.
        const int frame_size = Config::GAME_LIST_IMAGE_SIZE + 2 * m;
        const int frame_x = layout.image_x - m;
        const int frame_y = layout.image_y - m;
        auto draw_panel = [&](const GameRecord& game) {
            set_rgba(renderer_, 0, 0, 0, 100);
            _fill_shadow(SDL_Rect{frame_x, frame_y, frame_size, frame_size}, o, o);
            set_rgba(renderer_, 45, 45, 45, 255);
            _fill_rect(frame_x, frame_y, frame_size, frame_size);
            set_rgba(renderer_, 80, 80, 80, 255);
            _outline_rect(SDL_Rect{frame_x, frame_y, frame_size, frame_size});
            render_text("Platform: " + game.platform_name, layout.image_x,
                        layout.image_y - cut(120 * s), Theme::TEXT_PRIMARY);
            render_text("Source: " + game.source_name, layout.image_x, layout.image_y - cut(80 * s),
                        Theme::TEXT_PRIMARY);

            // A game without a picture address asks for the default picture; an empty name
            // would be looked for as a file every frame.
            std::optional<std::string> key;
            if (!game.image_url.empty()) key = game.image_url;
            const int size = Config::GAME_LIST_IMAGE_SIZE;
            // The size asked for must match the rectangle drawn below, since a kept copy gives the
            // right pixels only at its own size. With show_image off, no picture is requested at
            // all.
            const KeptPicture picture =
                show_image ? get_picture(key, DrawSize{size, size}) : KeptPicture{};
            if (picture) {
                _copy_picture(picture, SDL_Rect{layout.image_x, layout.image_y, size, size});
            } else if (show_image) {
                _render_game_placeholder(layout.image_x, layout.image_y, true);
            } else {
                _render_game_placeholder(layout.image_x, layout.image_y);
                const int half = Config::GAME_LIST_IMAGE_SIZE / 2;
                render_text("Hold to view image", layout.image_x + half, layout.image_y + half,
                            Theme::TEXT_SECONDARY, true);
            }
        };

        render_title("Games");
        if (active_downloads_count && *active_downloads_count != 0) {
            _render_active_download_count(*active_downloads_count);
        }
        render_control_guides(GUIDES);
        // Rounds up: 21 games at 10 per page make 3 pages.
        const int total_pages = games_page_count(total_games);

        // Title, download count and guides are already drawn, so an empty list keeps them and
        // leaves out only the navigation, panel and rows.
        if (games.empty()) {
            render_text(NO_GAMES, Config::SCREEN_WIDTH / 2, no_games_top(),
                        SDL_Color{200, 200, 200, 255}, true);
            return;
        }

        std::optional<std::string> search_line;
        if (isSearched) search_line = "Search Results: " + std::to_string(total_games) + " found.";
        _render_page_navigation(current_page, total_pages, search_line);

        // The shadows and row outlines use an alpha of 100; without blend mode SDL would write
        // their colours at full strength.
        sdl_check(SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND),
                  "SDL_SetRenderDrawBlendMode");
        if (selected) draw_panel(*selected);
        // Compares addresses, so a duplicate record is not highlighted as well, and a null
        // selection matches no row.
        for (std::size_t i = 0; i < games.size(); ++i) draw_row(i, &games[i] == selected);
    } catch (const std::exception& e) {
        logger().error(std::string("Error rendering games view: ") + e.what(), true);
    }
}

int GamesView::no_games_top() {
    return Config::SCREEN_HEIGHT / 2 - cut(30 * Config::SCALE_FACTOR);
}

// Moves the name's offset on by the time since the last call and returns the stored state.
// text_width must exceed container_width, which draw_name ensures by drawing names that fit before
// it gets here.
MarqueeState& GamesView::_get_marquee_state(const std::string& game_id, int text_width,
                                            int container_width) {
    const double now = clock_.now_seconds();
    // An existing entry is left as it is. A new one starts its clock now, so its first step is
    // zero long.
    auto [it, created] = marquee_states.try_emplace(game_id);
    MarqueeState& state = it->second;
    if (created) state.last_update = now;

    // Time away from the row counts as well: a returning name picks up where it would be.
    const double dt = now - state.last_update;
    // Updated before the pause check, so that time spent pausing is not counted later as movement.
    state.last_update = now;
    // Time beyond the end of a pause is dropped: with 0.01 s left and a step of 0.016 s, the name
    // still rests for this call and moves on the next.
    if (state.pause_time > 0) {
        state.pause_time -= dt;
        return state;
    }

    // A name of 600 in a room of 400 scrolls 200 pixels. The offset keeps its fractions, so steps
    // of 0.8 pixel add up over frames.
    const double max_offset = text_width - container_width;
    const double amount = marquee_speed * dt;
    // The offset is held between 0 and max_offset, and reaching either end turns the direction and
    // starts a pause. A long gap therefore carries the name to the next end at most, never back
    // again.
    if (state.direction == 1) {
        state.offset = std::min(state.offset + amount, max_offset);
        if (state.offset >= max_offset) {
            state.direction = -1;
            state.pause_time = marquee_pause;
        }
    } else {
        state.offset = std::max(state.offset - amount, 0.0);
        if (state.offset <= 0) {
            state.direction = 1;
            state.pause_time = marquee_pause;
        }
    }
    return state;
}

// Catches its own exceptions, so a failure here is logged and render still goes on to draw the
// rows.
void GamesView::_render_game_placeholder(int x, int y, bool is_loading) {
    try {
        const int size = Config::GAME_LIST_IMAGE_SIZE;
        set_rgba(renderer_, 30, 30, 30, 255);
        _fill_rect(x, y, size, size);
        if (is_loading) {
            render_text("Loading...", x + size / 2, y + size / 2, SDL_Color{200, 200, 200, 255},
                        true);
        }
    } catch (const std::exception& e) {
        logger().error(std::string("Error rendering game placeholder: ") + e.what(), true);
    }
}
