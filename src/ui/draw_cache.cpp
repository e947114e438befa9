// Texts and stamps kept between frames, and the frame's record of what has been drawn.
#include "ui/draw_cache.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "ui/pixel_blend.h"
#include "ui/rect_math.h"

namespace {

// What a surface's pixels take.
std::size_t surface_bytes(const SDL_Surface* surface) {
    // The pitch counts any padding at the end of a row, which the width would miss.
    return static_cast<std::size_t>(surface->pitch) * static_cast<std::size_t>(surface->h);
}

// Four raw bytes, of which some may be zero. The keys are compared with their full length, so a
// zero does not cut them short.
std::string colour_key(SDL_Color c) {
    return std::string{static_cast<char>(c.r), static_cast<char>(c.g), static_cast<char>(c.b),
                       static_cast<char>(c.a)};
}

// The renderer's target, viewport, draw colour and blend mode, put back however the drawing done
// meanwhile ends (offscreen drawing moves all four).
class SavedRendererState {
  public:
    explicit SavedRendererState(SDL_Renderer* renderer)
        : renderer_(renderer), target_(SDL_GetRenderTarget(renderer)) {
        SDL_RenderGetViewport(renderer_, &viewport_);
        SDL_GetRenderDrawColor(renderer_, &colour_.r, &colour_.g, &colour_.b, &colour_.a);
        SDL_GetRenderDrawBlendMode(renderer_, &blend_);
    }
    SavedRendererState(const SavedRendererState&) = delete;
    SavedRendererState& operator=(const SavedRendererState&) = delete;
    // The target goes back first, because the viewport applies to the current target: set earlier,
    // it would land on the offscreen texture. As this is a destructor, an early return or an
    // exception from a draw callback restores the state too.
    ~SavedRendererState() {
        SDL_SetRenderTarget(renderer_, target_);
        SDL_RenderSetViewport(renderer_, &viewport_);
        restore_colour();
        SDL_SetRenderDrawBlendMode(renderer_, blend_);
    }
    const SDL_Rect& viewport() const { return viewport_; }
    // Offscreen makers clear with the background colour first; this gives the callback the draw
    // colour its caller had set.
    void restore_colour() const {
        SDL_SetRenderDrawColor(renderer_, colour_.r, colour_.g, colour_.b, colour_.a);
    }

  private:
    SDL_Renderer* renderer_;
    SDL_Texture* target_;
    SDL_Rect viewport_{0, 0, 0, 0};
    SDL_Color colour_{0, 0, 0, 0};
    SDL_BlendMode blend_ = SDL_BLENDMODE_NONE;
};

}  // namespace

// Each frame runs from begin_frame to end_frame. ground_ describes what untouched screen should
// show: a colour, the kept layer or a dimmed copy of it. With LAZY_GROUND it is not painted up
// front, but by _prepare just before something lands on a spot. Each drawing must therefore be
// announced before it is issued, or the ground could later be laid over it. drawn_ records those
// areas, and the stamp methods use it to tell what lies beneath. levers_ selects which of these
// savings are in use.
DrawCache::DrawCache(SDL_Renderer* renderer, Uint32 format, unsigned levers)
    : renderer_(renderer), format_(format), levers_(levers) {}

// Starts at 0, 0 whatever the viewport's own position, as drawing coordinates are relative to the
// viewport.
SDL_Rect DrawCache::_screen_area() const {
    SDL_Rect viewport;
    SDL_RenderGetViewport(renderer_, &viewport);
    return {0, 0, viewport.w, viewport.h};
}

void DrawCache::begin_frame(SDL_Color background) {
    in_frame_ = true;
    offscreen_ = false;
    background_ = background;
    drawn_.clear();
    solid_fills_.clear();
    hidden_ = {0, 0, 0, 0};
    ground_ = Ground{};
    ground_.pending = true;
    ground_.colour = background;
    // What was sighted in the last frame becomes sighted_before_, and the new list starts empty.
    // stamp_over_layer relies on this to find keys asked for in two frames running.
    sighted_before_.swap(sighted_now_);
    sighted_now_.clear();
    // Without the lever the whole screen is filled at once, as a plain clear would do.
    if (!uses(LAZY_GROUND)) _prepare(_screen_area(), false);
}

void DrawCache::end_frame() {
    // Lays the ground wherever the frame drew nothing. It must run while in_frame_ is still set,
    // because _prepare returns at once without it.
    if (in_frame_) _prepare(_screen_area(), false);
    in_frame_ = false;
    hidden_ = {0, 0, 0, 0};
    ground_ = Ground{};
    drawn_.clear();
    solid_fills_.clear();
}

// Cuts the area down to what the clip rectangle lets through. False means that no pixel would
// change, so there is nothing to prepare or record.
bool DrawCache::_reached(const SDL_Rect& area, SDL_Rect& reached) const {
    reached = area;
    if (area.w <= 0 || area.h <= 0) return false;
    if (!SDL_RenderIsClipEnabled(renderer_)) return true;
    SDL_Rect clip;
    SDL_RenderGetClipRect(renderer_, &clip);
    return intersect_rects(area, clip, reached);
}

void DrawCache::note_drawn(const SDL_Rect& area, bool opaque) {
    SDL_Rect reached;
    if (!in_frame_ || !_reached(area, reached)) return;
    // Ground first, then the caller's drawing on top. opaque may be passed just for a drawing that
    // covers the whole area: the ground is then marked as done without being painted, and a gap
    // would keep old pixels.
    _prepare(reached, opaque);
    _record(reached);
}

