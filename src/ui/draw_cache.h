// What the views keep between frames so that drawing a screen again costs little: rendered texts
// and pre-drawn stamps (cards, picture frames, button guides). Each kept thing is the very result
// plain drawing would give, used only where the frame's record says the conditions for that hold;
// everything is bounded and dropped when the screen size changes.
#pragma once

#include <SDL.h>
#include <SDL_ttf.h>

#include <cstddef>
#include <functional>
#include <list>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/handles.h"
#include "ui/pixel_blend.h"

class DrawCache {
  public:
    // Each lever can be switched off on its own, so that the benchmark can weigh each.
    enum Lever : unsigned {
        OPAQUE_FILLS = 1,  // fully opaque fills copied in, not blended with alpha 255
        TEXTS = 2,         // text textures kept by (text, colour, font)
        STAMPS = 4,        // cards, picture frames and guides drawn once and copied in
        LAYERS = 8,        // a screen's unchanging part kept whole while it stays the same
        FAST_FILLS = 16,   // fills on the screen written straight into its pixels
        LAZY_GROUND =
            32,           // the clear, or a kept layer under the frame, filled in only where needed
        FAST_TEXTS = 64,  // texts on the screen blended straight into its pixels
        ALL_LEVERS = 127,
    };

    struct Text {
        SDL_Surface* surface = nullptr;  // the blended rendering, ARGB8888
        int width = 0;
        int height = 0;
        const std::string* key = nullptr;  // its entry's, for the cache to find it again
    };

    static constexpr std::size_t MAX_TEXT_BYTES = 4u << 20;
    static constexpr std::size_t MAX_STAMP_BYTES = 8u << 20;
    // Of those, what may be kept over the current layer.
    static constexpr std::size_t MAX_STAMP_OVER_LAYER_BYTES = 2u << 20;

    // format is the screen's pixel format: a stamp blends exactly as the screen only in it.
    DrawCache(SDL_Renderer* renderer, Uint32 format, unsigned levers = ALL_LEVERS);
    DrawCache(const DrawCache&) = delete;
    DrawCache& operator=(const DrawCache&) = delete;

    bool uses(Lever lever) const { return (levers_ & lever) != 0; }

    // The surface the renderer draws into while its target is the screen (software renderer), for
    // work done on its pixels directly; null when there is none.
    void set_screen(SDL_Surface* screen) { screen_ = screen; }

    // The frame's record of what lies on the screen. begin_frame clears the screen to background:
    // with LAZY_GROUND only where something is drawn or when the frame ends, so that a screen
    // covered by a kept layer is never cleared first. Every drawing on the screen during the frame
    // must be announced by note_drawn just before it (opaque when it sets every pixel of the area
    // whatever lay there). end_frame, before presenting, fills in what is still missing. Outside a
    // frame nothing counts as plain.
    void begin_frame(SDL_Color background);
    void end_frame();
    void note_drawn(const SDL_Rect& area, bool opaque = false);
    // The same for a fill that sets every pixel of the area to one and the same value.
    void note_solid_fill(const SDL_Rect& area);
    // Whether the area lies on one solid fill of this frame with nothing drawn over it since.
    bool on_solid_fill(const SDL_Rect& area) const;
    SDL_Color background() const { return background_; }
    // Whether the area still shows nothing but the background of this frame's clear.
    bool plain_under(const SDL_Rect& area) const;

    // An area something later in this frame will cover opaquely, with nothing in between that
    // looks at what lies there (an alert's box over the dialog's); until it is set back to empty,
    // drawings wholly inside it may be left out.
    void set_hidden(const SDL_Rect& area) { hidden_ = area; }
    bool hidden(const SDL_Rect& area) const;
    // Sets the area hidden for as long as it lives; nothing without a cache.
    class HiddenArea {
      public:
        HiddenArea(DrawCache* cache, const SDL_Rect& area) : cache_(cache) {
            if (cache_) cache_->set_hidden(area);
        }
        ~HiddenArea() {
            if (cache_) cache_->set_hidden(SDL_Rect{0, 0, 0, 0});
        }
        HiddenArea(const HiddenArea&) = delete;
        HiddenArea& operator=(const HiddenArea&) = delete;

      private:
        DrawCache* cache_;
    };

