// Rendered texts kept between frames: a text drawn again in the same font and colour is copied
// from the texture made the first time instead of being rendered anew. Least recently used texts
// go first once the textures pass a byte bound.
#pragma once

#include <SDL.h>
#include <SDL_ttf.h>

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

#include "base/handles.h"

// A text rendered blended, at its own size: its pixels where the renderer takes the blended copy
// loop of our own (see blend_copy_applies), a texture otherwise; never both.
struct RenderedText {
    TexturePtr texture;
    SurfacePtr pixels;
    int width = 0;
    int height = 0;
};
// Shared, so that a text handed out stays drawable even once the cache has dropped it.
using TextRef = std::shared_ptr<const RenderedText>;

// The text rendered blended in the colour (its alpha ignored); null when the font cannot render
// it. Throws when the texture cannot be made.
TextRef render_text_texture(SDL_Renderer* renderer, TTF_Font* font, const std::string& text,
                            SDL_Color color);

class TextCache {
  public:
    static constexpr std::size_t MAX_TEXT_BYTES = 4u << 20;

    explicit TextCache(std::size_t max_bytes = MAX_TEXT_BYTES) : max_bytes_(max_bytes) {}
    TextCache(const TextCache&) = delete;
    TextCache& operator=(const TextCache&) = delete;

    // As render_text_texture renders it, kept by (renderer, font, text, colour).
    TextRef text(SDL_Renderer* renderer, TTF_Font* font, const std::string& text, SDL_Color color);
    // TTF_SizeUTF8's width of the text in the font, measured once while kept; throws when the
    // font cannot measure it. Layouts use this width, which the rendered texture's may exceed.
    int width(TTF_Font* font, const std::string& text);
    // Beyond this many widths kept, all are dropped and measured again as asked for.
    static constexpr std::size_t MAX_WIDTHS = 4096;
    std::size_t widths_kept() const { return widths_.size(); }

    // Drops every text: the screen size changed or the renderer's textures are going away.
    void clear();
    // What the kept textures take.
    std::size_t bytes() const { return bytes_; }
    // Time spent rendering texts that were not kept, since the cache was made: what a frame of
    // new texts costs beyond drawing them.
    std::chrono::nanoseconds rendering_time() const { return rendering_; }

  private:
    struct Key {
        SDL_Renderer* renderer;
        TTF_Font* font;
        std::string text;
        Uint32 rgb;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const;
    };
    struct Entry {
        Key key;
        TextRef text;
        std::size_t bytes;
    };
    using Lru = std::list<Entry>;  // most recently used first

    std::size_t max_bytes_;
    Lru entries_;
    std::unordered_map<Key, Lru::iterator, KeyHash> index_;
    std::size_t bytes_ = 0;
    std::chrono::nanoseconds rendering_{0};
    std::unordered_map<std::string, int> widths_;  // by the font's address and the text
};