void DrawCache::note_solid_fill(const SDL_Rect& area) {
    // Comes before the fill joins solid_fills_. The other way round, _record would enter the fill
    // as drawn over itself, and on_solid_fill would refuse every area within it.
    note_drawn(area, true);
    SDL_Rect reached;
    if (!in_frame_ || offscreen_ || !_reached(area, reached)) return;
    // Forgetting the oldest fill costs speed and not correctness: on_solid_fill then says no, and
    // the text is blended.
    if (solid_fills_.size() == MAX_SOLID_FILLS) solid_fills_.erase(solid_fills_.begin());
    solid_fills_.push_back({reached, {}});
}

bool DrawCache::on_solid_fill(const SDL_Rect& area) const {
    if (!in_frame_ || offscreen_) return false;
    // The newest fill holding the area decides: anything over it since covers the older ones too.
    for (auto fill = solid_fills_.rbegin(); fill != solid_fills_.rend(); ++fill) {
        // A fill that holds the area in part does not count, since the pixels beyond it may have
        // another colour.
        if (!rect_contains(fill->area, area)) continue;
        for (const SDL_Rect& over : fill->drawn_over)
            if (rects_overlap(over, area)) return false;
        return true;
    }
    return false;
}

void DrawCache::_record(const SDL_Rect& area) {
    if (area.w <= 0 || area.h <= 0) return;
    drawn_.push_back(area);
    for (SolidFill& fill : solid_fills_)
        if (rects_overlap(fill.area, area)) fill.drawn_over.push_back(area);
}

void DrawCache::_prepare(const SDL_Rect& area, bool opaque) {
    if (!in_frame_ || offscreen_ || !ground_.pending) return;
    const SDL_Rect screen = _screen_area();
    SDL_Rect clipped;
    if (!intersect_rects(area, screen, clipped)) return;
    // What of the area the frame has not drawn on yet (kept vectors: this runs for every drawing).
    for (const SDL_Rect& box : ground_.done) {
        if (rect_contains(box, clipped)) return;  // most drawings lie on something drawn already
    }
    std::vector<SDL_Rect>& missing = missing_;
    std::vector<SDL_Rect>& rest = rest_;
    // Starts with the whole area and cuts away each box already done. If the top 40 rows of a
    // screen 100 wide are done, a drawing at 20, 30 of 50 by 30 leaves the piece at 20, 40 of 50
    // by 20.
    missing.assign(1, clipped);
    for (const SDL_Rect& box : ground_.done) {
        rest.clear();
        for (const SDL_Rect& piece : missing) {
            SDL_Rect parts[4];
            const int count = subtract_rect(piece, box, parts);
            for (int i = 0; i < count; ++i) rest.push_back(parts[i]);
        }
        missing.swap(rest);
        if (missing.empty()) return;
    }
    for (const SDL_Rect& piece : missing) {
        // An opaque drawing covers all of it anyway.
        if (!opaque) _fill_from_ground(piece);
        // Pieces enter the list only after the done boxes were cut from them, so no two boxes
        // overlap. That lets done_pixels be a plain sum that reaches the screen's area exactly
        // when all of it is laid.
        ground_.done.push_back(piece);
        ground_.done_pixels += static_cast<long long>(piece.w) * piece.h;
    }
    if (ground_.done_pixels >= static_cast<long long>(screen.w) * screen.h) {
        // From here on the first test of _prepare returns at once for the rest of the frame.
        ground_.pending = false;
    } else if (ground_.done.size() > MAX_DONE_BOXES) {
        // With too many boxes each check would cost more than the fill it saves, so the rest is
        // laid in one go. The nested call completes the screen and clears pending, so it goes no
        // deeper.
        _prepare(screen, false);
    }
}

void DrawCache::_fill_from_ground(const SDL_Rect& part) {
    if (part.w <= 0 || part.h <= 0) return;
    if (ground_.texture) {
        // The layer is as large as the viewport, so the same rectangle serves as source and
        // target.
        SDL_RenderCopy(renderer_, ground_.texture, &part, &part);
        return;
    }
    const SDL_Color& c = ground_.colour;
    if (_fills_on_screen_pixels() && _fill_screen_pixels(part, c)) return;
    Uint8 r, g, b, a;
    // Drawing code may set its colour and blend mode before announcing the area, as dim_ground
    // does ahead of note_drawn. Both must come out of this fill unchanged, or the caller's own
    // fill would use the ground's colour.
    SDL_GetRenderDrawColor(renderer_, &r, &g, &b, &a);
    SDL_BlendMode blend = SDL_BLENDMODE_NONE;
    SDL_GetRenderDrawBlendMode(renderer_, &blend);
    // What the frame's clear would have left there.
    SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(renderer_, c.r, c.g, c.b, c.a);
    SDL_RenderFillRect(renderer_, &part);
    SDL_SetRenderDrawColor(renderer_, r, g, b, a);
    SDL_SetRenderDrawBlendMode(renderer_, blend);
}

// Replaces the ground in mid-frame. The list of done boxes starts afresh, since the old ground no
// longer counts anywhere.
void DrawCache::_lay_ground(SDL_Texture* layer) {
    ground_.texture = layer;
    ground_.dims = 0;
    ground_.pending = true;
    ground_.done.clear();
    ground_.done_pixels = 0;
    // Where the layer drew nothing it shows the background: stamps may still go there.
    for (const SDL_Rect& area : ground_areas_) _record(area);
    // Taken after the layer's own areas were recorded: entries from this index on are drawings
    // over the layer, which stamp_over_layer has to avoid.
    drawn_over_layer_from_ = drawn_.size();
    if (!uses(LAZY_GROUND)) _prepare(_screen_area(), false);
}

