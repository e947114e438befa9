// The base of every view: renderer, shared font, texture manager and the drawing primitives that
// give all screens one look (title, text, cards, page line, download count, button guides).
#pragma once

#include <SDL.h>
#include <SDL_ttf.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/handles.h"
#include "base/picture_size.h"
#include "catalog/records.h"
#include "ui/drawn_picture.h"
#include "ui/text_cache.h"
#include "ui/theme.h"

class ScreenDamage;
class TextureManager;

// "left" and "right" rows of guide picture file names in the controls folder.
using ControlGroups = std::map<std::string, std::vector<std::string>>;

// A text rendered once; the caller draws it and lets it go.
struct TextTexture {
    TexturePtr texture;
    int width = 0;
    int height = 0;
};

// Where a guide picture lands inside its square.
struct RenderDimensions {
    int width = 0;
    int height = 0;
    int offset = 0;
};

// Cuts toward zero, the one rounding every layout size uses.
inline int cut(double value) {
    return static_cast<int>(value);
}

class BaseView {
  public:
    // Takes the given font, else opens the configured one at FONT_SIZE.
    explicit BaseView(SDL_Renderer* renderer, TTF_Font* font = nullptr);
    virtual ~BaseView() = default;
    BaseView(const BaseView&) = delete;
    BaseView& operator=(const BaseView&) = delete;

    void set_texture_manager(TextureManager* texture_manager) {
        texture_manager_ = texture_manager;
    }
    // Without a cache every text is rendered each time it is drawn.
    void set_text_cache(TextCache* cache) { text_cache_ = cache; }
    TextCache* text_cache() const { return text_cache_; }
    // Where the view marks what it draws that changes with time alone; none: nowhere.
    void set_screen_damage(ScreenDamage* damage) { screen_damage_ = damage; }
    // An overlay drawn on top of everything else: what it marks changes nothing under it.
    void set_on_top(bool on_top) { on_top_ = on_top; }
    // Whether an overlay dims the screen under it; not when what lies there is dimmed already.
    void set_dims_screen(bool dims) { dims_screen_ = dims; }
    // drawn: the one size the whole picture is copied at, when there is one (see TextureManager).
    SDL_Texture* get_texture(const std::optional<std::string>& path_or_url,
                             std::optional<DrawSize> drawn = std::nullopt);
    // The picture as kept for drawing at that one size, to draw with _copy_picture.
    KeptPicture get_picture(const std::optional<std::string>& path_or_url, DrawSize drawn);

    void render_title(const std::string& title);
    void render_card(int x, int y, int width, int height, bool selected = false);
    TextTexture create_text_texture(const std::string& text, SDL_Color color = Theme::TEXT_PRIMARY);
    // (x, y) is the top-left corner; with center the text is centred horizontally on x.
    void render_text(const std::string& text, int x, int y, SDL_Color color = Theme::TEXT_PRIMARY,
                     bool center = false);
    void _render_page_navigation(
        int current_page, int total_pages,
        const std::optional<std::string>& search_text_result = std::nullopt);
    static std::pair<int, int> _get_texture_dimensions(SDL_Texture* texture);
    static RenderDimensions _calculate_render_dimensions(int width, int height);
    void _render_control_image(const std::string& image_name, int x, int y);
    void render_control_guides(const ControlGroups& groups);
    // The part of the guides' row between the left and the right guides, where a page's own line
    // goes: what of that row a new page draws anew.
    static SDL_Rect _between_guides(const ControlGroups& groups);
    // Throws when the text cannot be measured; the calling view's handler logs it.
    void _render_active_download_count(int count);
    // The dim layer every overlay starts with, over the whole screen but what the overlay covers
    // with opaque pixels right after; leaves alpha blending on for what follows.
    void _dim_screen();
    // The part of the screen an overlay fills with opaque pixels right after dimming it, which the
    // dim may therefore leave; nothing for a view that covers nothing so.
    virtual std::optional<SDL_Rect> _covered_after_dim() const { return std::nullopt; }
    // Where the dialog box goes: centred on the screen.
    static SDL_Rect _dialog_box_rect();
    // The dialog box with its shadow, face and border, and contents drawn over the face; returns
    // the box.
    SDL_Rect _render_dialog_box(const std::function<void()>& contents);

    // The drawing steps every view goes through. A fill in a fully opaque colour is done without
    // blending: the same pixels, without the software renderer's per-pixel blending.
    void _fill_rect(int x, int y, int width, int height);
    // As SDL_RenderDrawRect draws it in the renderer's colour and blend mode.
    void _outline_rect(const SDL_Rect& rect);
    void _line(int x1, int y1, int x2, int y2);
    // The shadow of face offset by (dx, dy) in the draw colour, for a face about to be filled
    // opaquely: only what the face will leave showing is filled.
    void _fill_shadow(const SDL_Rect& face, int dx, int dy);
    void _copy(SDL_Texture* texture, const SDL_Rect* source, const SDL_Rect& target);
    // The text rendered blended in the colour, from the text cache when there is one; null
    // without a font or a texture manager, for an empty text, or when it cannot be rendered
    // (logged).
    TextRef _text(const std::string& text, SDL_Color color);
    // The same without asking for a texture manager; a texture that cannot be made throws.
    TextRef _rendered_text(const std::string& text, SDL_Color color);
    // Copies the text, or the source part of it, unscaled onto target.
    void _copy_text(const RenderedText& text, const SDL_Rect* source, const SDL_Rect& target);
    // Copies all of the picture onto target, the size it was kept for.
    void _copy_picture(const KeptPicture& picture, const SDL_Rect& target);
    // Pixels kept for a loop of our own, copied by SDL through a texture made for the one copy.
    void _copy_by_sdl(const SDL_Surface& pixels, const SDL_Rect* source, const SDL_Rect& target);
    // The width of the text as blended rendering makes it; throws when it cannot be measured.
    int _text_width(const std::string& text);

    TTF_Font* font() const { return font_; }
    TextureManager* texture_manager() const { return texture_manager_; }

    // What was just drawn in area changes by itself at `at` (the clock's milliseconds): a
    // scrolling name, a blinking cursor, stepping dots.
    void _changes_at(const SDL_Rect& area, std::uint32_t at);

  protected:
    struct NoFontTag {};
    // For views that open a font of their own instead of the default one.
    BaseView(SDL_Renderer* renderer, TTF_Font* font, NoFontTag);
    FontPtr _load_font();
    void _use_own_font(FontPtr font);

    SDL_Renderer* renderer_;
    TTF_Font* font_ = nullptr;
    TextureManager* texture_manager_ = nullptr;
    TextCache* text_cache_ = nullptr;
    // A guide's file by its name, joined once (joining paths on every frame costs more than
    // drawing the guide), with the size its header gives, read once, so that the guide is asked
    // for at the size it is drawn.
    struct ControlFile {
        std::string path;
        std::optional<PictureSize> size;
    };
    std::map<std::string, ControlFile, std::less<>> control_files_;
    ScreenDamage* screen_damage_ = nullptr;
    bool on_top_ = false;
    bool dims_screen_ = true;

  private:
    FontPtr own_font_;  // only when the view opened its font itself
};

// Turns a failed SDL drawing call into an error for the enclosing handler.
void sdl_check(int result, const char* call);
void set_draw_color(SDL_Renderer* renderer, SDL_Color color, Uint8 alpha);