    // The text rendered blended in the colour, as plain drawing makes it; nothing when it cannot
    // be rendered. Valid until the next call.
    const Text* text(TTF_Font* font, const std::string& text, SDL_Color color);
    // What a text is kept under: the text, its colour and its font.
    static std::string text_key(TTF_Font* font, const std::string& text, SDL_Color color);
    // A kept text's texture, made the first time it is wanted (for drawing offscreen, or where
    // the screen's pixels cannot be blended directly); null when the text is no longer kept.
    SDL_Texture* text_texture(const Text& text);
    // Copies the text, or the source part of it, unscaled onto target, as SDL_RenderCopy of its
    // texture does: on the screen straight into its pixels where that gives the same bytes. A
    // text drawn a second time on a solid fill (on_solid_fill, asked before the caller announces
    // the area) is blended once over that fill's pixel value and copied in opaquely from then on.
    // The caller announces the area. False when the copy failed.
    bool draw_text(const Text& text, const SDL_Rect* source, const SDL_Rect& target,
                   bool on_solid_fill = false);

    // The area as draw leaves it when the area starts as plain background; draw runs once per key
    // and area size, on an offscreen copy laid out in screen coordinates. Copies it onto the
    // screen and notes it; false when no stamp could be made (the caller draws plainly). Under a
    // slot, for things seldom shown twice, only the last few stamps made are kept.
    bool stamp(const std::string& key, const SDL_Rect& area, const std::function<void()>& draw,
               const std::string& slot = "");

    // The stamp of key (as stamp makes it) copied onto the parts of the area where the screen
    // still shows plain background; the parts where something of this frame lies already are
    // left in rest, for the caller to draw there. False, with nothing copied, when nothing of the
    // area is plain, when a part that is not reaches into keep_plain, or when no stamp could be
    // made.
    bool stamp_plain_parts(const std::string& key, const SDL_Rect& area, const SDL_Rect& keep_plain,
                           const std::function<void()>& draw, const std::string& slot,
                           std::vector<SDL_Rect>& rest);

    // The area as draw leaves it over the kept layer, while the screen shows nothing but the
    // layer there this frame: drawn once per key and layer on a copy of the layer's pixels there,
    // copied in opaquely from then on. Made only for what was asked for at the same place in the
    // frame before too, so that what changes every frame is not stamped in vain. False when the
    // caller must draw itself.
    bool stamp_over_layer(const std::string& key, const SDL_Rect& area,
                          const std::function<void()>& draw);

    // The area as draw leaves it over what the screen shows there at this point of the frame:
    // what lay under it and the result are kept, and while the same pixels lie under it again the
    // result is copied in instead. For a drawing that stays inside area and whose result there
    // depends on nothing outside it. False when the caller must draw itself (nothing drawn).
    bool stamp_over_screen(const std::string& key, const SDL_Rect& area,
                           const std::function<void()>& draw);

    // The screen as draw leaves it from the frame's clear: copied from the screen layer while the
    // key stays what it was, drawn into a new layer once the key has held for two frames in a
    // row, drawn straight onto the screen otherwise (a selection moving every frame would make a
    // layer that is never used). Only while nothing has been drawn since the clear; false when
    // the caller must draw itself.
    bool layer(const std::string& key, const std::function<void()>& draw);
    // The areas drawn to make what the last successful layer() call of this frame put on the
    // screen, for a caller that draws over it and must know what lies where.
    const std::vector<SDL_Rect>& layer_areas() const { return ground_areas_; }

    // Dims the whole screen (area must be all of it) with the colour (blended) while what has not
    // been drawn on yet still waits to be filled in: what was drawn is dimmed where it lies, the
    // rest is filled in dimmed later. That rest is a kept layer (or a dimmed copy of one), whose
    // dimmed copy is kept while the layer stays, or the frame's background, dimmed as one colour
    // when the screen's pixels can be blended directly. False otherwise; the caller then dims
    // plainly. covered: an area the caller fills opaquely next, which is left as it is.
    bool dim_ground(const SDL_Rect& area, SDL_Color colour,
                    const SDL_Rect& covered = SDL_Rect{0, 0, 0, 0});