bool DrawCache::_fills_on_screen_pixels() const {
    return uses(FAST_FILLS) && _screen_pixels_open();
}

// The pixel routines work on the raw surface and know nothing of a render target, clip, viewport
// offset or scale. Direct access is open only while none of these is in play, so that a coordinate
// means the same pixel on both paths.
bool DrawCache::_screen_pixels_open() const {
    if (!screen_ || offscreen_ || !in_frame_) return false;
    if (SDL_GetRenderTarget(renderer_) != nullptr || SDL_RenderIsClipEnabled(renderer_))
        return false;
    if (!can_blend_fill_pixels(screen_->format->format)) return false;
    SDL_Rect viewport;
    SDL_RenderGetViewport(renderer_, &viewport);
    float scale_x = 1, scale_y = 1;
    SDL_RenderGetScale(renderer_, &scale_x, &scale_y);
    return viewport.x == 0 && viewport.y == 0 && viewport.w == screen_->w &&
           viewport.h == screen_->h && scale_x == 1 && scale_y == 1;
}

// False means that nothing was filled and the caller has to use the renderer. The area may have
// been announced by then, and announcing it again does no harm.
bool DrawCache::blend_fill(const SDL_Rect& area, SDL_Color colour) {
    if (!_fills_on_screen_pixels()) return false;
    note_drawn(area);
    return _on_screen_pixels([&] { blend_fill_pixels(screen_, area, colour); });
}

bool DrawCache::solid_fill(const SDL_Rect& area, SDL_Color colour) {
    if (!_fills_on_screen_pixels()) return false;
    note_solid_fill(area);
    return _fill_screen_pixels(area, colour);
}

// Leaves the recording to its callers: solid_fill announces its area, while _fill_from_ground must
// not, as ground does not count as a drawing.
bool DrawCache::_fill_screen_pixels(const SDL_Rect& area, SDL_Color colour) {
    const Uint32 value = SDL_MapRGBA(screen_->format, colour.r, colour.g, colour.b, colour.a);
    return _on_screen_pixels([&] { fill_pixels(screen_, area, value); });
}

bool DrawCache::_on_screen_pixels(const std::function<void()>& work) {
    // Everything asked of the renderer so far lands in the pixels before the work sees them.
    if (SDL_RenderFlush(renderer_) != 0) return false;
    // Surfaces that need no lock skip both calls. On either failure the work has not run, so
    // callers can still fall back to drawing by the renderer.
    if (SDL_MUSTLOCK(screen_) && SDL_LockSurface(screen_) != 0) return false;
    work();
    if (SDL_MUSTLOCK(screen_)) SDL_UnlockSurface(screen_);
    return true;
}

Uint32* DrawCache::_screen_row(int y, int x) const {
    return pixel_row(screen_, y, x);
}

bool DrawCache::hidden(const SDL_Rect& area) const {
    return in_frame_ && !offscreen_ && uses(LAZY_GROUND) && hidden_.w > 0 && hidden_.h > 0 &&
           rect_contains(hidden_, area);
}

// Any overlap with a recorded drawing counts, even by one pixel. True means the area shows the
// bare background, which is what stamp draws under its picture.
bool DrawCache::plain_under(const SDL_Rect& area) const {
    if (!in_frame_) return false;
    for (const SDL_Rect& drawn : drawn_) {
        if (rects_overlap(drawn, area)) return false;
    }
    return true;
}

void DrawCache::_trim(Lru& lru, std::unordered_map<std::string, Lru::iterator>& index,
                      std::size_t& bytes, std::size_t limit) {
    // The entry just used stays, even alone beyond the limit: the frame is about to draw it.
    while (bytes > limit && lru.size() > 1) {
        // The bytes and the index entry go before the node, because both are read from it.
        bytes -= lru.back().bytes;
        index.erase(lru.back().key);
        lru.pop_back();
    }
}

// The zero byte ends the text and the colour has a fixed length, so the parts cannot run into each
// other. Fonts are told apart by address alone, so the texts of a closed font have to be cleared
// before another font can take its address.
std::string DrawCache::text_key(TTF_Font* font, const std::string& text, SDL_Color color) {
    std::string key = text;
    key += '\0';
    key += colour_key(color);
    key += std::to_string(reinterpret_cast<std::uintptr_t>(font));
    return key;
}

const DrawCache::Text* DrawCache::text(TTF_Font* font, const std::string& text, SDL_Color color) {
    const std::string key = text_key(font, text, color);
    if (auto it = text_index_.find(key); it != text_index_.end()) {
        // List nodes do not move, so the pointer handed out stays good until the entry is trimmed
        // or cleared. A later call that makes a new text may trim it.
        texts_.splice(texts_.begin(), texts_, it->second);
        return &texts_.front().text;
    }
    // Rendered opaque whatever the alpha of the colour, although the key still holds that alpha.
    SurfacePtr surface(
        TTF_RenderUTF8_Blended(font, text.c_str(), SDL_Color{color.r, color.g, color.b, 255}));
    if (!surface) return nullptr;
    Entry entry;
    entry.key = key;
    entry.text = {surface.get(), surface->w, surface->h, nullptr};
    entry.bytes = surface_bytes(surface.get());
    entry.surface = std::move(surface);
    texts_.push_front(std::move(entry));
    // Set after the entry has reached its place in the list. A pointer taken from the local entry
    // would dangle once this method returns.
    texts_.front().text.key = &texts_.front().key;
    text_index_[key] = texts_.begin();
    text_bytes_ += texts_.front().bytes;
    _trim(texts_, text_index_, text_bytes_, MAX_TEXT_BYTES);
    return &texts_.front().text;
}

