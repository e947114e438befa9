// Shared drawing primitives of every view.
#include "ui/base_view.h"

#include <stdexcept>
#include <utility>

#include "base/config.h"
#include "base/logger.h"
#include "ui/pixel_loops.h"
#include "ui/rect_math.h"
#include "ui/screen_damage.h"
#include "ui/texture_manager.h"

// Draws for the views through one SDL renderer, from single fills and copies up to cards, the
// dialog box and button guides. Fills, texts and pictures try a pixel loop first where one applies
// and hand the work to SDL when it declines. Draw colour and blend mode are state held by the
// renderer, so they must be set before a fill, and later drawing lies over earlier. sdl_check
// turns a failed result into an exception; render_text, render_card and the guides catch and log
// it, while the fills, copies and dialog box let it reach their caller.
void sdl_check(int result, const char* call) {
    if (result < 0) throw std::runtime_error(std::string(call) + ": " + SDL_GetError());
}

void set_draw_color(SDL_Renderer* renderer, SDL_Color color, Uint8 alpha) {
    sdl_check(SDL_SetRenderDrawColor(renderer, color.r, color.g, color.b, alpha),
              "SDL_SetRenderDrawColor");
}

// A given font is only borrowed and must stay open while the view uses it; a font opened here
// belongs to own_font_, and font_ merely points to it. If loading fails, font_ stays null and
// texts are skipped.
BaseView::BaseView(SDL_Renderer* renderer, TTF_Font* font) : renderer_(renderer), font_(font) {
    if (!font_) {
        own_font_ = _load_font();
        font_ = own_font_.get();
    }
}

// Leaves a null font null instead of opening the default one; a derived view then hands over its
// own through _use_own_font.
BaseView::BaseView(SDL_Renderer* renderer, TTF_Font* font, NoFontTag)
    : renderer_(renderer), font_(font) {}

void BaseView::_use_own_font(FontPtr font) {
    own_font_ = std::move(font);
    // font_ must be set again after the move, since the font it pointed to may have been the one
    // own_font_ just let go.
    font_ = own_font_.get();
}

// Null means either that no font path is configured, which is not logged, or that the file could
// not be opened, which is.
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

KeptPicture BaseView::get_picture(const std::optional<std::string>& path_or_url, DrawSize drawn) {
    return texture_manager_ ? texture_manager_->get_picture(path_or_url, drawn) : KeptPicture{};
}

void BaseView::render_title(const std::string& title) {
    render_text(title, Config::SCREEN_WIDTH / 2, cut(40 * Config::SCALE_FACTOR),
                Theme::TEXT_PRIMARY, true);
}

void BaseView::render_card(int x, int y, int width, int height, bool selected) {
    try {
        const double s = Config::SCALE_FACTOR;
        const int o = cut(4 * s);
        // Set here because the mode left by earlier drawing is unknown, and the shadow and glow
        // below bring their own alpha.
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
            // The glow is laid over the finished card, not just around it, so it has to come after
            // face and border. At scale 1 a 100x50 card at (10, 10) gets a 104x54 glow at (8, 8).
            _fill_rect(x - g, y - g, width + 2 * g, height + 2 * g);
        }
    } catch (const std::exception& e) {
        logger().error(std::string("Error rendering card: ") + e.what(), true);
    }
}

TextTexture BaseView::create_text_texture(const std::string& text, SDL_Color color) {
    try {
        if (!font_ || !texture_manager_ || text.empty()) return {};
        // The colour's own alpha is ignored: text is rendered at 255. The surface is needed only
        // until the texture is made and its size noted.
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
        // Failure gives the same empty result as an empty text, so a caller has to test the
        // texture before drawing it.
        return {};
    }
}

void BaseView::render_text(const std::string& text, int x, int y, SDL_Color color, bool center) {
    try {
        const TextRef made = _text(text, color);
        if (!made) return;
        // Integer halving: a text 101 wide centred on 640 starts at 590.
        if (center) x -= made->width / 2;
        _copy_text(*made, nullptr, SDL_Rect{x, y, made->width, made->height});
    } catch (const std::exception& e) {
        logger().error(std::string("Error rendering text: ") + e.what(), true);
    }
}

int BaseView::_text_width(const std::string& text) {
    // The cases in which no text is drawn measure 0, so layouts reserve no room for them.
    if (!font_ || text.empty()) return 0;
    if (text_cache_) return text_cache_->width(font_, text);
    int width = 0, height = 0;
    if (TTF_SizeUTF8(font_, text.c_str(), &width, &height) != 0) {
        throw std::runtime_error(std::string("TTF_SizeUTF8: ") + TTF_GetError());
    }
    return width;
}

