// Shared drawing primitives of every view.
#include "ui/base_view.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "base/config.h"
#include "base/logger.h"
#include "ui/draw_cache.h"
#include "ui/rect_math.h"
#include "ui/texture_manager.h"

void sdl_check(int result, const char* call) {
    if (result < 0) throw std::runtime_error(std::string(call) + ": " + SDL_GetError());
}

void set_draw_color(SDL_Renderer* renderer, SDL_Color color, Uint8 alpha) {
    sdl_check(SDL_SetRenderDrawColor(renderer, color.r, color.g, color.b, alpha),
              "SDL_SetRenderDrawColor");
}

void fill_rect(SDL_Renderer* renderer, int x, int y, int width, int height) {
    SDL_Rect rect{x, y, width, height};
    sdl_check(SDL_RenderFillRect(renderer, &rect), "SDL_RenderFillRect");
}

namespace {

// The view's cache taken away while the view draws plainly, and put back however that ends.
class Detached {
  public:
    explicit Detached(DrawCache*& view_cache)
        : view_cache_(view_cache), cache_(std::exchange(view_cache, nullptr)) {}
    Detached(const Detached&) = delete;
    Detached& operator=(const Detached&) = delete;
    ~Detached() { view_cache_ = cache_; }
    DrawCache* cache() const { return cache_; }

  private:
    DrawCache*& view_cache_;
    DrawCache* cache_;
};

// Inside the stamp the view draws plainly, and nothing of it counts for this frame.
bool stamp_detached(DrawCache*& view_cache, const std::string& key, const SDL_Rect& area,
                    const std::function<void()>& draw, const std::string& slot) {
    const Detached detached(view_cache);
    return detached.cache()->stamp(key, area, draw, slot);
}

bool stamp_over_layer_detached(DrawCache*& view_cache, const std::string& key, const SDL_Rect& area,
                               const std::function<void()>& draw) {
    const Detached detached(view_cache);
    return detached.cache()->stamp_over_layer(key, area, draw);
}

bool stamp_over_screen_detached(DrawCache*& view_cache, const std::string& key,
                                const SDL_Rect& area, const std::function<void()>& draw) {
    const Detached detached(view_cache);
    return detached.cache()->stamp_over_screen(key, area, draw);
}

bool stamp_plain_parts_detached(DrawCache*& view_cache, const std::string& key,
                                const SDL_Rect& area, const SDL_Rect& keep_plain,
                                const std::function<void()>& draw, const std::string& slot,
                                std::vector<SDL_Rect>& rest) {
    const Detached detached(view_cache);
    return detached.cache()->stamp_plain_parts(key, area, keep_plain, draw, slot, rest);
}

// The renderer draws only inside the rectangle while this lives.
class ClipTo {
  public:
    ClipTo(SDL_Renderer* renderer, const SDL_Rect& clip) : renderer_(renderer) {
        sdl_check(SDL_RenderSetClipRect(renderer_, &clip), "SDL_RenderSetClipRect");
    }
    ~ClipTo() { SDL_RenderSetClipRect(renderer_, nullptr); }
    ClipTo(const ClipTo&) = delete;
    ClipTo& operator=(const ClipTo&) = delete;

  private:
    SDL_Renderer* renderer_;
};

}  // namespace

BaseView::BaseView(SDL_Renderer* renderer, TTF_Font* font) : renderer_(renderer), font_(font) {
    if (!font_) {
        own_font_ = _load_font();
        font_ = own_font_.get();
    }
}

BaseView::BaseView(SDL_Renderer* renderer, TTF_Font* font, NoFontTag)
    : renderer_(renderer), font_(font) {}

void BaseView::_use_own_font(FontPtr font) {
    own_font_ = std::move(font);
    font_ = own_font_.get();
}

FontPtr BaseView::_load_font() {
    auto path = Config::get_font_path();
    if (!path) return nullptr;
    FontPtr font(TTF_OpenFont(path->string().c_str(), Config::FONT_SIZE));
    if (!font) {
        logger().error(std::string("Failed to load font: ") + TTF_GetError());
        return nullptr;
    }
    logger().info("Font loaded successfully: " + path->string());
    return font;
}