DrawCache::Entry* DrawCache::_text_entry(const Text& text) {
    if (!text.key) return nullptr;
    auto it = text_index_.find(*text.key);
    return it == text_index_.end() ? nullptr : &*it->second;
}

SDL_Texture* DrawCache::text_texture(const Text& text) {
    Entry* kept = _text_entry(text);
    if (!kept) return nullptr;
    Entry& entry = *kept;
    // Made on first need, since a text drawn straight onto the screen's pixels never needs a
    // texture.
    if (!entry.texture) {
        entry.texture.reset(SDL_CreateTextureFromSurface(renderer_, entry.surface.get()));
        if (!entry.texture)
            throw std::runtime_error(std::string("SDL_CreateTextureFromSurface: ") +
                                     SDL_GetError());
        // Counted at four bytes a pixel. Nothing is trimmed here, as that could drop a text the
        // caller is using; the next new text does it.
        const std::size_t bytes = static_cast<std::size_t>(text.width) * text.height * 4;
        entry.bytes += bytes;
        text_bytes_ += bytes;
    }
    return entry.texture.get();
}

bool DrawCache::draw_text(const Text& text, const SDL_Rect* source, const SDL_Rect& target,
                          bool on_solid_fill) {
    const SDL_Rect part = source ? *source : SDL_Rect{0, 0, text.width, text.height};
    const SDL_Rect whole{0, 0, text.width, text.height};
    // The direct way neither scales nor reads beyond the text, so the part must match the target's
    // size and lie within the text. All else goes through the texture. Neither way announces the
    // target: the caller has to do that first, or the text would blend with pixels whose ground is
    // not laid yet.
    if (uses(FAST_TEXTS) && part.w == target.w && part.h == target.h &&
        rect_contains(whole, part) && _draw_text_on_screen(text, part, target, on_solid_fill))
        return true;
    SDL_Texture* texture = text_texture(text);
    return texture && SDL_RenderCopy(renderer_, texture, source, &target) == 0;
}

bool DrawCache::_draw_text_on_screen(const Text& text, const SDL_Rect& part, const SDL_Rect& target,
                                     bool on_solid_fill) {
    if (text.surface->format->format != SDL_PIXELFORMAT_ARGB8888 || !_screen_pixels_open())
        return false;
    const PictureBlend how = sdl_picture_blend(screen_->format->format);
    if (how == PictureBlend::unknown) return false;
    // The row copy below does not clip, so the target must lie wholly on the screen. This also
    // makes it valid to read the fill's value from the target's top left pixel.
    const bool copy = on_solid_fill && rect_contains(_screen_area(), target);
    return _on_screen_pixels([&] {
        // Every pixel under the text holds the fill's value, so blending over it once gives
        // the very bytes blending onto the screen would.
        const SDL_Surface* over =
            copy ? _text_on_ground(text, *_screen_row(target.y, target.x), how) : nullptr;
        // No ready copy for this fill value, or none wanted: blend pixel by pixel.
        if (!over) {
            blend_picture_pixels(screen_, text.surface, part, target.x, target.y, how);
            return;
        }
        for (int row = 0; row < part.h; ++row) {
            std::memcpy(_screen_row(target.y + row, target.x),
                        pixel_row(over, part.y + row, part.x),
                        static_cast<std::size_t>(part.w) * sizeof(Uint32));
        }
    });
}

const SDL_Surface* DrawCache::_text_on_ground(const Text& text, Uint32 ground, PictureBlend how) {
    Entry* kept = _text_entry(text);
    if (!kept) return nullptr;
    Entry& entry = *kept;
    for (const Entry::OnGround& made : entry.on_ground)
        if (made.surface && made.ground == ground) return made.surface.get();
    // A text drawn once only (a page turned past) is not worth a second copy.
    if (!entry.seen_on_ground) {
        entry.seen_on_ground = true;
        // The first request leaves a mark and lets the caller blend; from the second on, a copy is
        // made and kept.
        return nullptr;
    }
    SurfacePtr over(
        SDL_CreateRGBSurfaceWithFormat(0, text.width, text.height, 32, screen_->format->format));
    if (!over || SDL_FillRect(over.get(), nullptr, ground) != 0) return nullptr;
    blend_picture_pixels(over.get(), text.surface, SDL_Rect{0, 0, text.width, text.height}, 0, 0,
                         how);
    // The two made last are kept; counted now, trimmed by the next text made, as the caller may
    // still hold this one.
    if (entry.on_ground[0].surface && entry.on_ground[1].surface) {
        // Size read and subtracted while the surface still exists, as the move below frees it.
        // After fills A and B a third fill C drops A, moves B to slot 0 and puts C into slot 1.
        const std::size_t old_bytes = surface_bytes(entry.on_ground[0].surface.get());
        entry.bytes -= old_bytes;
        text_bytes_ -= old_bytes;
        entry.on_ground[0] = std::move(entry.on_ground[1]);
    }
    // Slot 0 is taken first, so a filled slot 1 implies a filled slot 0.
    Entry::OnGround& slot = entry.on_ground[entry.on_ground[0].surface ? 1 : 0];
    const std::size_t bytes = surface_bytes(over.get());
    entry.bytes += bytes;
    text_bytes_ += bytes;
    slot = {std::move(over), ground};
    return slot.surface.get();
}