    // Blends the colour over the area straight into the screen's pixels, giving what the
    // renderer's blended fill gives; announces the area itself. False when the renderer is not
    // drawing onto a screen surface this can work on (the caller fills through the renderer).
    bool blend_fill(const SDL_Rect& area, SDL_Color colour);

    // Fills the area with the colour, unblended, straight into the screen's pixels, giving what
    // the renderer's unblended fill gives; announces the area itself (a solid fill). False when
    // the renderer is not drawing onto a screen surface this can work on.
    bool solid_fill(const SDL_Rect& area, SDL_Color colour);

    // Everything kept: the screen size changed or the renderer's textures are going away.
    void clear();

    std::size_t text_bytes() const { return text_bytes_; }
    std::size_t screen_stamp_bytes() const { return screen_stamp_bytes_; }
    std::size_t stamp_bytes() const { return stamp_bytes_; }
    bool has_layer() const { return layer_ != nullptr; }

  private:
    // What the part of the screen not yet drawn on this frame shows: the background colour, the
    // layer, or a dimmed copy of it.
    struct Ground {
        bool pending = false;            // some of the screen still has to be filled from it
        SDL_Texture* texture = nullptr;  // null: colour
        SDL_Color colour{0, 0, 0, 255};  // the background, or the background dimmed
        std::size_t dims = 0;            // how many dims lie over the layer or the background
        // Where the screen holds its pixels already: boxes that do not overlap.
        std::vector<SDL_Rect> done;
        long long done_pixels = 0;
    };
    // Beyond this many boxes the rest of the ground is filled in at once.
    static constexpr std::size_t MAX_DONE_BOXES = 96;
    SDL_Rect _screen_area() const;
    void _record(const SDL_Rect& area);
    // The part of area a drawing reaches under the renderer's clip; false when none.
    bool _reached(const SDL_Rect& area, SDL_Rect& reached) const;
    // Fills in the ground under area (all of it, or only what an opaque drawing leaves showing).
    void _prepare(const SDL_Rect& area, bool opaque);
    void _fill_from_ground(const SDL_Rect& part);
    // The layer becomes the ground of this frame.
    void _lay_ground(SDL_Texture* layer);
    // Draws a new stamp over the background, or over the same area of base; null on failure.
    SDL_Texture* _make_stamp(const std::string& full, const SDL_Rect& area,
                             const std::function<void()>& draw, const std::string& slot,
                             SDL_Texture* base);
    // The stamp, or the from part of it, copied opaquely onto area.
    bool _copy_stamp(SDL_Texture* texture, const SDL_Rect& area, const SDL_Rect* from = nullptr);
    // A stamp's full key: the caller's key, what lies under it, the blend mode and the area.
    std::string _stamp_key(const std::string& key, const std::string& ground,
                           const SDL_Rect& area) const;
    // The kept stamp of that key, now the most recently used; null when there is none.
    SDL_Texture* _kept_stamp(const std::string& full);
    bool _erase_stamp(const std::string& full);
    void _drop_stamps_over_layer();
    void _bound_stamps_over_layer();
    SDL_Texture* _dimmed(std::size_t level, SDL_Color colour);
    // What a blended fill of colour over a pixel of the ground colour gives; false when the
    // screen's pixels cannot be blended directly.
    bool _dimmed_colour(SDL_Color colour, SDL_Color& dimmed) const;
    // Whether fills and dims go straight into the screen's pixels (FAST_FILLS, pixels open).
    bool _fills_on_screen_pixels() const;
    // Whether the renderer draws onto the screen surface, unclipped and unscaled, in a format
    // whose pixels this code can work on.
    bool _screen_pixels_open() const;
    // Sets the area of the screen's pixels to the colour as the renderer's unblended fill does;
    // false when they could not be reached.
    bool _fill_screen_pixels(const SDL_Rect& area, SDL_Color colour);
    // Runs work on the screen surface's pixels, locked, once the renderer has drawn what it
    // holds; false when they could not be reached.
    bool _on_screen_pixels(const std::function<void()>& work);
    // The screen's pixel at (x, y), and the rest of its row after it.
    Uint32* _screen_row(int y, int x) const;