SDL_Texture* BaseView::get_texture(const std::optional<std::string>& path_or_url,
                                   std::optional<DrawSize> drawn) {
    return texture_manager_ ? texture_manager_->get_texture(path_or_url, drawn) : nullptr;
}

void BaseView::render_title(const std::string& title) {
    render_text(title, Config::SCREEN_WIDTH / 2, cut(40 * Config::SCALE_FACTOR),
                Theme::TEXT_PRIMARY, true);
}

void BaseView::render_card(int x, int y, int width, int height, bool selected) {
    try {
        const double s = Config::SCALE_FACTOR;
        const int o = cut(4 * s);
        sdl_check(SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND),
                  "SDL_SetRenderDrawBlendMode");
        set_draw_color(renderer_, Theme::SHADOW_COLOR, Theme::SHADOW_COLOR.a);
        _fill_shadow(SDL_Rect{x, y, width, height}, o, o);

        set_draw_color(renderer_, selected ? Theme::CARD_SELECTED : Theme::CARD_BG, 255);
        _fill_rect(x, y, width, height);
        set_draw_color(renderer_, Theme::CARD_BORDER, 255);
        _outline_rect(SDL_Rect{x, y, width, height});

        if (selected) {
            const int g = cut(2 * s);  // still alpha-blended since the shadow
            set_draw_color(renderer_, Theme::GLOW_COLOR, Theme::GLOW_COLOR.a);
            _fill_rect(x - g, y - g, width + 2 * g, height + 2 * g);
        }
    } catch (const std::exception& e) {
        logger().error(std::string("Error rendering card: ") + e.what(), true);
    }
}

TextTexture BaseView::create_text_texture(const std::string& text, SDL_Color color) {
    try {
        if (!font_ || !texture_manager_ || text.empty()) return {};
        SurfacePtr surface(
            TTF_RenderUTF8_Blended(font_, text.c_str(), SDL_Color{color.r, color.g, color.b, 255}));
        if (!surface) return {};
        TextTexture result;
        result.texture.reset(SDL_CreateTextureFromSurface(renderer_, surface.get()));
        if (!result.texture)
            throw std::runtime_error(std::string("SDL_CreateTextureFromSurface: ") +
                                     SDL_GetError());
        result.width = surface->w;
        result.height = surface->h;
        return result;
    } catch (const std::exception& e) {
        logger().error(std::string("Error creating text texture: ") + e.what(), true);
        return {};
    }
}

void BaseView::render_text(const std::string& text, int x, int y, SDL_Color color, bool center) {
    try {
        TextDraw made = _text(text, color);
        if (!made) return;
        if (center) x -= made.width / 2;
        const SDL_Rect area{x, y, made.width, made.height};
        // A text that stays put over a kept layer (a download's status) is copied in opaquely.
        if (draw_cache_ && draw_cache_->uses(DrawCache::STAMPS) && !draw_cache_->hidden(area) &&
            !draw_cache_->plain_under(area)) {
            DrawCache* cache = draw_cache_;
            const std::string key = "text|" + DrawCache::text_key(font_, text, color);
            if (stamp_over_layer_detached(draw_cache_, key, area, [&] {
                    SDL_Texture* texture =
                        made.kept ? cache->text_texture(*made.kept) : made.texture;
                    if (!texture) throw std::runtime_error("text no longer kept");
                    sdl_check(SDL_RenderCopy(renderer_, texture, nullptr, &area), "SDL_RenderCopy");
                }))
                return;
        }
        _copy_text(made, nullptr, area);
    } catch (const std::exception& e) {
        logger().error(std::string("Error rendering text: ") + e.what(), true);
    }
}