void BaseView::_render_page_navigation(int current_page, int total_pages,
                                       const std::optional<std::string>& search_text_result) {
    const double s = Config::SCALE_FACTOR;
    const int x = Config::SCREEN_WIDTH / 2;
    // current_page counts from 0, so page 0 of 5 reads "Page 1 of 5".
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

// Fits a picture into a square of CONTROL_SIZE, keeping its proportions. With a size of 40, a
// 100x50 picture becomes 40x20 with offset 10, centred vertically; a 50x100 one becomes 20x40 with
// offset 0 and stays at the square's left edge.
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
        auto file = control_files_.find(image_name);
        if (file == control_files_.end()) {
            ControlFile control{(Config::IMAGES_CONTROLS_DIR / image_name).string(), {}};
            if (RWopsPtr header{SDL_RWFromFile(control.path.c_str(), "rbe")})
                control.size = read_picture_size(header.get());
            // An entry is stored even when the header could not be read. Its size is then empty,
            // so the file is not opened for its header again and later frames go straight to the
            // decoded picture.
            file = control_files_.emplace(image_name, std::move(control)).first;
        }
        const ControlFile& control = file->second;
        if (control.size && control.size->width > 0 && control.size->height > 0) {
            const RenderDimensions fit = _calculate_render_dimensions(
                static_cast<int>(control.size->width), static_cast<int>(control.size->height));
            // The fitted size is known before the picture is asked for, so the kept pixels can
            // match the target and be copied 1:1.
            _copy_picture(get_picture(control.path, DrawSize{fit.width, fit.height}),
                          SDL_Rect{x, y + fit.offset, fit.width, fit.height});
            return;
        }
        // No header to read: the decoded picture gives the drawn size.
        SDL_Texture* texture = get_texture(control.path);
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
        if (auto it = groups.find("left"); it != groups.end()) {
            const auto& images = it->second;
            for (std::size_t i = 0; i < images.size(); ++i)
                _render_control_image(images[i], left + spacing * static_cast<int>(i), bottom);
        }
        if (auto it = groups.find("right"); it != groups.end()) {
            const auto& images = it->second;
            const std::size_t count = images.size();
            // The right row is placed from its last name inwards, so the names still read left to
            // right on screen. x is a picture's left edge, hence the extra size: with right 1260,
            // spacing 50 and size 40, the last of two guides lands at 1220 and the first at 1170.
            for (std::size_t j = 0; j < count; ++j)
                _render_control_image(images[count - 1 - j],
                                      right - spacing * static_cast<int>(j) - size, bottom);
        }
    } catch (const std::exception& e) {
        logger().error(std::string("Error rendering control guides: ") + e.what(), true);
    }
}

SDL_Rect BaseView::_between_guides(const ControlGroups& groups) {
    const int top = Config::SCREEN_HEIGHT - Config::CONTROL_BOTTOM_MARGIN;
    auto count = [&](const char* side) {
        const auto it = groups.find(side);
        return it == groups.end() ? 0 : static_cast<int>(it->second.size());
    };
    // A row of n guides reaches n - 1 steps and one guide in from its margin.
    auto reach = [](int n) {
        // Zero needs its own case, as the formula would still give a distance for an empty row.
        // With margin 20, spacing 50 and size 40, two guides reach 20 + 50 + 40 = 110.
        return n == 0 ? 0
                      : Config::CONTROL_MARGIN + (n - 1) * Config::CONTROL_SPACING +
                            Config::CONTROL_SIZE;
    };
    const int left = reach(count("left"));
    const int right = Config::SCREEN_WIDTH - reach(count("right"));
    // When the two rows meet or overlap the width is held at 0 instead of going negative.
    return {left, top, std::max(0, right - left), Config::SCREEN_HEIGHT - top};
}

void BaseView::_render_active_download_count(int count) {
    if (!font_) return;  // nothing could be drawn; the rest of the view still can be
    const std::string text = "Active Downloads: " + std::to_string(count);
    // render_text takes the left edge, so the width is measured first to make the text end one
    // margin from the right: on a 1280 wide screen, a text of 200 with margin 20 starts at 1060.
    const int width = _text_width(text);
    const int margin = cut(20 * Config::SCALE_FACTOR);
    render_text(text, Config::SCREEN_WIDTH - width - margin, margin, Theme::TEXT_HIGHLIGHT);
}

