// The base of every view: renderer, shared font, texture manager and the drawing primitives that
// give all screens one look (title, text, cards, page line, download count, button guides).
#pragma once

#include <SDL.h>
#include <SDL_ttf.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/handles.h"
#include "catalog/records.h"
#include "ui/draw_cache.h"
#include "ui/drawn_picture.h"
#include "ui/theme.h"

class DrawCache;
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

// What a view's last frame showed, with its selection (key) and without it (bare), to tell a
// selection moving over an unchanged page from a new page.
class LastFrame {
  public:
    struct Change {
        bool moved;      // the frame shows something else than the last one
        bool same_page;  // apart from the selection, it shows what the last one did
    };
    // Takes this frame's keys in place of the last frame's and tells how they differ.
    Change next(const std::string& key, const std::string& bare = "") {
        const Change change{key != key_, bare == bare_};
        key_ = key;
        bare_ = bare;
        return change;
    }

  private:
    std::string key_;
    std::string bare_;
};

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
    // Without a cache every frame is drawn in full.
    void set_draw_cache(DrawCache* cache) { draw_cache_ = cache; }
    DrawCache* draw_cache() const { return draw_cache_; }
    // drawn: the one size the whole picture is copied at, when there is one (see TextureManager).
    SDL_Texture* get_texture(const std::optional<std::string>& path_or_url,
                             std::optional<DrawSize> drawn = std::nullopt);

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
    // Throws when the text cannot be measured; the calling view's handler logs it.
    void _render_active_download_count(int count);
    // The dim layer every overlay starts with; leaves alpha blending on for what follows. covered
    // is an area the caller fills opaquely next, before drawing anything else into it, which the
    // dim may therefore leave as it is.
    void _dim_screen(const SDL_Rect& covered = SDL_Rect{0, 0, 0, 0});
    // Where the dialog box goes: centred on the screen.
    static SDL_Rect _dialog_box_rect();
    // The dialog box with its shadow, face and border, and contents drawn over the face; returns
    // the box. The face is opaque, so with a stamp key (naming everything contents draws, all of
    // it inside the box) the face and contents come from one stamp of the draw cache.
    SDL_Rect _render_dialog_box(const std::function<void()>& contents,
                                const std::string& stamp_key = "");

    // The drawing steps every view goes through, so that the draw cache sees what lies where and
    // can take its shortcuts; without a cache they are the plain SDL calls.
    void _fill_rect(int x, int y, int width, int height);
    void _outline_rect(const SDL_Rect& rect);
    void _line(int x1, int y1, int x2, int y2);
    // The shadow of face offset by (dx, dy) in the draw colour, for a face about to be filled
    // opaquely: only what the face will leave showing is filled.
    void _fill_shadow(const SDL_Rect& face, int dx, int dy);
    void _copy(SDL_Texture* texture, const SDL_Rect* source, const SDL_Rect& target);
    // A rendered text: kept by the draw cache when there is one, else a texture owned by this.
    struct TextDraw {
        const DrawCache::Text* kept = nullptr;
        SDL_Texture* texture = nullptr;
        int width = 0;
        int height = 0;
        TexturePtr owned;
        explicit operator bool() const { return kept || texture; }
    };
    TextDraw _text(const std::string& text, SDL_Color color);
    // Copies the text, or the source part of it, unscaled onto target; drawn with the cache it
    // was made with.
    void _copy_text(const TextDraw& text, const SDL_Rect* source, const SDL_Rect& target);
    // The width of the text as blended rendering makes it; throws when it cannot be measured.
    int _text_width(const std::string& text, SDL_Color color);
    // Whether the text, drawn by render_text centred on center_x at y, lies wholly inside box.
    bool _centred_text_inside(const std::string& text, SDL_Color color, int center_x, int y,
                              const SDL_Rect& box);
    // What a card's stamp key gains when the card's name, drawn by render_text centred on
    // center_x at y, goes into the stamp: only a name lying on the card's opaque face can. Empty
    // when it stays out (no name, no cache, or it reaches off the face).
    std::string _name_on_face(const std::optional<std::string>& name, SDL_Color color, int center_x,
                              int y, const SDL_Rect& face);
    // Draws the area through a stamp of the draw cache when the area is still plain background,
    // else draws it plainly; draw must paint the same pixels every time for the same key. A
    // small, costly drawing (a row of scaled guides) may be kept over any ground, with a copy of
    // what lay under it: too large a one costs more in copies than drawing it again.
    // With a face (a card's: where everything but translucent fills lands), an area whose
    // ground is plain except off that face is copied from the stamp where it is plain and drawn
    // there only where it is not, clipped to those parts.
    enum class Ground { plain_only, any };
    void _stamped(const std::string& key, const SDL_Rect& area, const std::function<void()>& draw,
                  const std::string& slot = "", Ground ground = Ground::plain_only,
                  const SDL_Rect& face = SDL_Rect{0, 0, 0, 0});
    // The stamp copied in whatever lies there now; for a caller that knows the area holds nothing
    // the plain frame would keep. False when there is no cache or no stamp could be made.
    bool _stamped_over(const std::string& key, const SDL_Rect& area,
                       const std::function<void()>& draw, const std::string& slot = "");

    // For a view whose shortcut turned out not to hold after it had begun drawing: the frame
    // starts over from a cleared screen and the view draws it in full, without the cache.
    void _redraw_plainly(const std::function<void()>& draw);
    // Whether every area of the layer on screen that reaches into zone lies inside allowed (an
    // empty allowed: whether none reaches into zone).
    bool _layer_keeps(const SDL_Rect& zone, const SDL_Rect& allowed) const;

    TTF_Font* font() const { return font_; }
    TextureManager* texture_manager() const { return texture_manager_; }

  protected:
    struct NoFontTag {};
    // For views that open a font of their own instead of the default one.
    BaseView(SDL_Renderer* renderer, TTF_Font* font, NoFontTag);
    FontPtr _load_font();
    void _use_own_font(FontPtr font);

    SDL_Renderer* renderer_;
    TTF_Font* font_ = nullptr;
    TextureManager* texture_manager_ = nullptr;
    DrawCache* draw_cache_ = nullptr;

  private:
    FontPtr own_font_;  // only when the view opened its font itself
};

// Turns a failed SDL drawing call into an error for the enclosing handler.
void sdl_check(int result, const char* call);
void set_draw_color(SDL_Renderer* renderer, SDL_Color color, Uint8 alpha);
void fill_rect(SDL_Renderer* renderer, int x, int y, int width, int height);