int BaseView::_text_width(const std::string& text, SDL_Color color) {
    if (!font_ || text.empty()) return 0;
    if (draw_cache_ && draw_cache_->uses(DrawCache::TEXTS)) {
        // The text is drawn in this colour right after: it is rendered once and kept.
        const TextDraw drawn = _text(text, color);
        if (drawn) return drawn.width;
    }
    int width = 0, height = 0;
    if (TTF_SizeUTF8(font_, text.c_str(), &width, &height) != 0) {
        throw std::runtime_error(std::string("TTF_SizeUTF8: ") + TTF_GetError());
    }
    return width;
}

bool BaseView::_centred_text_inside(const std::string& text, SDL_Color color, int center_x, int y,
                                    const SDL_Rect& box) {
    const TextDraw made = _text(text, color);
    if (!made) return false;
    return rect_contains(box, SDL_Rect{center_x - made.width / 2, y, made.width, made.height});
}

std::string BaseView::_name_on_face(const std::optional<std::string>& name, SDL_Color color,
                                    int center_x, int y, const SDL_Rect& face) {
    if (!name || !draw_cache_ || !_centred_text_inside(*name, color, center_x, y, face)) return "";
    return "|" + DrawCache::text_key(font_, *name, color);
}

void BaseView::_render_page_navigation(int current_page, int total_pages,
                                       const std::optional<std::string>& search_text_result) {
    const double s = Config::SCALE_FACTOR;
    const int x = Config::SCREEN_WIDTH / 2;
    render_text("Page " + std::to_string(current_page + 1) + " of " + std::to_string(total_pages),
                x, Config::SCREEN_HEIGHT - cut(40 * s), Theme::TEXT_SECONDARY, true);
    if (search_text_result && !search_text_result->empty()) {
        render_text(*search_text_result, x, Config::SCREEN_HEIGHT - cut(70 * s), Theme::TEXT_ACCENT,
                    true);
    }
}

std::pair<int, int> BaseView::_get_texture_dimensions(SDL_Texture* texture) {
    int width = 0, height = 0;
    sdl_check(SDL_QueryTexture(texture, nullptr, nullptr, &width, &height), "SDL_QueryTexture");
    return {width, height};
}

RenderDimensions BaseView::_calculate_render_dimensions(int width, int height) {
    const int size = Config::CONTROL_SIZE;
    const double ratio = static_cast<double>(width) / height;
    if (ratio > 1) {
        int drawn_height = cut(size / ratio);
        return {size, drawn_height, (size - drawn_height) / 2};
    }
    return {cut(size * ratio), size, 0};
}

void BaseView::_render_control_image(const std::string& image_name, int x, int y) {
    try {
        SDL_Texture* texture = get_texture((Config::IMAGES_CONTROLS_DIR / image_name).string());
        if (!texture) return;
        auto [width, height] = _get_texture_dimensions(texture);
        RenderDimensions fit = _calculate_render_dimensions(width, height);
        _copy(texture, nullptr, SDL_Rect{x, y + fit.offset, fit.width, fit.height});
    } catch (const std::exception& e) {
        logger().error(std::string("Error rendering control image: ") + e.what(), true);
    }
}

void BaseView::render_control_guides(const ControlGroups& groups) {
    try {
        const int bottom = Config::SCREEN_HEIGHT - Config::CONTROL_BOTTOM_MARGIN;
        const int left = Config::CONTROL_MARGIN;
        const int right = Config::SCREEN_WIDTH - Config::CONTROL_MARGIN;
        const int size = Config::CONTROL_SIZE;
        const int spacing = Config::CONTROL_SPACING;
        auto key_of = [](const std::vector<std::string>& images) {
            std::string key = "guides";
            for (const auto& image : images) key += "|" + image;
            return key;
        };
        if (auto it = groups.find("left"); it != groups.end() && !it->second.empty()) {
            const auto& images = it->second;
            const int count = static_cast<int>(images.size());
            _stamped(
                key_of(images), SDL_Rect{left, bottom, spacing * (count - 1) + size, size},
                [&] {
                    for (int i = 0; i < count; ++i)
                        _render_control_image(images[static_cast<std::size_t>(i)],
                                              left + spacing * i, bottom);
                },
                "", Ground::any);
        }
        if (auto it = groups.find("right"); it != groups.end() && !it->second.empty()) {
            const auto& images = it->second;
            const int count = static_cast<int>(images.size());
            const int first = right - spacing * (count - 1) - size;
            _stamped(
                key_of(images), SDL_Rect{first, bottom, right - first, size},
                [&] {
                    for (int j = 0; j < count; ++j)
                        _render_control_image(images[static_cast<std::size_t>(count - 1 - j)],
                                              right - spacing * j - size, bottom);
                },
                "", Ground::any);
        }
    } catch (const std::exception& e) {
        logger().error(std::string("Error rendering control guides: ") + e.what(), true);
    }
}

