// Text textures kept by font, text and colour.
#include "ui/text_cache.h"

#include <chrono>
#include <functional>
#include <stdexcept>

#include "ui/pixel_loops.h"

// Renders a text in opaque colour and keeps it either as pixels, where the copying loop can draw
// them, or as a texture, not both. Null means SDL_ttf gave no surface, while a failed texture
// throws. TextCache::text calls this only for a text it does not hold, and keeps the results in
// order of use, dropping the oldest beyond a size bound. Measured widths are kept apart from them.
TextRef render_text_texture(SDL_Renderer* renderer, TTF_Font* font, const std::string& text,
                            SDL_Color color) {
    SurfacePtr surface(
        TTF_RenderUTF8_Blended(font, text.c_str(), SDL_Color{color.r, color.g, color.b, 255}));
    if (!surface) return nullptr;
    auto made = std::make_shared<RenderedText>();
    made->width = surface->w;
    made->height = surface->h;
    if (surface->format->format == SDL_PIXELFORMAT_ARGB8888 && blend_copy_applies(renderer)) {
        made->pixels = std::move(surface);
        return made;
    }
    made->texture.reset(SDL_CreateTextureFromSurface(renderer, surface.get()));
    if (!made->texture)
        throw std::runtime_error(std::string("SDL_CreateTextureFromSurface: ") + SDL_GetError());
    return made;
}

std::size_t TextCache::KeyHash::operator()(const Key& key) const {
    std::size_t hash = std::hash<std::string>{}(key.text);
    auto mix = [&hash](std::size_t part) {
        // Takes the hash so far into each step, so the order of the parts counts and equal parts
        // do not cancel out.
        hash ^= part + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
    };
    mix(std::hash<const void*>{}(key.renderer));
    mix(std::hash<const void*>{}(key.font));
    mix(std::hash<Uint32>{}(key.rgb));
    return hash;
}

TextRef TextCache::text(SDL_Renderer* renderer, TTF_Font* font, const std::string& text,
                        SDL_Color color) {
    // Rendering ignores the colour's alpha, so texts differing only there share an entry.
    Key key{renderer, font, text, (Uint32{color.r} << 16) | (Uint32{color.g} << 8) | color.b};
    if (auto it = index_.find(key); it != index_.end()) {
        // Moves the entry to the front as the latest used. Splicing keeps list iterators valid, so
        // index_ needs no change.
        entries_.splice(entries_.begin(), entries_, it->second);
        return it->second->text;
    }
    const auto started = std::chrono::steady_clock::now();
    TextRef made = render_text_texture(renderer, font, text, color);
    rendering_ += std::chrono::steady_clock::now() - started;
    // A failure is not stored, so the next call for this text tries again.
    if (!made) return nullptr;
    // Counted as four bytes per pixel for pixels and textures alike: 200 by 30 counts as 24000.
    const std::size_t bytes =
        static_cast<std::size_t>(made->width) * static_cast<std::size_t>(made->height) * 4;
    entries_.push_front(Entry{key, made, bytes});
    index_.emplace(std::move(key), entries_.begin());
    bytes_ += bytes;
    // The text just made stays, even alone beyond the bound: it is about to be drawn.
    while (bytes_ > max_bytes_ && entries_.size() > 1) {
        bytes_ -= entries_.back().bytes;
        // The index entry goes before the list entry, whose key is needed to find it. A caller
        // still holding the dropped text keeps it alive.
        index_.erase(entries_.back().key);
        entries_.pop_back();
    }
    return made;
}

int TextCache::width(TTF_Font* font, const std::string& text) {
    // The font pointer's bytes have a fixed length, so putting them before the text keeps
    // different pairs of font and text apart.
    std::string key(reinterpret_cast<const char*>(&font), sizeof font);
    key += text;
    if (auto it = widths_.find(key); it != widths_.end()) return it->second;
    int width = 0, height = 0;
    if (TTF_SizeUTF8(font, text.c_str(), &width, &height) != 0)
        throw std::runtime_error(std::string("TTF_SizeUTF8: ") + TTF_GetError());
    if (widths_.size() >= MAX_WIDTHS) widths_.clear();
    widths_.emplace(std::move(key), width);
    return width;
}

// Keys hold bare font and renderer pointers, so entries must not outlive these: a new font at an
// old address would find the old font's texts and widths.
void TextCache::clear() {
    index_.clear();
    entries_.clear();
    bytes_ = 0;
    widths_.clear();
}