void BaseView::_dim_screen() {
    sdl_check(SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND),
              "SDL_SetRenderDrawBlendMode");
    // Comes after the blend mode is set, because an overlay that skips the dim still draws its
    // shadow and other translucent parts with blending.
    if (!dims_screen_) return;
    set_draw_color(renderer_, Theme::OVERLAY_COLOR, Theme::OVERLAY_COLOR.a);
    const int width = Config::SCREEN_WIDTH, height = Config::SCREEN_HEIGHT;
    const std::optional<SDL_Rect> covered = _covered_after_dim();
    if (!covered) {
        _fill_rect(0, 0, width, height);
        return;
    }
    // Above, below, left and right of what the overlay covers next.
    const SDL_Rect& c = *covered;
    // The strips do not overlap, so no pixel is darkened twice. For a box of 640x360 at (320, 180)
    // on 1280x720, the top and bottom strips are 1280x180 and the sides 320x360.
    _fill_rect(0, 0, width, c.y);
    _fill_rect(0, c.y + c.h, width, height - (c.y + c.h));
    _fill_rect(0, c.y, c.x, c.h);
    _fill_rect(c.x + c.w, c.y, width - (c.x + c.w), c.h);
}

SDL_Rect BaseView::_dialog_box_rect() {
    return {(Config::SCREEN_WIDTH - Config::DIALOG_WIDTH) / 2,
            (Config::SCREEN_HEIGHT - Config::DIALOG_HEIGHT) / 2, Config::DIALOG_WIDTH,
            Config::DIALOG_HEIGHT};
}

// Sets no blend mode itself and relies on _dim_screen having run for the translucent shadow.
// contents runs last, so it lies over the face and border, and an exception from it goes on to the
// caller.
SDL_Rect BaseView::_render_dialog_box(const std::function<void()>& contents) {
    const SDL_Rect box = _dialog_box_rect();
    const int shadow = cut(4 * Config::SCALE_FACTOR);
    set_draw_color(renderer_, Theme::DIALOG_SHADOW, Theme::DIALOG_SHADOW.a);
    _fill_shadow(box, shadow, shadow);
    set_draw_color(renderer_, Theme::DIALOG_BG, 255);
    _fill_rect(box.x, box.y, box.w, box.h);
    set_draw_color(renderer_, Theme::DIALOG_BORDER, 255);
    _outline_rect(box);
    contents();
    return box;
}

// Reads colour and mode back from the renderer and picks one of three ways: translucent blending
// tries the pixel loop, opaque blending becomes a plain overwrite, and everything else goes to SDL
// unchanged.
void BaseView::_fill_rect(int x, int y, int width, int height) {
    const SDL_Rect rect{x, y, width, height};
    Uint8 r = 0, g = 0, b = 0, a = 0;
    SDL_BlendMode blend = SDL_BLENDMODE_NONE;
    sdl_check(SDL_GetRenderDrawColor(renderer_, &r, &g, &b, &a), "SDL_GetRenderDrawColor");
    sdl_check(SDL_GetRenderDrawBlendMode(renderer_, &blend), "SDL_GetRenderDrawBlendMode");
    // A false result from blend_fill_fast means it did not draw, so the fill goes on to SDL below.
    if (blend == SDL_BLENDMODE_BLEND && a != 255 &&
        blend_fill_fast(renderer_, rect, SDL_Color{r, g, b, a}))
        return;
    if (blend != SDL_BLENDMODE_BLEND || a != 255) {
        sdl_check(SDL_RenderFillRect(renderer_, &rect), "SDL_RenderFillRect");
        return;
    }
    // Blending at full alpha leaves exactly the colour, by the software renderer's per-pixel path.
    sdl_check(SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_NONE),
              "SDL_SetRenderDrawBlendMode");
    // The result is kept and checked only after the blend mode is back. Throwing here at once
    // would leave blending off, and later translucent fills would overwrite what lies under them.
    const int result = SDL_RenderFillRect(renderer_, &rect);
    sdl_check(SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND),
              "SDL_SetRenderDrawBlendMode");
    sdl_check(result, "SDL_RenderFillRect");
}

void BaseView::_outline_rect(const SDL_Rect& rect) {
    // With a side of less than 2, opposite edges would fall on the same pixels and be blended
    // twice, so SDL draws these.
    if (rect.w < 2 || rect.h < 2) {
        sdl_check(SDL_RenderDrawRect(renderer_, &rect), "SDL_RenderDrawRect");
        return;
    }
    // The pixels SDL's rectangle outline touches, each once, filled as four sides: its blended
    // points and blended fills mix a pixel alike, and fills take the fast ways.
    const int right = rect.x + rect.w - 1, bottom = rect.y + rect.h - 1;
    _fill_rect(rect.x, rect.y, rect.w, 1);
    _fill_rect(rect.x, bottom, rect.w, 1);
    // The columns leave the corners to the two rows. A 10x6 outline fills 10 + 10 + 4 + 4 = 28
    // pixels, none of them twice.
    _fill_rect(rect.x, rect.y + 1, 1, rect.h - 2);
    _fill_rect(right, rect.y + 1, 1, rect.h - 2);
}