void BaseView::_render_active_download_count(int count) {
    if (!font_) return;  // nothing could be drawn; the rest of the view still can be
    const std::string text = "Active Downloads: " + std::to_string(count);
    const int width = _text_width(text, Theme::TEXT_HIGHLIGHT);
    const int margin = cut(20 * Config::SCALE_FACTOR);
    render_text(text, Config::SCREEN_WIDTH - width - margin, margin, Theme::TEXT_HIGHLIGHT);
}

void BaseView::_dim_screen(const SDL_Rect& covered) {
    sdl_check(SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND),
              "SDL_SetRenderDrawBlendMode");
    set_draw_color(renderer_, Theme::OVERLAY_COLOR, Theme::OVERLAY_COLOR.a);
    const SDL_Rect screen{0, 0, Config::SCREEN_WIDTH, Config::SCREEN_HEIGHT};
    if (draw_cache_ && draw_cache_->dim_ground(screen, Theme::OVERLAY_COLOR, covered)) return;
    SDL_Rect parts[4];
    const int count = subtract_rect(screen, covered, parts);
    for (int i = 0; i < count; ++i) _fill_rect(parts[i].x, parts[i].y, parts[i].w, parts[i].h);
}

SDL_Rect BaseView::_dialog_box_rect() {
    return {(Config::SCREEN_WIDTH - Config::DIALOG_WIDTH) / 2,
            (Config::SCREEN_HEIGHT - Config::DIALOG_HEIGHT) / 2, Config::DIALOG_WIDTH,
            Config::DIALOG_HEIGHT};
}

SDL_Rect BaseView::_render_dialog_box(const std::function<void()>& contents,
                                      const std::string& stamp_key) {
    const SDL_Rect box = _dialog_box_rect();
    const int shadow = cut(4 * Config::SCALE_FACTOR);
    set_draw_color(renderer_, Theme::DIALOG_SHADOW, Theme::DIALOG_SHADOW.a);
    _fill_shadow(box, shadow, shadow);
    auto face = [&] {
        set_draw_color(renderer_, Theme::DIALOG_BG, 255);
        _fill_rect(box.x, box.y, box.w, box.h);
        set_draw_color(renderer_, Theme::DIALOG_BORDER, 255);
        _outline_rect(box);
        contents();
    };
    if (stamp_key.empty() || !_stamped_over("dialog box|" + stamp_key, box, face, "dialog box"))
        face();
    return box;
}

