// Texts and stamps kept between frames, and the frame's record of what has been drawn.
#include "ui/draw_cache.h"

#include <cstdint>
#include <stdexcept>

namespace {

std::string colour_key(SDL_Color c) {
    return std::string{static_cast<char>(c.r), static_cast<char>(c.g), static_cast<char>(c.b),
                       static_cast<char>(c.a)};
}

bool overlaps(const SDL_Rect& a, const SDL_Rect& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

}  // namespace

DrawCache::DrawCache(SDL_Renderer* renderer, Uint32 format, unsigned levers)
    : renderer_(renderer), format_(format), levers_(levers) {}

void DrawCache::begin_frame(SDL_Color background) {
    in_frame_ = true;
    layer_on_screen_ = false;
    background_ = background;
    drawn_.clear();
}

void DrawCache::end_frame() {
    in_frame_ = false;
    layer_on_screen_ = false;
    drawn_.clear();
}

void DrawCache::note_drawn(const SDL_Rect& area) {
    if (!in_frame_ || area.w <= 0 || area.h <= 0) return;
    drawn_.push_back(area);
    if (layer_on_screen_) {
        if (since_layer_.w <= 0 || since_layer_.h <= 0) {
            since_layer_ = area;
        } else {
            SDL_Rect both;
            SDL_UnionRect(&since_layer_, &area, &both);
            since_layer_ = both;
        }
    }
}

bool DrawCache::plain_under(const SDL_Rect& area) const {
    if (!in_frame_) return false;
    for (const SDL_Rect& drawn : drawn_) {
        if (overlaps(drawn, area)) return false;
    }
    return true;
}

void DrawCache::_trim(Lru& lru, std::unordered_map<std::string, Lru::iterator>& index,
                      std::size_t& bytes, std::size_t limit) {
    // The entry just used stays, even alone beyond the limit: the frame is about to draw it.
    while (bytes > limit && lru.size() > 1) {
        bytes -= lru.back().bytes;
        index.erase(lru.back().key);
        lru.pop_back();
    }
}

const DrawCache::Text* DrawCache::text(TTF_Font* font, const std::string& text, SDL_Color color) {
    std::string key = text;
    key += '\0';
    key += colour_key(color);
    key += std::to_string(reinterpret_cast<std::uintptr_t>(font));
    if (auto it = text_index_.find(key); it != text_index_.end()) {
        texts_.splice(texts_.begin(), texts_, it->second);
        return &texts_.front().text;
    }
    SurfacePtr surface(
        TTF_RenderUTF8_Blended(font, text.c_str(), SDL_Color{color.r, color.g, color.b, 255}));
    if (!surface) return nullptr;
    TexturePtr texture(SDL_CreateTextureFromSurface(renderer_, surface.get()));
    if (!texture)
        throw std::runtime_error(std::string("SDL_CreateTextureFromSurface: ") + SDL_GetError());
    Entry entry;
    entry.key = key;
    entry.text = {texture.get(), surface->w, surface->h};
    entry.bytes = static_cast<std::size_t>(surface->w) * static_cast<std::size_t>(surface->h) * 4;
    entry.texture = std::move(texture);
    texts_.push_front(std::move(entry));
    text_index_[key] = texts_.begin();
    text_bytes_ += texts_.front().bytes;
    _trim(texts_, text_index_, text_bytes_, MAX_TEXT_BYTES);
    return &texts_.front().text;
}

bool DrawCache::stamp(const std::string& key, const SDL_Rect& area,
                      const std::function<void()>& draw) {
    if (area.w <= 0 || area.h <= 0) return false;
    std::string full = key;
    full += '\0';
    full += colour_key(background_);
    SDL_BlendMode mode = SDL_BLENDMODE_NONE;
    SDL_GetRenderDrawBlendMode(renderer_, &mode);
    full += std::to_string(static_cast<int>(mode)) + "|";
    full += std::to_string(area.x) + "," + std::to_string(area.y) + "," + std::to_string(area.w) +
            "," + std::to_string(area.h);
    SDL_Texture* texture = nullptr;
    if (auto it = stamp_index_.find(full); it != stamp_index_.end()) {
        stamps_.splice(stamps_.begin(), stamps_, it->second);
        texture = stamps_.front().texture.get();
    } else {
        SDL_Texture* screen = SDL_GetRenderTarget(renderer_);
        TexturePtr made(
            SDL_CreateTexture(renderer_, format_, SDL_TEXTUREACCESS_TARGET, area.w, area.h));
        if (!made) return false;
        SDL_Rect viewport;
        SDL_RenderGetViewport(renderer_, &viewport);
        Uint8 r, g, b, a;
        SDL_GetRenderDrawColor(renderer_, &r, &g, &b, &a);
        SDL_BlendMode blend;
        SDL_GetRenderDrawBlendMode(renderer_, &blend);
        bool ok = SDL_SetRenderTarget(renderer_, made.get()) == 0;
        if (ok) {
            // The offscreen copy is laid out as the screen, moved so that the area lands on it.
            SDL_SetRenderDrawColor(renderer_, background_.r, background_.g, background_.b, 255);
            SDL_RenderClear(renderer_);
            SDL_SetRenderDrawColor(renderer_, r, g, b, a);
            SDL_Rect shifted{-area.x, -area.y, viewport.w, viewport.h};
            ok = SDL_RenderSetViewport(renderer_, &shifted) == 0;
        }
        auto restore = [&] {
            SDL_SetRenderTarget(renderer_, screen);
            SDL_RenderSetViewport(renderer_, &viewport);
            SDL_SetRenderDrawColor(renderer_, r, g, b, a);
            SDL_SetRenderDrawBlendMode(renderer_, blend);
        };
        try {
            if (ok) draw();
        } catch (...) {
            restore();
            throw;
        }
        restore();
        if (!ok) return false;
        SDL_SetTextureBlendMode(made.get(), SDL_BLENDMODE_NONE);
        Entry entry;
        entry.key = full;
        entry.bytes = static_cast<std::size_t>(area.w) * static_cast<std::size_t>(area.h) * 4;
        entry.texture = std::move(made);
        texture = entry.texture.get();
        stamps_.push_front(std::move(entry));
        stamp_index_[full] = stamps_.begin();
        stamp_bytes_ += stamps_.front().bytes;
        _trim(stamps_, stamp_index_, stamp_bytes_, MAX_STAMP_BYTES);
    }
    if (SDL_RenderCopy(renderer_, texture, nullptr, &area) != 0) return false;
    note_drawn(area);
    return true;
}

bool DrawCache::layer(const std::string& key, const std::function<void()>& draw) {
    SDL_Rect viewport;
    SDL_RenderGetViewport(renderer_, &viewport);
    const SDL_Rect screen_area{0, 0, viewport.w, viewport.h};
    if (!in_frame_ || !drawn_.empty()) return false;
    std::string full = key;
    full += '\0';
    full += colour_key(background_);
    SDL_BlendMode mode = SDL_BLENDMODE_NONE;
    SDL_GetRenderDrawBlendMode(renderer_, &mode);
    full += std::to_string(static_cast<int>(mode)) + "|" + std::to_string(viewport.w) + "x" +
            std::to_string(viewport.h);
    const bool steady = full == last_key_;
    last_key_ = full;
    if (layer_ && full == layer_key_) {
        if (SDL_RenderCopy(renderer_, layer_.get(), nullptr, &screen_area) != 0) return false;
        note_drawn(screen_area);
        layer_on_screen_ = true;
        since_layer_ = {0, 0, 0, 0};
        return true;
    }
    if (!steady) {
        draw();
        return true;
    }
    int width = 0, height = 0;
    if (layer_) SDL_QueryTexture(layer_.get(), nullptr, nullptr, &width, &height);
    if (!layer_ || width != viewport.w || height != viewport.h) {
        layer_.reset(SDL_CreateTexture(renderer_, format_, SDL_TEXTUREACCESS_TARGET, viewport.w,
                                       viewport.h));
        if (!layer_) {
            draw();
            return true;
        }
        SDL_SetTextureBlendMode(layer_.get(), SDL_BLENDMODE_NONE);
    }
    layer_key_.clear();
    SDL_Texture* screen = SDL_GetRenderTarget(renderer_);
    Uint8 r, g, b, a;
    SDL_GetRenderDrawColor(renderer_, &r, &g, &b, &a);
    if (SDL_SetRenderTarget(renderer_, layer_.get()) != 0) {
        draw();
        return true;
    }
    auto restore = [&] {
        SDL_SetRenderTarget(renderer_, screen);
        SDL_RenderSetViewport(renderer_, &viewport);
        SDL_SetRenderDrawColor(renderer_, r, g, b, a);
        SDL_SetRenderDrawBlendMode(renderer_, mode);
    };
    SDL_SetRenderDrawColor(renderer_, background_.r, background_.g, background_.b, 255);
    SDL_RenderClear(renderer_);
    SDL_SetRenderDrawColor(renderer_, r, g, b, a);
    try {
        draw();
    } catch (...) {
        restore();
        drawn_.clear();
        throw;
    }
    restore();
    layer_key_ = full;
    drawn_.clear();
    if (SDL_RenderCopy(renderer_, layer_.get(), nullptr, &screen_area) != 0) return false;
    note_drawn(screen_area);
    layer_on_screen_ = true;
    since_layer_ = {0, 0, 0, 0};
    return true;
}

bool DrawCache::dim_over_layer(const SDL_Rect& area, SDL_Color colour) {
    if (!in_frame_ || !layer_on_screen_ || !layer_) return false;
    SDL_Rect viewport;
    SDL_RenderGetViewport(renderer_, &viewport);
    if (area.x != 0 || area.y != 0 || area.w != viewport.w || area.h != viewport.h) return false;
    const std::string key = layer_key_ + '\0' + colour_key(colour);
    int width = 0, height = 0;
    SDL_QueryTexture(layer_.get(), nullptr, nullptr, &width, &height);
    if (width != viewport.w || height != viewport.h) return false;
    SDL_Texture* screen = SDL_GetRenderTarget(renderer_);
    SDL_BlendMode mode = SDL_BLENDMODE_NONE;
    SDL_GetRenderDrawBlendMode(renderer_, &mode);
    const SDL_Rect all{0, 0, width, height};
    if (!dimmed_ || dimmed_key_ != key) {
        dimmed_key_.clear();
        if (!dimmed_) {
            dimmed_.reset(
                SDL_CreateTexture(renderer_, format_, SDL_TEXTUREACCESS_TARGET, width, height));
            if (!dimmed_) return false;
            SDL_SetTextureBlendMode(dimmed_.get(), SDL_BLENDMODE_NONE);
        }
        if (SDL_SetRenderTarget(renderer_, dimmed_.get()) != 0) return false;
        bool ok = SDL_RenderCopy(renderer_, layer_.get(), nullptr, &all) == 0 &&
                  SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND) == 0 &&
                  SDL_SetRenderDrawColor(renderer_, colour.r, colour.g, colour.b, colour.a) == 0 &&
                  SDL_RenderFillRect(renderer_, &all) == 0;
        SDL_SetRenderTarget(renderer_, screen);
        SDL_RenderSetViewport(renderer_, &viewport);
        if (!ok) return false;
        dimmed_key_ = key;
    }
    // What was drawn over the layer is dimmed in place; around it the dimmed layer is the same.
    SDL_Rect box;
    if (!SDL_IntersectRect(&since_layer_, &all, &box)) box = {0, 0, 0, 0};
    SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(renderer_, colour.r, colour.g, colour.b, colour.a);
    if (box.w > 0 && box.h > 0 && SDL_RenderFillRect(renderer_, &box) != 0) return false;
    const SDL_Rect around[] = {
        {0, 0, width, box.y},
        {0, box.y + box.h, width, height - box.y - box.h},
        {0, box.y, box.x, box.h},
        {box.x + box.w, box.y, width - box.x - box.w, box.h},
    };
    for (const SDL_Rect& part : around) {
        if (part.w <= 0 || part.h <= 0) continue;
        if (SDL_RenderCopy(renderer_, dimmed_.get(), &part, &part) != 0) return false;
    }
    SDL_SetRenderDrawBlendMode(renderer_, mode);
    // Later drawing is over a dimmed screen, no longer over the layer.
    layer_on_screen_ = false;
    note_drawn(all);
    return true;
}

void DrawCache::clear() {
    dimmed_.reset();
    dimmed_key_.clear();
    layer_.reset();
    layer_key_.clear();
    last_key_.clear();
    texts_.clear();
    text_index_.clear();
    text_bytes_ = 0;
    stamps_.clear();
    stamp_index_.clear();
    stamp_bytes_ = 0;
    drawn_.clear();
}
