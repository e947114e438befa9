// The games list view.
#include "ui/games_view.h"

#include <algorithm>
#include <stdexcept>

#include "base/config.h"
#include "base/logger.h"
#include "ui/draw_cache.h"
#include "ui/games_layout.h"
#include "ui/rect_math.h"

namespace {

void set_rgba(SDL_Renderer* renderer, Uint8 r, Uint8 g, Uint8 b, Uint8 a) {
    sdl_check(SDL_SetRenderDrawColor(renderer, r, g, b, a), "SDL_SetRenderDrawColor");
}

}  // namespace

GamesView::GamesView(SDL_Renderer* renderer, TTF_Font* font, Clock& clock)
    : BaseView(renderer, font), marquee_speed(cut(50 * Config::SCALE_FACTOR)), clock_(clock) {}

void GamesView::render(int current_page, std::int64_t total_games, int selected_game,
                       bool show_image, bool isSearched, const std::vector<GameRecord>& games,
                       std::optional<int> active_downloads_count) {
    try {
        const double s = Config::SCALE_FACTOR;
        const GamesLayout layout = games_layout();
        const int o = cut(4 * s);
        const int name_dx = cut(20 * s);
        const int name_dy = (Config::GAME_LIST_ITEM_HEIGHT - cut(30 * s)) / 2;
        const int room = layout.name_room;
        const GameRecord* selected = nullptr;
        if (selected_game >= 0 && selected_game < static_cast<int>(games.size())) {
            selected = &games[static_cast<std::size_t>(selected_game)];
        }
        auto row_rect = [&](std::size_t i) {
            return SDL_Rect{layout.list_x, layout.list_y + layout.row_step * static_cast<int>(i),
                            Config::GAME_LIST_WIDTH, Config::GAME_LIST_ITEM_HEIGHT};
        };

        auto draw_name = [&](std::size_t i, bool is_selected) {
            const GameRecord& game = games[i];
            const SDL_Color colour = is_selected ? Theme::TEXT_PRIMARY : Theme::TEXT_SECONDARY;
            const int x = layout.list_x + name_dx;
            const int y = row_rect(i).y + name_dy;
            TextDraw name = _text(game.name, colour);
            if (!name) return;
            if (name.width <= room) {
                _copy_text(name, nullptr, SDL_Rect{x, y, name.width, name.height});
                return;
            }
            if (!is_selected) {
                TextDraw dots = _text("...", colour);
                if (!dots) return;
                const NameStrip strip = truncated_name(room, dots.width);
                const SDL_Rect part{strip.source_x, 0, strip.width, name.height};
                _copy_text(name, &part, SDL_Rect{x, y, strip.width, name.height});
                _copy_text(dots, nullptr, SDL_Rect{x + strip.width, y, dots.width, dots.height});
                return;
            }
            const MarqueeState& marquee =
                _get_marquee_state(std::to_string(game.id), name.width, room);
            const NameStrip strip = marquee_strip(marquee.offset, name.width, room);
            const SDL_Rect part{strip.source_x, 0, strip.width, name.height};
            _copy_text(name, &part, SDL_Rect{x, y, strip.width, name.height});
            if (strip.ellipsis) {
                TextDraw dots = _text("...", colour);
                if (dots) {
                    _copy_text(dots, nullptr,
                               SDL_Rect{x + strip.width, y, dots.width, dots.height});
                }
            }
        };

        auto draw_row = [&](std::size_t i, bool is_selected, bool with_name) {
            const SDL_Rect row = row_rect(i);
            if (is_selected) {
                set_rgba(renderer_, 0, 0, 0, 100);
                _fill_shadow(row, o, o);
            }
            const Uint8 face = is_selected ? 60 : 40;
            set_rgba(renderer_, face, face, face, 255);
            _fill_rect(row.x, row.y, row.w, row.h);
            set_rgba(renderer_, 80, 80, 80, 100);
            _outline_rect(row);
            if (with_name) draw_name(i, is_selected);
        };

        // The selected game's platform, source and picture beside the list.
        const int m = Config::GAME_LIST_CARD_PADDING;
        const int frame_size = Config::GAME_LIST_IMAGE_SIZE + 2 * m;
        const int frame_x = layout.image_x - m;
        const int frame_y = layout.image_y - m;
        auto draw_panel = [&](const GameRecord& game) {
            auto draw_frame = [&] {
                set_rgba(renderer_, 0, 0, 0, 100);
                _fill_shadow(SDL_Rect{frame_x, frame_y, frame_size, frame_size}, o, o);
                set_rgba(renderer_, 45, 45, 45, 255);
                _fill_rect(frame_x, frame_y, frame_size, frame_size);
                set_rgba(renderer_, 80, 80, 80, 255);
                _outline_rect(SDL_Rect{frame_x, frame_y, frame_size, frame_size});
            };
            auto draw_lines = [&] {
                render_text("Platform: " + game.platform_name, layout.image_x,
                            layout.image_y - cut(120 * s), Theme::TEXT_PRIMARY);
                render_text("Source: " + game.source_name, layout.image_x,
                            layout.image_y - cut(80 * s), Theme::TEXT_PRIMARY);
            };

            // A game without a picture address asks for the default picture; an empty name
            // would be looked for as a file every frame.
            std::optional<std::string> key;
            if (!game.image_url.empty()) key = game.image_url;
            const int size = Config::GAME_LIST_IMAGE_SIZE;
            SDL_Texture* picture = show_image ? get_texture(key, DrawSize{size, size}) : nullptr;
            const SDL_Rect area{frame_x, frame_y, frame_size + o, frame_size + o};
            auto draw_framed_picture = [&] {
                draw_frame();
                _copy(picture, nullptr, SDL_Rect{layout.image_x, layout.image_y, size, size});
            };
            // The frame with its picture as one stamp (the picture lands on the frame's opaque
            // face), drawn after the two lines instead of before them, which is the same only
            // while the lines stay above the frame. Covers are seldom shown twice: only the last
            // few are kept.
            const bool lines_above =
                font_ && layout.image_y - cut(80 * s) + TTF_FontHeight(font_) <= frame_y;
            if (picture && lines_above && draw_cache_ && draw_cache_->plain_under(area)) {
                draw_lines();
                _stamped("game picture|" + (key ? *key : std::string("default")), area,
                         draw_framed_picture, "game picture");
                return;
            }
            draw_frame();
            draw_lines();
            if (picture) {
                _copy(picture, nullptr, SDL_Rect{layout.image_x, layout.image_y, size, size});
            } else if (show_image) {
                _render_game_placeholder(layout.image_x, layout.image_y, true);
            } else {
                _render_game_placeholder(layout.image_x, layout.image_y);
                if (!show_image) {
                    const int half = Config::GAME_LIST_IMAGE_SIZE / 2;
                    render_text("Hold to view image", layout.image_x + half, layout.image_y + half,
                                Theme::TEXT_SECONDARY, true);
                }
            }
        };

        // The page with the selection at shown; the name of the selected row only when asked.
        auto draw_page = [&](const GameRecord* shown, bool with_selected_name) {
            render_title("Games");
            if (active_downloads_count && *active_downloads_count != 0) {
                _render_active_download_count(*active_downloads_count);
            }
            render_control_guides(
                {{"left",
                  {"list-controls.png", "select.png", "back.png", "search.png", "downloads.png"}},
                 {"right", {"sources.png", "previous-page.png", "next-page.png"}}});
            const int total_pages = games_page_count(total_games);

            if (games.empty()) {
                render_text("No games found", Config::SCREEN_WIDTH / 2,
                            Config::SCREEN_HEIGHT / 2 - cut(30 * s), SDL_Color{200, 200, 200, 255},
                            true);
                return;
            }

            std::optional<std::string> search_line;
            if (isSearched)
                search_line = "Search Results: " + std::to_string(total_games) + " found.";
            _render_page_navigation(current_page, total_pages, search_line);

            sdl_check(SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND),
                      "SDL_SetRenderDrawBlendMode");
            if (shown) draw_panel(*shown);
            for (std::size_t i = 0; i < games.size(); ++i) {
                const bool is_selected = &games[i] == shown;
                draw_row(i, is_selected, with_selected_name || !is_selected);
            }
        };

        if (!selected || !draw_cache_ || !draw_cache_->uses(DrawCache::LAYERS)) {
            draw_page(selected, true);
            return;
        }
        // What the page shows, apart from the selection; a row without a column it shows is
        // drawn plainly, failing where it always fails.
        std::string bare;
        std::string key;
        try {
            bare = "games|" + std::to_string(current_page) + "|" + std::to_string(total_games) +
                   "|" + (isSearched ? "1" : "0") + "|" +
                   std::to_string(active_downloads_count.value_or(0));
            for (const GameRecord& game : games) bare += "|" + game.name;
            key = bare + "|" + std::to_string(selected_game) + "|" + (show_image ? "1" : "0") +
                  "|" + selected->platform_name + "|" + selected->source_name;
            if (show_image) {
                std::optional<std::string> picture_key;
                if (!selected->image_url.empty()) picture_key = selected->image_url;
                key += "|" + picture_key.value_or("-") +
                       (get_texture(picture_key, DrawSize{Config::GAME_LIST_IMAGE_SIZE,
                                                          Config::GAME_LIST_IMAGE_SIZE})
                            ? "|shown"
                            : "|waiting");
            }
        } catch (const std::exception&) {
            draw_page(selected, true);
            return;
        }
        const auto [moved, same_page] = last_frame_.next(key, bare);
        if (moved && !same_page) {
            // A new page: all of it is drawn anew in any case.
            draw_page(selected, true);
            return;
        }
        if (moved) {
            // A selection moving over an unchanged page: the page without a selection is the
            // layer, the panel and the selected row are drawn over it, while nothing else of the
            // page reaches where they go. Otherwise the frame starts over in full.
            if (!draw_cache_->layer(bare, [&] { draw_page(nullptr, true); })) {
                draw_page(selected, true);
                return;
            }
            const SDL_Rect row = row_rect(static_cast<std::size_t>(selected_game));
            const SDL_Rect reach{row.x, row.y, row.w + o, row.h + o};
            const int lines_top = layout.image_y - cut(120 * s);
            SDL_Rect panel{frame_x, frame_y, frame_size + o, frame_size + o};
            const SDL_Rect lines{layout.image_x, lines_top, Config::SCREEN_WIDTH - layout.image_x,
                                 frame_y - lines_top};
            SDL_UnionRect(&panel, &lines, &panel);
            if (_layer_keeps(reach, row) && _layer_keeps(panel, SDL_Rect{}) &&
                !rects_overlap(reach, panel)) {
                draw_panel(*selected);
                draw_row(static_cast<std::size_t>(selected_game), true, true);
                return;
            }
            _redraw_plainly([&] { draw_page(selected, true); });
            return;
        }
        // The selection rests: the whole page with it is the layer, all but the selected name,
        // which alone changes while it scrolls; drawn last instead of in its row's turn, the same
        // only while it stays clear of the rows below.
        const bool name_clear_below = font_ && name_dy + TTF_FontHeight(font_) <= layout.row_step;
        if (name_clear_below && draw_cache_->layer(key, [&] { draw_page(selected, false); })) {
            draw_name(static_cast<std::size_t>(selected_game), true);
            return;
        }
        draw_page(selected, true);
    } catch (const std::exception& e) {
        logger().error(std::string("Error rendering games view: ") + e.what(), true);
    }
}

MarqueeState& GamesView::_get_marquee_state(const std::string& game_id, int text_width,
                                            int container_width) {
    const double now = clock_.now_seconds();
    auto [it, created] = marquee_states.try_emplace(game_id);
    MarqueeState& state = it->second;
    if (created) state.last_update = now;

    // Time away from the row counts as well: a returning name picks up where it would be.
    const double dt = now - state.last_update;
    state.last_update = now;
    if (state.pause_time > 0) {
        state.pause_time -= dt;
        return state;
    }

    const double max_offset = text_width - container_width;
    const double amount = marquee_speed * dt;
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