void BaseView::_fill_shadow(const SDL_Rect& face, int dx, int dy) {
    SDL_Rect parts[4];
    // What remains of the shifted rectangle once the face is taken out, in at most four parts. A
    // 100x50 face shifted by (4, 4) leaves an L of 5000 - 96 * 46 = 584 pixels to fill.
    const int count =
        subtract_rect(SDL_Rect{face.x + dx, face.y + dy, face.w, face.h}, face, parts);
    for (int i = 0; i < count; ++i) _fill_rect(parts[i].x, parts[i].y, parts[i].w, parts[i].h);
}

void BaseView::_line(int x1, int y1, int x2, int y2) {
    sdl_check(SDL_RenderDrawLine(renderer_, x1, y1, x2, y2), "SDL_RenderDrawLine");
}

void BaseView::_copy(SDL_Texture* texture, const SDL_Rect* source, const SDL_Rect& target) {
    if (screen_damage_ && texture) {
        int width = 0, height = 0;
        if (source) {
            width = source->w;
            height = source->h;
        } else {
            // Not checked: if the query fails the size stays 0x0, and the copy simply counts as
            // scaled for a target that is not empty.
            SDL_QueryTexture(texture, nullptr, nullptr, &width, &height);
        }
        // Only a copy that changes size is reported. The comparison uses the source part when
        // there is one, so cutting a piece out of a texture at 1:1 does not count as scaling.
        if (width != target.w || height != target.h) screen_damage_->keep_whole(target);
    }
    sdl_check(SDL_RenderCopy(renderer_, texture, source, &target), "SDL_RenderCopy");
}

void BaseView::_copy_text(const RenderedText& text, const SDL_Rect* source,
                          const SDL_Rect& target) {
    // A text comes either as a texture, which SDL copies, or as pixels for the blending loop.
    if (!text.pixels) {
        _copy(text.texture.get(), source, target);
        return;
    }
    const SDL_Rect part = source ? *source : SDL_Rect{0, 0, text.width, text.height};
    if (part.w == target.w && part.h == target.h &&
        blend_copy_fast(renderer_, *text.pixels, part, SDL_Point{target.x, target.y}))
        return;
    // Where the loop cannot draw (scaled, or the renderer drawing elsewhere now), SDL does.
    _copy_by_sdl(*text.pixels, source, target);
}

void BaseView::_copy_by_sdl(const SDL_Surface& pixels, const SDL_Rect* source,
                            const SDL_Rect& target) {
    // The cast is there because SDL's parameter is not const. The texture goes away on return, so
    // a text or picture that keeps taking this way costs a new texture at each draw.
    TexturePtr texture(SDL_CreateTextureFromSurface(renderer_, const_cast<SDL_Surface*>(&pixels)));
    if (!texture)
        throw std::runtime_error(std::string("SDL_CreateTextureFromSurface: ") + SDL_GetError());
    _copy(texture.get(), source, target);
}

void BaseView::_copy_picture(const KeptPicture& picture, const SDL_Rect& target) {
    if (picture.texture) {
        _copy(picture.texture, nullptr, target);
        return;
    }
    // With neither texture nor pixels there is nothing to draw, and this is not an error.
    if (!picture.pixels) return;
    const SDL_Surface& pixels = *picture.pixels;
    // The loop copies without scaling, so the kept size has to equal the target exactly.
    if (pixels.w == target.w && pixels.h == target.h &&
        blend_picture_fast(renderer_, pixels, SDL_Point{target.x, target.y}))
        return;
    // Where the loop cannot draw (the renderer drawing elsewhere now), SDL copies the kept pixels;
    // its 1:1 blending rounds a little differently.
    _copy_by_sdl(pixels, nullptr, target);
}

TextRef BaseView::_rendered_text(const std::string& text, SDL_Color color) {
    if (!font_ || text.empty()) return nullptr;
    // With a cache the rendering is looked up by font, text and colour; without one it is made
    // anew here. Exceptions pass through, and _text is the variant that logs them and returns
    // null.
    return text_cache_ ? text_cache_->text(renderer_, font_, text, color)
                       : render_text_texture(renderer_, font_, text, color);
}

TextRef BaseView::_text(const std::string& text, SDL_Color color) {
    if (!texture_manager_) return nullptr;
    try {
        return _rendered_text(text, color);
    } catch (const std::exception& e) {
        logger().error(std::string("Error creating text texture: ") + e.what(), true);
        return nullptr;
    }
}

void BaseView::_changes_at(const SDL_Rect& area, std::uint32_t at) {
    // Without a ScreenDamage the mark is dropped, so views can call this unconditionally. on_top_
    // goes along to tell an overlay's marks from those of the view beneath.
    if (screen_damage_) screen_damage_->invalidate_at(area, at, on_top_);
}