bool DrawCache::stamp(const std::string& key, const SDL_Rect& area,
                      const std::function<void()>& draw, const std::string& slot) {
    if (area.w <= 0 || area.h <= 0) return false;
    const std::string full = _stamp_key(key, colour_key(background_), area);
    SDL_Texture* texture = _kept_stamp(full);
    // The stamp carries the background's pixels along and replaces what lies beneath. It is
    // therefore right only where plain_under holds, which is not tested here.
    if (!texture) texture = _make_stamp(full, area, draw, slot, nullptr);
    return texture && _copy_stamp(texture, area);
}

// The blend mode is part of the key because the callback may draw with the mode set at the time.
// The position is too, so the same picture at another place is a stamp of its own.
std::string DrawCache::_stamp_key(const std::string& key, const std::string& ground,
                                  const SDL_Rect& area) const {
    SDL_BlendMode mode = SDL_BLENDMODE_NONE;
    SDL_GetRenderDrawBlendMode(renderer_, &mode);
    std::string full = key;
    full += '\0';
    full += ground;
    full += '\0' + std::to_string(static_cast<int>(mode)) + "|" + std::to_string(area.x) + "," +
            std::to_string(area.y) + "," + std::to_string(area.w) + "," + std::to_string(area.h);
    return full;
}

SDL_Texture* DrawCache::_kept_stamp(const std::string& full) {
    auto it = stamp_index_.find(full);
    if (it == stamp_index_.end()) return nullptr;
    stamps_.splice(stamps_.begin(), stamps_, it->second);
    return stamps_.front().texture.get();
}

// An unknown key is no error: _trim drops stamps without telling slots_ or over_layer_, which is
// why those hold keys and not iterators.
bool DrawCache::_erase_stamp(const std::string& full) {
    auto it = stamp_index_.find(full);
    if (it == stamp_index_.end()) return false;
    stamp_bytes_ -= it->second->bytes;
    stamps_.erase(it->second);
    stamp_index_.erase(it);
    return true;
}

bool DrawCache::stamp_over_layer(const std::string& key, const SDL_Rect& area,
                                 const std::function<void()>& draw) {
    if (!uses(STAMPS) || !uses(LAYERS) || !in_frame_ || offscreen_) return false;
    // The stamp includes the layer's pixels, so the ground must be the layer itself, complete and
    // not dimmed.
    if (!layer_ || layer_key_.empty() || ground_.texture != layer_.get() || ground_.dims != 0)
        return false;
    const SDL_Rect screen = _screen_area();
    if (area.w <= 0 || area.h <= 0 || !rect_contains(screen, area)) return false;
    // The screen must still show the layer there: nothing drawn over it yet this frame.
    for (std::size_t i = drawn_over_layer_from_; i < drawn_.size(); ++i) {
        if (rects_overlap(drawn_[i], area)) return false;
    }
    std::string full = _stamp_key(key, layer_key_, area);
    SDL_Texture* texture = _kept_stamp(full);
    if (!texture) {
        // First sight in a frame leaves a note and has the caller draw plainly; a request with the
        // same key in the next frame makes the stamp. A text that changes with each frame thus
        // never costs a texture.
        if (sighted_before_.count(full) == 0) {
            sighted_now_.insert(std::move(full));
            return false;
        }
        texture = _make_stamp(full, area, draw, "", layer_.get());
        if (!texture) return false;
        over_layer_.push_back(full);
        _bound_stamps_over_layer();
    }
    return _copy_stamp(texture, area);
}

void DrawCache::_drop_stamps_over_layer() {
    // These stamps contain pixels of the layer, so they must go when it is redrawn.
    for (const std::string& key : over_layer_) _erase_stamp(key);
    over_layer_.clear();
}

void DrawCache::_bound_stamps_over_layer() {
    // Texts that change now and then (a transfer's speed) leave stamps behind: the oldest go first.
    std::size_t bytes = 0;
    std::vector<std::string> kept;
    for (auto key = over_layer_.rbegin(); key != over_layer_.rend(); ++key) {
        auto it = stamp_index_.find(*key);
        if (it == stamp_index_.end()) continue;  // dropped already, as least recently used
        // Walks from the newest to the oldest. With a bound of 10 and sizes 4, 5, 3 and 1, the 3
        // would make 12 and is erased, while the 1 still fits and stays. The newest stays whatever
        // its size, because its texture is about to be copied.
        if (bytes + it->second->bytes > MAX_STAMP_OVER_LAYER_BYTES && !kept.empty()) {
            _erase_stamp(*key);
            continue;
        }
        bytes += it->second->bytes;
        kept.push_back(*key);
    }
    // The walk collected the keys newest first; reversing them restores the order that later calls
    // append to.
    over_layer_.assign(kept.rbegin(), kept.rend());
}