void BaseView::_fill_rect(int x, int y, int width, int height) {
    const SDL_Rect rect{x, y, width, height};
    // What the software renderer fills: at least one pixel each way.
    const SDL_Rect filled{x, y, std::max(width, 1), std::max(height, 1)};
    if (draw_cache_ && draw_cache_->hidden(filled)) return;
    if (draw_cache_) {
        Uint8 r = 0, g = 0, b = 0, a = 0;
        SDL_BlendMode blend = SDL_BLENDMODE_NONE;
        sdl_check(SDL_GetRenderDrawColor(renderer_, &r, &g, &b, &a), "SDL_GetRenderDrawColor");
        sdl_check(SDL_GetRenderDrawBlendMode(renderer_, &blend), "SDL_GetRenderDrawBlendMode");
        const bool blended = blend == SDL_BLENDMODE_BLEND;
        if (blended && a < 255 && draw_cache_->blend_fill(filled, SDL_Color{r, g, b, a})) return;
        // Either way every pixel of the rectangle ends up the draw colour.
        const bool opaque = blend == SDL_BLENDMODE_NONE || (blended && a == 255);
        const bool unblended = blended && a == 255 && draw_cache_->uses(DrawCache::OPAQUE_FILLS);
        // Filled without blending, every pixel gets the same value, the unused byte included.
        if (blend == SDL_BLENDMODE_NONE || unblended) {
            if (draw_cache_->solid_fill(filled, SDL_Color{r, g, b, a})) return;
            draw_cache_->note_solid_fill(filled);
        } else {
            draw_cache_->note_drawn(filled, opaque);
        }
        if (unblended) {
            // Blending at full alpha leaves exactly the colour, by the slow per-pixel path.
            sdl_check(SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_NONE),
                      "SDL_SetRenderDrawBlendMode");
            const int result = SDL_RenderFillRect(renderer_, &rect);
            sdl_check(SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND),
                      "SDL_SetRenderDrawBlendMode");
            sdl_check(result, "SDL_RenderFillRect");
            return;
        }
    }
    sdl_check(SDL_RenderFillRect(renderer_, &rect), "SDL_RenderFillRect");
}

void BaseView::_outline_rect(const SDL_Rect& rect) {
    if (draw_cache_ && draw_cache_->hidden(rect)) return;
    if (draw_cache_ && draw_cache_->uses(DrawCache::OPAQUE_FILLS) && rect.w >= 2 && rect.h >= 2) {
        Uint8 r = 0, g = 0, b = 0, a = 0;
        SDL_BlendMode blend = SDL_BLENDMODE_NONE;
        sdl_check(SDL_GetRenderDrawColor(renderer_, &r, &g, &b, &a), "SDL_GetRenderDrawColor");
        sdl_check(SDL_GetRenderDrawBlendMode(renderer_, &blend), "SDL_GetRenderDrawBlendMode");
        if (blend == SDL_BLENDMODE_NONE || (blend == SDL_BLENDMODE_BLEND && a == 255)) {
            // An opaque outline is its four edges filled: the same pixels, without the renderer's
            // pixel-by-pixel line drawing.
            _fill_rect(rect.x, rect.y, rect.w, 1);
            _fill_rect(rect.x, rect.y + rect.h - 1, rect.w, 1);
            if (rect.h > 2) {
                _fill_rect(rect.x, rect.y + 1, 1, rect.h - 2);
                _fill_rect(rect.x + rect.w - 1, rect.y + 1, 1, rect.h - 2);
            }
            return;
        }
    }
    if (draw_cache_) draw_cache_->note_drawn(rect);
    sdl_check(SDL_RenderDrawRect(renderer_, &rect), "SDL_RenderDrawRect");
}

void BaseView::_fill_shadow(const SDL_Rect& face, int dx, int dy) {
    SDL_Rect parts[4];
    const int count =
        subtract_rect(SDL_Rect{face.x + dx, face.y + dy, face.w, face.h}, face, parts);
    for (int i = 0; i < count; ++i) _fill_rect(parts[i].x, parts[i].y, parts[i].w, parts[i].h);
}

void BaseView::_line(int x1, int y1, int x2, int y2) {
    const SDL_Rect box{std::min(x1, x2), std::min(y1, y2), std::abs(x2 - x1) + 1,
                       std::abs(y2 - y1) + 1};
    if (draw_cache_ && draw_cache_->hidden(box)) return;
    if (draw_cache_) draw_cache_->note_drawn(box);
    sdl_check(SDL_RenderDrawLine(renderer_, x1, y1, x2, y2), "SDL_RenderDrawLine");
}

void BaseView::_copy(SDL_Texture* texture, const SDL_Rect* source, const SDL_Rect& target) {
    if (draw_cache_ && draw_cache_->hidden(target)) return;
    if (draw_cache_) draw_cache_->note_drawn(target);
    sdl_check(SDL_RenderCopy(renderer_, texture, source, &target), "SDL_RenderCopy");
}