    struct Entry {
        std::string key;
        TexturePtr texture;
        SurfacePtr surface;  // a text's
        Text text;
        std::size_t bytes = 0;
        // A text's rendering blended over solid fills of a pixel value, in the screen's format;
        // made the second time the text is drawn on such a fill. Two, for a text that shows on
        // a selected face and on a plain one in turn.
        struct OnGround {
            SurfacePtr surface;
            Uint32 ground = 0;
        };
        OnGround on_ground[2];
        bool seen_on_ground = false;
    };
    // The entry a text handed out is kept in; null once it is gone.
    Entry* _text_entry(const Text& text);
    // Blends or copies the text onto the screen's pixels; false when it cannot.
    bool _draw_text_on_screen(const Text& text, const SDL_Rect& part, const SDL_Rect& target,
                              bool on_solid_fill);
    // The text over a solid fill of ground, made on its second sight; null the first time.
    const SDL_Surface* _text_on_ground(const Text& text, Uint32 ground, PictureBlend how);
    using Lru = std::list<Entry>;
    static void _trim(Lru& lru, std::unordered_map<std::string, Lru::iterator>& index,
                      std::size_t& bytes, std::size_t limit);

    SDL_Renderer* renderer_;
    Uint32 format_;
    unsigned levers_;
    bool in_frame_ = false;
    SDL_Color background_{0, 0, 0, 255};
    std::vector<SDL_Rect> drawn_;

    Lru texts_;  // most recently used first
    std::unordered_map<std::string, Lru::iterator> text_index_;
    std::size_t text_bytes_ = 0;
    Lru stamps_;
    std::unordered_map<std::string, Lru::iterator> stamp_index_;
    std::size_t stamp_bytes_ = 0;
    static constexpr std::size_t STAMPS_PER_SLOT = 3;
    std::unordered_map<std::string, std::list<std::string>> slots_;  // slot -> its stamps' keys
    // Stamps made over the layer, dropped with it: they can show nothing else.
    std::vector<std::string> over_layer_;
    // Stamps over the layer asked for this frame and the frame before, not made yet.
    std::unordered_set<std::string> sighted_now_;
    std::unordered_set<std::string> sighted_before_;

    // Stamps over the screen's own pixels, most recently used first; a key may have several, one
    // for each ground it was drawn over.
    struct ScreenStamp {
        std::string key;
        SDL_Rect area;
        std::vector<Uint32> under;
        std::vector<Uint32> over;
        std::size_t bytes() const { return (under.size() + over.size()) * sizeof(Uint32); }
    };
    std::list<ScreenStamp> screen_stamps_;
    std::size_t screen_stamp_bytes_ = 0;
    static constexpr std::size_t MAX_SCREEN_STAMP_BYTES = 2u << 20;
    // The screen's pixels in area (inside the screen), after what the renderer still holds.
    bool _read_screen(const SDL_Rect& area, std::vector<Uint32>& pixels);
    bool _write_screen(const SDL_Rect& area, const std::vector<Uint32>& pixels);

    SDL_Surface* screen_ = nullptr;
    Ground ground_;
    // This frame's solid fills on the screen, newest last, each with what was drawn over it since.
    struct SolidFill {
        SDL_Rect area;
        std::vector<SDL_Rect> drawn_over;
    };
    std::vector<SolidFill> solid_fills_;
    static constexpr std::size_t MAX_SOLID_FILLS = 48;
    std::vector<SDL_Rect> missing_;  // _prepare's working space
    std::vector<SDL_Rect> rest_;
    bool offscreen_ = false;  // drawing into a layer, not onto the screen
    SDL_Rect hidden_{0, 0, 0, 0};

    TexturePtr layer_;
    std::string layer_key_;                  // what layer_ shows
    std::vector<SDL_Rect> layer_drawn_;      // the areas drawn to make layer_
    std::vector<SDL_Rect> ground_areas_;     // those of what the last layer() call put on screen
    std::size_t drawn_over_layer_from_ = 0;  // where in drawn_ this frame's own drawings start
    std::string last_key_;                   // the key of the last frame that asked for a layer
    // The layer dimmed once, twice (an alert over a dialog), each with what it was made from.
    static constexpr std::size_t MAX_DIMS = 2;
    TexturePtr dimmed_[MAX_DIMS];
    std::string dimmed_key_[MAX_DIMS];
};