SDL_Texture* DrawCache::_make_stamp(const std::string& full, const SDL_Rect& area,
                                    const std::function<void()>& draw, const std::string& slot,
                                    SDL_Texture* base) {
    TexturePtr made(
        SDL_CreateTexture(renderer_, format_, SDL_TEXTUREACCESS_TARGET, area.w, area.h));
    if (!made) return nullptr;
    {
        // Declared after the texture and so destroyed before it: a failed return puts the old
        // target back before the texture is freed.
        const SavedRendererState saved(renderer_);
        if (SDL_SetRenderTarget(renderer_, made.get()) != 0) return nullptr;
        if (base) {
            // The source is the area on the layer and the target the whole texture of the same
            // size, so the pixels are copied one to one.
            if (SDL_RenderCopy(renderer_, base, &area, nullptr) != 0) return nullptr;
        } else {
            SDL_SetRenderDrawColor(renderer_, background_.r, background_.g, background_.b, 255);
            SDL_RenderClear(renderer_);
            saved.restore_colour();
        }
        // The offscreen copy is laid out as the screen, moved so that the area lands on it.
        SDL_Rect shifted{-area.x, -area.y, saved.viewport().w, saved.viewport().h};
        // For an area at 100, 50 the viewport starts at -100, -50. The callback keeps its normal
        // screen coordinates, and what it draws at 100, 50 lands at 0, 0.
        if (SDL_RenderSetViewport(renderer_, &shifted) != 0) return nullptr;
        draw();
    }
    // The texture already holds picture and ground together, so copying must replace the pixels;
    // blending would mix the ground in twice.
    SDL_SetTextureBlendMode(made.get(), SDL_BLENDMODE_NONE);
    if (!slot.empty()) {
        std::list<std::string>& held = slots_[slot];
        held.push_back(full);
        // A slot keeps its latest STAMPS_PER_SLOT stamps, so a picture that keeps changing does
        // not push other stamps out of the common bound.
        if (held.size() > STAMPS_PER_SLOT) {
            _erase_stamp(held.front());
            held.pop_front();
        }
    }
    Entry entry;
    entry.key = full;
    entry.bytes = static_cast<std::size_t>(area.w) * static_cast<std::size_t>(area.h) * 4;
    entry.texture = std::move(made);
    SDL_Texture* texture = entry.texture.get();
    stamps_.push_front(std::move(entry));
    stamp_index_[full] = stamps_.begin();
    stamp_bytes_ += stamps_.front().bytes;
    _trim(stamps_, stamp_index_, stamp_bytes_, MAX_STAMP_BYTES);
    return texture;
}

bool DrawCache::stamp_plain_parts(const std::string& key, const SDL_Rect& area,
                                  const SDL_Rect& keep_plain, const std::function<void()>& draw,
                                  const std::string& slot, std::vector<SDL_Rect>& rest) {
    rest.clear();
    if (!in_frame_ || offscreen_ || !uses(STAMPS) || area.w <= 0 || area.h <= 0) return false;
    // The area cut into parts that lie on nothing drawn yet and parts that do, none overlapping.
    constexpr std::size_t MAX_PARTS = 16;
    // Each recorded drawing moves its overlap from plain to rest and leaves up to four pieces. For
    // an area of 100 by 50 at 0, 0 and a drawing that covers x from 80 on, rest gets the right 20
    // columns and plain keeps the left 80. An overlap has left plain by the time the next drawing
    // is looked at, so it is not listed twice.
    std::vector<SDL_Rect> plain{area};
    for (const SDL_Rect& drawn : drawn_) {
        if (!rects_overlap(drawn, area)) continue;
        std::vector<SDL_Rect> left;
        for (const SDL_Rect& part : plain) {
            SDL_Rect under;
            if (!intersect_rects(part, drawn, under)) {
                left.push_back(part);
                continue;
            }
            rest.push_back(under);
            SDL_Rect pieces[4];
            const int count = subtract_rect(part, drawn, pieces);
            for (int i = 0; i < count; ++i) left.push_back(pieces[i]);
        }
        plain = std::move(left);
        if (plain.size() + rest.size() > MAX_PARTS) break;
    }
    const bool apart = std::none_of(rest.begin(), rest.end(), [&](const SDL_Rect& part) {
        return rects_overlap(part, keep_plain);
    });
    // Gives up with an empty rest, so the caller draws all of it: nothing is plain, the pieces are
    // too many, or an earlier drawing reaches into keep_plain. On success the caller still has to
    // draw the parts in rest.
    if (plain.empty() || plain.size() + rest.size() > MAX_PARTS || !apart) {
        rest.clear();
        return false;
    }
    const std::string full = _stamp_key(key, colour_key(background_), area);
    SDL_Texture* texture = _kept_stamp(full);
    if (!texture) texture = _make_stamp(full, area, draw, slot, nullptr);
    if (!texture) {
        rest.clear();
        return false;
    }
    for (const SDL_Rect& part : plain) {
        // Turns screen coordinates into the stamp's own: with the area at 40, 20 a part at 60, 20
        // is read from 20, 0.
        const SDL_Rect from{part.x - area.x, part.y - area.y, part.w, part.h};
        if (!_copy_stamp(texture, part, &from)) {
            rest.clear();
            return false;
        }
    }
    return true;
}

bool DrawCache::_copy_stamp(SDL_Texture* texture, const SDL_Rect& area, const SDL_Rect* from) {
    // Announced as opaque, because a stamp brings its ground with it and needs none painted
    // beneath.
    _prepare(area, true);
    if (SDL_RenderCopy(renderer_, texture, from, &area) != 0) return false;
    _record(area);
    return true;
}