void BaseView::_copy_text(const TextDraw& text, const SDL_Rect* source, const SDL_Rect& target) {
    if (!text.kept) {
        if (text.texture) _copy(text.texture, source, target);
        return;
    }
    if (!draw_cache_) throw std::logic_error("a kept text drawn without its cache");
    if (draw_cache_->hidden(target)) return;
    const bool on_solid_fill = draw_cache_->on_solid_fill(target);
    draw_cache_->note_drawn(target);
    if (!draw_cache_->draw_text(*text.kept, source, target, on_solid_fill))
        throw std::runtime_error(std::string("SDL_RenderCopy: ") + SDL_GetError());
}

BaseView::TextDraw BaseView::_text(const std::string& text, SDL_Color color) {
    TextDraw result;
    if (draw_cache_ && draw_cache_->uses(DrawCache::TEXTS)) {
        if (!font_ || !texture_manager_ || text.empty()) return result;
        try {
            if (const DrawCache::Text* kept = draw_cache_->text(font_, text, color)) {
                result.kept = kept;
                result.width = kept->width;
                result.height = kept->height;
            }
        } catch (const std::exception& e) {
            logger().error(std::string("Error creating text texture: ") + e.what(), true);
        }
        return result;
    }
    TextTexture made = create_text_texture(text, color);
    result.texture = made.texture.get();
    result.width = made.width;
    result.height = made.height;
    result.owned = std::move(made.texture);
    return result;
}

void BaseView::_stamped(const std::string& key, const SDL_Rect& area,
                        const std::function<void()>& draw, const std::string& slot, Ground ground,
                        const SDL_Rect& face) {
    if (draw_cache_ && draw_cache_->hidden(area)) return;
    if (draw_cache_ && draw_cache_->uses(DrawCache::STAMPS)) {
        if (draw_cache_->plain_under(area)
                ? stamp_detached(draw_cache_, key, area, draw, slot)
                : stamp_over_layer_detached(draw_cache_, key, area, draw) ||
                      (ground == Ground::any &&
                       stamp_over_screen_detached(draw_cache_, key, area, draw)))
            return;
        std::vector<SDL_Rect> rest;
        // Off the face only fills are drawn, which clipping leaves exact pixel for pixel.
        if (face.w > 0 && face.h > 0 && !SDL_RenderIsClipEnabled(renderer_) &&
            stamp_plain_parts_detached(draw_cache_, key, area, face, draw, slot, rest)) {
            for (const SDL_Rect& part : rest) {
                const ClipTo clip(renderer_, part);
                draw();
            }
            return;
        }
    }
    draw();
}

void BaseView::_redraw_plainly(const std::function<void()>& draw) {
    const SDL_Color ground = draw_cache_ ? draw_cache_->background() : Theme::BG_DARK;
    sdl_check(SDL_SetRenderDrawColor(renderer_, ground.r, ground.g, ground.b, ground.a),
              "SDL_SetRenderDrawColor");
    if (draw_cache_)
        draw_cache_->note_drawn(SDL_Rect{0, 0, Config::SCREEN_WIDTH, Config::SCREEN_HEIGHT}, true);
    sdl_check(SDL_RenderClear(renderer_), "SDL_RenderClear");
    sdl_check(SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND),
              "SDL_SetRenderDrawBlendMode");
    const Detached detached(draw_cache_);
    draw();
}

bool BaseView::_layer_keeps(const SDL_Rect& zone, const SDL_Rect& allowed) const {
    if (!draw_cache_) return false;
    for (const SDL_Rect& area : draw_cache_->layer_areas()) {
        if (!rects_overlap(area, zone)) continue;
        if (allowed.w <= 0 || allowed.h <= 0 || !rect_contains(allowed, area)) return false;
    }
    return true;
}

bool BaseView::_stamped_over(const std::string& key, const SDL_Rect& area,
                             const std::function<void()>& draw, const std::string& slot) {
    if (!draw_cache_ || !draw_cache_->uses(DrawCache::STAMPS)) return false;
    if (draw_cache_->hidden(area)) return true;
    return stamp_detached(draw_cache_, key, area, draw, slot);
}