bool DrawCache::stamp_over_screen(const std::string& key, const SDL_Rect& area,
                                  const std::function<void()>& draw) {
    if (!uses(STAMPS) || !_screen_pixels_open()) return false;
    SDL_Rect on_screen;
    // Cut to the screen, as the row copies below would otherwise run outside the surface.
    if (!intersect_rects(area, _screen_area(), on_screen)) return false;
    _prepare(on_screen, false);  // what lies there now, as plain drawing has it by this point
    std::vector<Uint32> under;
    // The pixels beneath are part of what identifies a stamp. If they, the key and the area all
    // match, the result of the earlier drawing is written back; if anything beneath has changed,
    // the drawing is done anew.
    if (!_read_screen(on_screen, under)) return false;
    _record(on_screen);
    for (auto it = screen_stamps_.begin(); it != screen_stamps_.end(); ++it) {
        if (it->key != key || !SDL_RectEquals(&it->area, &on_screen) || it->under != under)
            continue;
        screen_stamps_.splice(screen_stamps_.begin(), screen_stamps_, it);
        if (_write_screen(on_screen, it->over)) return true;
        break;  // the screen could not be written: draw after all
    }
    draw();
    ScreenStamp made{key, on_screen, std::move(under), {}};
    if (!_read_screen(on_screen, made.over)) return true;  // drawn, only not kept
    // Counted before the move, which empties the pixel vectors.
    screen_stamp_bytes_ += made.bytes();
    screen_stamps_.push_front(std::move(made));
    // The stamp just made stays, even alone beyond the bound: the next frame may want it.
    while (screen_stamp_bytes_ > MAX_SCREEN_STAMP_BYTES && screen_stamps_.size() > 1) {
        screen_stamp_bytes_ -= screen_stamps_.back().bytes();
        screen_stamps_.pop_back();
    }
    return true;
}

bool DrawCache::_read_screen(const SDL_Rect& area, std::vector<Uint32>& pixels) {
    pixels.resize(static_cast<std::size_t>(area.w) * static_cast<std::size_t>(area.h));
    return _on_screen_pixels([&] {
        for (int row = 0; row < area.h; ++row) {
            const Uint32* from = _screen_row(area.y + row, area.x);
            std::copy(from, from + area.w,
                      pixels.begin() + static_cast<std::ptrdiff_t>(row) * area.w);
        }
    });
}

bool DrawCache::_write_screen(const SDL_Rect& area, const std::vector<Uint32>& pixels) {
    return _on_screen_pixels([&] {
        for (int row = 0; row < area.h; ++row) {
            const auto from = pixels.begin() + static_cast<std::ptrdiff_t>(row) * area.w;
            std::copy(from, from + area.w, _screen_row(area.y + row, area.x));
        }
    });
}

bool DrawCache::layer(const std::string& key, const std::function<void()>& draw) {
    // The layer is the bottom of the frame, so it is refused once anything has been drawn.
    if (!in_frame_ || offscreen_ || !drawn_.empty()) return false;
    SDL_Rect viewport;
    SDL_RenderGetViewport(renderer_, &viewport);
    std::string full = key;
    full += '\0';
    full += colour_key(background_);
    SDL_BlendMode mode = SDL_BLENDMODE_NONE;
    SDL_GetRenderDrawBlendMode(renderer_, &mode);
    full += std::to_string(static_cast<int>(mode)) + "|" + std::to_string(viewport.w) + "x" +
            std::to_string(viewport.h);
    // A key seen for the first time is drawn straight to the screen. If the next call brings the
    // same key, the layer is drawn into the texture, and from the third on it is just laid as the
    // ground. A view that changes all the time thus never pays for the detour.
    const bool steady = full == last_key_;
    last_key_ = full;
    if (layer_ && full == layer_key_) {
        ground_areas_ = layer_drawn_;
        _lay_ground(layer_.get());
        return true;
    }
    auto draw_on_screen = [&] {
        draw();
        ground_areas_ = drawn_;
        return true;
    };
    if (!steady) return draw_on_screen();
    int width = 0, height = 0;
    if (layer_) SDL_QueryTexture(layer_.get(), nullptr, nullptr, &width, &height);
    if (!layer_ || width != viewport.w || height != viewport.h) {
        layer_.reset(SDL_CreateTexture(renderer_, format_, SDL_TEXTUREACCESS_TARGET, viewport.w,
                                       viewport.h));
        if (!layer_) return draw_on_screen();
        SDL_SetTextureBlendMode(layer_.get(), SDL_BLENDMODE_NONE);
    }
    // Cleared before drawing: if the callback throws or the target cannot be set, a half-drawn
    // texture must not pass for the old layer.
    layer_key_.clear();
    _drop_stamps_over_layer();
    bool targeted = false;
    {
        const SavedRendererState saved(renderer_);
        targeted = SDL_SetRenderTarget(renderer_, layer_.get()) == 0;
        if (targeted) {
            SDL_SetRenderDrawColor(renderer_, background_.r, background_.g, background_.b, 255);
            SDL_RenderClear(renderer_);
            saved.restore_colour();
            // While this is set, drawings are recorded in drawn_ but lay no ground, since they go
            // to the texture and not to the screen.
            offscreen_ = true;
            try {
                draw();
            } catch (...) {
                offscreen_ = false;
                // The recorded areas never reached the screen, so they must not count as drawn
                // there.
                drawn_.clear();
                throw;
            }
            offscreen_ = false;
        }
    }
    if (!targeted) return draw_on_screen();
    // Kept with the layer, because a later frame that reuses it runs no callback and needs these
    // areas from here. drawn_ is emptied since _lay_ground records them again.
    layer_drawn_ = drawn_;
    drawn_.clear();
    layer_key_ = full;
    ground_areas_ = layer_drawn_;
    _lay_ground(layer_.get());
    return true;
}

SDL_Texture* DrawCache::_dimmed(std::size_t level, SDL_Color colour) {
    // Level 0 dims the layer, and each higher level dims the copy below it. The key is built from
    // the source's key and the colour, so a new layer or another colour at a lower level makes the
    // copies above it stale as well.
    const std::string& source_key = level == 0 ? layer_key_ : dimmed_key_[level - 1];
    SDL_Texture* source = level == 0 ? layer_.get() : dimmed_[level - 1].get();
    const std::string key = source_key + '\0' + colour_key(colour);
    if (dimmed_[level] && dimmed_key_[level] == key) return dimmed_[level].get();
    int width = 0, height = 0;
    SDL_QueryTexture(source, nullptr, nullptr, &width, &height);
    // Without a key the copy counts as unfinished; it is set again only after all the steps below
    // have succeeded.
    dimmed_key_[level].clear();
    if (!dimmed_[level]) {
        dimmed_[level].reset(
            SDL_CreateTexture(renderer_, format_, SDL_TEXTUREACCESS_TARGET, width, height));
        if (!dimmed_[level]) return nullptr;
        SDL_SetTextureBlendMode(dimmed_[level].get(), SDL_BLENDMODE_NONE);
    }
    const SDL_Rect all{0, 0, width, height};
    bool ok = false;
    {
        const SavedRendererState saved(renderer_);
        ok = SDL_SetRenderTarget(renderer_, dimmed_[level].get()) == 0 &&
             SDL_RenderCopy(renderer_, source, nullptr, &all) == 0 &&
             SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND) == 0 &&
             SDL_SetRenderDrawColor(renderer_, colour.r, colour.g, colour.b, colour.a) == 0 &&
             SDL_RenderFillRect(renderer_, &all) == 0;
    }
    if (!ok) return nullptr;
    dimmed_key_[level] = key;
    return dimmed_[level].get();
}

bool DrawCache::_dimmed_colour(SDL_Color colour, SDL_Color& dimmed) const {
    if (!_fills_on_screen_pixels()) return false;
    // One pixel of the screen's format, blended as the screen's pixels are.
    SurfacePtr pixel(SDL_CreateRGBSurfaceWithFormat(0, 1, 1, 32, screen_->format->format));
    if (!pixel) return false;
    const SDL_Color& c = ground_.colour;
    if (SDL_FillRect(pixel.get(), nullptr, SDL_MapRGB(pixel->format, c.r, c.g, c.b)) != 0)
        return false;
    // One blended pixel gives the colour of the whole dimmed ground, with the same rounding as the
    // boxes that blend_fill dims on the screen. A colour worked out separately could differ by a
    // step and show as edges.
    blend_fill_pixels(pixel.get(), SDL_Rect{0, 0, 1, 1}, colour);
    SDL_GetRGB(*static_cast<const Uint32*>(pixel->pixels), pixel->format, &dimmed.r, &dimmed.g,
               &dimmed.b);
    dimmed.a = 255;
    return true;
}

// Dims the screen without touching each pixel: the ground is swapped for a dimmed one, and only
// boxes already laid are dimmed in place. The part within covered is left as it is, so the caller
// has to paint that over completely.
bool DrawCache::dim_ground(const SDL_Rect& area, SDL_Color colour, const SDL_Rect& covered) {
    if (!in_frame_ || offscreen_ || !ground_.pending) return false;
    if (!ground_.texture && !uses(LAZY_GROUND)) return false;
    if (ground_.texture && (!uses(LAYERS) || ground_.dims >= MAX_DIMS)) return false;
    const SDL_Rect screen = _screen_area();
    // The ground is one for the whole screen, so a smaller area cannot be dimmed this way.
    if (!SDL_RectEquals(&area, &screen)) return false;
    SDL_Texture* dimmed = nullptr;
    SDL_Color dimmed_colour = ground_.colour;
    if (ground_.texture) {
        int width = 0, height = 0;
        SDL_QueryTexture(layer_.get(), nullptr, nullptr, &width, &height);
        if (width != screen.w || height != screen.h) return false;
        dimmed = _dimmed(ground_.dims, colour);
        if (!dimmed) return false;
    } else if (!_dimmed_colour(colour, dimmed_colour)) {
        return false;
    }
    // What was drawn over the ground is dimmed where it lies; the rest of the screen is to come
    // from the dimmed copy.
    SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(renderer_, colour.r, colour.g, colour.b, colour.a);
    const std::vector<SDL_Rect> drawn_over = ground_.done;
    for (const SDL_Rect& box : drawn_over) {
        SDL_Rect parts[4];
        const int count = subtract_rect(box, covered, parts);
        for (int i = 0; i < count; ++i) {
            if (blend_fill(parts[i], colour)) continue;
            note_drawn(parts[i]);
            if (SDL_RenderFillRect(renderer_, &parts[i]) != 0) return false;
        }
    }
    // The list of done boxes stays: those were dimmed in the loop, and what is still pending will
    // come from the dimmed ground.
    ground_.texture = dimmed;
    ground_.colour = dimmed_colour;
    ++ground_.dims;
    // The whole screen now counts as drawn on. Stamps that carry the undimmed background are
    // thereby kept off it, and texts no longer take older solid fills for intact.
    _record(screen);
    if (!uses(LAZY_GROUND)) _prepare(screen, false);
    return true;
}

// Each byte count is reset with its container, or _trim would work from a wrong sum.
void DrawCache::clear() {
    for (std::size_t i = 0; i < MAX_DIMS; ++i) {
        dimmed_[i].reset();
        dimmed_key_[i].clear();
    }
    layer_.reset();
    layer_key_.clear();
    layer_drawn_.clear();
    ground_areas_.clear();
    last_key_.clear();
    texts_.clear();
    text_index_.clear();
    text_bytes_ = 0;
    stamps_.clear();
    stamp_index_.clear();
    stamp_bytes_ = 0;
    slots_.clear();
    over_layer_.clear();
    screen_stamps_.clear();
    screen_stamp_bytes_ = 0;
    sighted_now_.clear();
    sighted_before_.clear();
    drawn_.clear();
    // ground_.texture may point at the layer or a dimmed copy freed above, so it must not outlive
    // them.
    ground_ = Ground{};
}
