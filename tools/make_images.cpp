// Draws the shipped pictures (button guides, platform cards, the placeholder) into an images
// folder.
//
// Usage: tilvane-make-images <font.ttf> <systems.json> <images folder>
//
// Everything is drawn with anti-aliased distance functions on a float canvas and text from
// SDL_ttf, then written with IMG_SavePNG. No window or video driver is needed, and the same
// inputs always give the same files.
#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/handles.h"

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------------------------
// Colours and the canvas

struct Rgba {
    float r = 0, g = 0, b = 0, a = 1;  // straight (not premultiplied), 0..1
};

// Takes the usual 0..255 channel values but leaves alpha on the 0..1 scale, so rgb(0, 0, 0, 0.5f)
// is half-transparent black.
Rgba rgb(int r, int g, int b, float a = 1.0f) {
    return {r / 255.0f, g / 255.0f, b / 255.0f, a};
}
Rgba with_alpha(Rgba c, float a) {
    return {c.r, c.g, c.b, a};
}
// Interpolates straight colours, alpha included: t = 0 gives x and t = 1 gives y. t isn't clamped
// here, so a caller that may stray outside 0..1 has to clamp first, as linear() does.
Rgba mix(Rgba x, Rgba y, float t) {
    return {x.r + (y.r - x.r) * t, x.g + (y.g - x.g) * t, x.b + (y.b - x.b) * t,
            x.a + (y.a - x.a) * t};
}
// White is given the alpha of c, so both ends of the mix agree on alpha and only the colour
// channels move. darken() does the same with black.
Rgba lighten(Rgba c, float t) {
    return mix(c, rgb(255, 255, 255, c.a), t);
}
Rgba darken(Rgba c, float t) {
    return mix(c, rgb(0, 0, 0, c.a), t);
}

// The application's dark palette, so the pictures sit naturally on its screens.
const Rgba BG_DARK = rgb(18, 18, 24);
const Rgba CARD_BG = rgb(28, 28, 36);
const Rgba CARD_SELECTED = rgb(38, 38, 48);
const Rgba CARD_BORDER = rgb(48, 48, 64);
const Rgba TEXT_PRIMARY = rgb(255, 255, 255);
const Rgba TEXT_SECONDARY = rgb(180, 180, 200);
const Rgba TEXT_ACCENT = rgb(130, 160, 255);
const Rgba TEXT_TITLE = rgb(230, 230, 255);
const Rgba TEXT_PLACEHOLDER = rgb(100, 100, 120);

// A point or offset in canvas pixels. y grows downwards like the pixel rows, so a negative y
// offset moves a shape up.
struct Vec {
    float x, y;
};
Vec operator+(Vec a, Vec b) {
    return {a.x + b.x, a.y + b.y};
}
Vec operator-(Vec a, Vec b) {
    return {a.x - b.x, a.y - b.y};
}
Vec operator*(Vec a, float k) {
    return {a.x * k, a.y * k};
}
float dot(Vec a, Vec b) {
    return a.x * b.x + a.y * b.y;
}
float length(Vec a) {
    return std::sqrt(dot(a, a));
}

// Signed distances in pixels: negative inside, positive outside.
using Sdf = std::function<float(Vec)>;
using Paint = std::function<Rgba(Vec)>;

// The lambdas in these shape builders capture by value, so an Sdf owns all it needs and can
// outlive the arguments it was built from.
Sdf circle(Vec c, float r) {
    return [=](Vec p) { return length(p - c) - r; };
}

// A rounded box is a smaller sharp-cornered box grown outwards by `radius`. The arguments are half
// extents from the centre, and the radius should not exceed either of them.
Sdf round_box(Vec c, float half_w, float half_h, float radius) {
    return [=](Vec p) {
        // abs() folds the plane into one quadrant, so one corner stands for all four. With half_w
        // = half_h = 10 and radius 2, the point 10 to the right of the centre gives qx = 2 and qy
        // = -8.
        float qx = std::abs(p.x - c.x) - (half_w - radius);
        float qy = std::abs(p.y - c.y) - (half_h - radius);
        float outside = length({std::max(qx, 0.0f), std::max(qy, 0.0f)});
        // The first term counts outside the inner box and the second inside it, so one of them is
        // zero. In the example above that is 2 + 0 - 2 = 0, exactly on the outline.
        return outside + std::min(std::max(qx, qy), 0.0f) - radius;
    };
}

// A line segment from a to b thickened by r, with round ends. The two ends must differ, because
// the projection divides by the squared length of the segment.
Sdf capsule(Vec a, Vec b, float r) {
    return [=](Vec p) {
        Vec pa = p - a, ba = b - a;
        // h is how far along the segment the point projects. Clamping it to 0..1 makes points
        // beyond an end measure to that end, which is what rounds the caps.
        float h = std::clamp(dot(pa, ba) / dot(ba, ba), 0.0f, 1.0f);
        return length(pa - ba * h) - r;
    };
}

// Any simple polygon, points in order.
Sdf polygon(std::vector<Vec> v) {
    // Needs at least one vertex, and neighbouring vertices must differ because each edge is
    // divided by its squared length. Clockwise and anticlockwise orders both work.
    return [v = std::move(v)](Vec p) {
        float d = dot(p - v[0], p - v[0]);
        float s = 1.0f;
        // j trails i by one and starts at the last vertex, so the closing edge is covered along
        // with the others.
        for (size_t i = 0, j = v.size() - 1; i < v.size(); j = i, ++i) {
            Vec e = v[j] - v[i], w = p - v[i];
            // The offset from the point to its nearest spot on this edge. Distances are compared
            // squared, which leaves a single square root for the end.
            Vec b = w - e * std::clamp(dot(w, e) / dot(e, e), 0.0f, 1.0f);
            d = std::min(d, dot(b, b));
            // Together these test whether a horizontal ray from p crosses this edge. The half-open
            // comparison (>= at one end, < at the other) counts a vertex shared by two edges once
            // instead of twice.
            bool c1 = p.y >= v[i].y, c2 = p.y<v[j].y, c3 = e.x * w.y> e.y * w.x;
            // Either all three hold or none does, depending on whether the edge runs up or down.
            // Each crossing flips the sign, so an odd number leaves s = -1, meaning inside.
            if ((c1 && c2 && c3) || (!c1 && !c2 && !c3)) s = -s;
        }
        return s * std::sqrt(d);
    };
}

Sdf unite(Sdf a, Sdf b) {
    // The nearer shape wins. A union filled once also blends overlapping parts a single time,
    // which matters for translucent paint: two separate fills would show a darker overlap.
    return [=](Vec p) { return std::min(a(p), b(p)); };
}
Sdf intersect(Sdf a, Sdf b) {
    // A point is inside only when both distances are negative. Near corners the result can be
    // smaller than the true distance but not larger, which is the condition Canvas::fill needs to
    // skip blocks.
    return [=](Vec p) { return std::max(a(p), b(p)); };
}
Sdf subtract(Sdf a, Sdf b) {
    // Negating b turns it inside out, so this is the intersection of a with everything outside b.
    return [=](Vec p) { return std::max(a(p), -b(p)); };
}
// A band of the given width along the outline of a shape.
Sdf stroke(Sdf a, float width) {
    // The band straddles the outline, half the width on each side. A stroke of 6 therefore reaches
    // 3 pixels beyond the shape and 3 pixels into it.
    return [=](Vec p) { return std::abs(a(p)) - width / 2; };
}

Paint solid(Rgba c) {
    return [=](Vec) { return c; };
}
// Projects the point on the line from `from` to `to`, so the colour is constant along
// perpendiculars to it and holds its end value past either end. The two points must differ, or
// len2 is zero.
Paint linear(Vec from, Rgba c0, Vec to, Rgba c1) {
    Vec d = to - from;
    float len2 = dot(d, d);
    return [=](Vec p) { return mix(c0, c1, std::clamp(dot(p - from, d) / len2, 0.0f, 1.0f)); };
}

// A coverage mask, 0..1 per pixel, with the pixel row where the text's baseline lies.
struct Mask {
    int w = 0, h = 0;
    int baseline = 0;
    std::vector<float> a;
    float at(int x, int y) const {
        // Reads outside the mask count as empty, which lets box_blur() run its window past the
        // edges without checks of its own.
        return (x < 0 || y < 0 || x >= w || y >= h) ? 0.0f : a[size_t(y) * w + x];
    }
};

// A float RGBA picture that starts fully transparent. Shapes and text masks are painted in call
// order, later ones over earlier ones, and to_surface() turns the result into 8-bit pixels at the
// end.
class Canvas {
  public:
    Canvas(int w, int h) : w_(w), h_(h), px_(size_t(w) * h * 4, 0.0f) {}
    int width() const { return w_; }
    int height() const { return h_; }

    // Source-over with straight colour `c` covering `coverage` of pixel (x, y).
    void blend(int x, int y, Rgba c, float coverage) {
        // Clipping happens here, so text and shadows may be placed partly off the canvas by their
        // callers.
        if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
        float a = std::clamp(c.a * coverage, 0.0f, 1.0f);
        if (a <= 0) return;
        float* p = &px_[(size_t(y) * w_ + x) * 4];
        // The stored colour is already multiplied by its alpha, so the new colour is scaled by a
        // and the old one just fades by 1 - a. White at a = 0.5 over opaque black gives 0.5 in
        // each colour channel and alpha 0.5 + 0.5 = 1.
        p[0] = c.r * a + p[0] * (1 - a);
        p[1] = c.g * a + p[1] * (1 - a);
        p[2] = c.b * a + p[2] * (1 - a);
        p[3] = a + p[3] * (1 - a);
    }

    // Coverage from the distance at the pixel centre gives one pixel of anti-aliasing.
    // The distances never overstate how far a shape is, so a block whose centre lies further
    // out than its half diagonal holds no ink and is skipped whole.
    void fill(const Sdf& shape, const Paint& paint) {
        constexpr int B = 8;
        // Half the diagonal of an 8-pixel block is about 5.66, and the extra 0.5 is the distance
        // at which coverage reaches zero. Beyond roughly 6.16 from the block centre, no pixel in
        // it can receive ink.
        const float reach = B * 0.7072f + 0.5f;
        for (int by = 0; by < h_; by += B)
            for (int bx = 0; bx < w_; bx += B) {
                // This relies on the distance changing by at most one per pixel of travel. A new
                // shape function that grows faster than that would lose whole blocks near its
                // edge.
                if (shape({bx + B / 2.0f, by + B / 2.0f}) > reach) continue;
                for (int y = by; y < std::min(by + B, h_); ++y)
                    for (int x = bx; x < std::min(bx + B, w_); ++x) {
                        // Pixels are sampled at their centres, so pixel 0 lies at 0.5 and a shape
                        // edge on a whole number falls between two pixels and stays crisp.
                        Vec p{x + 0.5f, y + 0.5f};
                        // A distance of -0.5 or less gives full coverage, 0 gives half and 0.5 or
                        // more gives none.
                        float coverage = std::clamp(0.5f - shape(p), 0.0f, 1.0f);
                        if (coverage > 0) blend(x, y, paint(p), coverage);
                    }
            }
    }
    void fill(const Sdf& shape, Rgba c) { fill(shape, solid(c)); }

    void draw_mask(const Mask& m, int x0, int y0, Rgba c) {
        for (int y = 0; y < m.h; ++y)
            for (int x = 0; x < m.w; ++x) blend(x0 + x, y0 + y, c, m.at(x, y));
    }

    // Converts to straight alpha, since PNG stores colour unmultiplied. White at half coverage on
    // an empty canvas is held as 0.5 in all four channels and comes out as 255, 255, 255, 128.
    SurfacePtr to_surface() const {
        // RGBA32 names the byte order R, G, B, A in memory on both little- and big-endian
        // machines, which the byte-wise writes below depend on.
        SurfacePtr s(SDL_CreateRGBSurfaceWithFormat(0, w_, h_, 32, SDL_PIXELFORMAT_RGBA32));
        if (!s) throw std::runtime_error(std::string("SDL_CreateRGBSurface: ") + SDL_GetError());
        auto to8 = [](float v) { return Uint8(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
        for (int y = 0; y < h_; ++y) {
            // Rows are stepped by pitch, in bytes, because a surface may pad its rows beyond w *
            // 4.
            auto* row = static_cast<Uint8*>(s->pixels) + size_t(y) * s->pitch;
            for (int x = 0; x < w_; ++x) {
                const float* p = &px_[(size_t(y) * w_ + x) * 4];
                float a = p[3];
                Uint8* o = row + x * 4;
                // Fully transparent pixels are stored as transparent black so the files stay
                // identical run to run and scale without coloured fringes.
                o[0] = a > 0 ? to8(p[0] / a) : 0;
                o[1] = a > 0 ? to8(p[1] / a) : 0;
                o[2] = a > 0 ? to8(p[2] / a) : 0;
                o[3] = to8(a);
            }
        }
        return s;
    }

  private:
    int w_, h_;
    std::vector<float> px_;  // premultiplied RGBA
};

// Averages over a square window in two passes, rows first and then columns, which costs far less
// than visiting the whole square for each pixel. With radius 2 a single full pixel becomes a 5 x 5
// patch of 1/25 = 0.04.
Mask box_blur(const Mask& m, int radius) {
    Mask out = m;
    // The result grows by the radius on each side so the blur isn't cut off, and the baseline
    // moves down with it. A caller must draw it that much further up and left to line up with the
    // source.
    out.w = m.w + 2 * radius;
    out.h = m.h + 2 * radius;
    out.baseline = m.baseline + radius;
    std::vector<float> tmp(size_t(out.w) * out.h, 0.0f);
    out.a.assign(tmp.size(), 0.0f);
    float n = float(2 * radius + 1);
    for (int y = 0; y < out.h; ++y)
        for (int x = 0; x < out.w; ++x) {
            float sum = 0;
            // Subtracting the radius maps the enlarged output back to source coordinates.
            for (int k = -radius; k <= radius; ++k) sum += m.at(x - radius + k, y - radius);
            tmp[size_t(y) * out.w + x] = sum / n;
        }
    for (int y = 0; y < out.h; ++y)
        for (int x = 0; x < out.w; ++x) {
            float sum = 0;
            for (int k = -radius; k <= radius; ++k) {
                int yy = y + k;
                if (yy >= 0 && yy < out.h) sum += tmp[size_t(yy) * out.w + x];
            }
            // Rows skipped above and below hold no ink, so the sum is still divided by the full
            // window size; dividing by fewer would brighten the edges.
            out.a[size_t(y) * out.w + x] = sum / n;
        }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Text

class TextRenderer {
  public:
    explicit TextRenderer(std::string font_path) : font_path_(std::move(font_path)) {}

    // The text as a coverage mask trimmed to its ink left and right; the height is the font's
    // line, so every label drawn at one size shares its baseline.
    Mask render(const std::string& text, int size, bool bold) {
        // The font stays owned by the cache in fonts_, so this pointer must not be closed here.
        TTF_Font* f = font(size, bold);
        SurfacePtr raw(TTF_RenderUTF8_Blended(f, text.c_str(), SDL_Color{255, 255, 255, 255}));
        if (!raw)
            throw std::runtime_error("TTF_RenderUTF8_Blended: " + std::string(TTF_GetError()));
        // Conversion to ARGB8888 fixes the layout to one 32-bit value per pixel with alpha in the
        // top byte, which is what the shift in alpha() reads. Blended text carries its coverage in
        // alpha, so the colour is ignored.
        SurfacePtr s(SDL_ConvertSurfaceFormat(raw.get(), SDL_PIXELFORMAT_ARGB8888, 0));
        if (!s)
            throw std::runtime_error("SDL_ConvertSurfaceFormat: " + std::string(SDL_GetError()));
        // These start crossed over, so text without a single inked pixel leaves right < left.
        int left = s->w, right = -1;
        auto alpha = [&](int x, int y) {
            auto* row = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(s->pixels) +
                                                        size_t(y) * s->pitch);
            return float(row[x] >> 24) / 255.0f;
        };
        for (int y = 0; y < s->h; ++y)
            for (int x = 0; x < s->w; ++x)
                if (alpha(x, y) > 0) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        Mask m;
        m.baseline = TTF_FontAscent(f);
        // Text made of blanks gives an empty mask with w = 0 and h = 0, which draws nothing.
        if (right < left) return m;
        m.w = right - left + 1;
        m.h = s->h;
        m.a.resize(size_t(m.w) * m.h);
        for (int y = 0; y < m.h; ++y)
            for (int x = 0; x < m.w; ++x) m.a[size_t(y) * m.w + x] = alpha(left + x, y);
        return m;
    }

    // Height of a capital letter above the baseline at this size.
    int cap_height(int size, bool bold) {
        int minx, maxx, miny, maxy, advance;
        TTF_GlyphMetrics(font(size, bold), 'H', &minx, &maxx, &miny, &maxy, &advance);
        // maxy of the glyph is the distance from the baseline to its top, so for a flat letter
        // such as H it is the capital height.
        return maxy;
    }

    // The largest size whose capitals are at most `max_cap` high and whose ink is at most
    // `max_width` wide.
    int fit(const std::string& text, int max_cap, int max_width, bool bold) {
        int size = 8;
        // Tries sizes upwards and stops at the first that breaks a limit, on the basis that text
        // grows with size. Size 8 is the floor and is returned even when it is already too large,
        // so the limits aren't guaranteed for very long text.
        for (int candidate = 8; candidate <= 200; ++candidate) {
            int advance = 0, line = 0;
            if (cap_height(candidate, bold) > max_cap) break;
            TTF_SizeUTF8(font(candidate, bold), text.c_str(), &advance, &line);
            // The advance is a cheap upper bound of the ink; only near the limit is it rendered.
            if (advance > max_width && render(text, candidate, bold).w > max_width) break;
            size = candidate;
        }
        return size;
    }

  private:
    // Opens each combination of size and style once and reuses it. fit() walks through many sizes
    // for each label, so without the cache the font file would be reopened constantly.
    TTF_Font* font(int size, bool bold) {
        auto key = std::make_pair(size, bold);
        auto it = fonts_.find(key);
        if (it != fonts_.end()) return it->second.get();
        FontPtr f(TTF_OpenFont(font_path_.c_str(), size));
        if (!f) throw std::runtime_error("TTF_OpenFont " + font_path_ + ": " + TTF_GetError());
        // Style is a property of the opened font, so bold has to be part of the cache key;
        // otherwise one caller's setting would leak into another's text.
        TTF_SetFontStyle(f.get(), bold ? TTF_STYLE_BOLD : TTF_STYLE_NORMAL);
        TTF_SetFontHinting(f.get(), TTF_HINTING_LIGHT);
        return fonts_.emplace(key, std::move(f)).first->second.get();
    }

    std::string font_path_;
    // Owns the opened fonts. They must be released before TTF_Quit(), which holds because the
    // renderer is a local of run() and is gone by the time main() shuts SDL_ttf down.
    std::map<std::pair<int, bool>, FontPtr> fonts_;
};

// Draws the text with its ink centred on `center_x` and its baseline on `baseline_y`.
void draw_text(Canvas& canvas, const Mask& m, float center_x, int baseline_y, Rgba colour,
               float shadow_alpha = 0.0f) {
    int x = int(std::lround(center_x - m.w / 2.0f));
    // Row m.baseline of the mask has to land on baseline_y, so the top of the mask goes that many
    // rows higher.
    int y = baseline_y - m.baseline;
    if (shadow_alpha > 0) {
        Mask soft = box_blur(m, 2);
        // The -2 in both directions undoes the padding added by the blur and the +2 drops the
        // shadow two pixels. The -2 offsets have to follow if the blur radius changes. The shadow
        // goes down first so the text covers it.
        canvas.draw_mask(soft, x - 2, y - 2 + 2, rgb(0, 0, 0, shadow_alpha));
    }
    canvas.draw_mask(m, x, y, colour);
}

void save(const Canvas& canvas, const fs::path& file) {
    fs::create_directories(file.parent_path());
    SurfacePtr s = canvas.to_surface();
    // Written beside the target and renamed, so an interrupted build never leaves half a file.
    fs::path tmp = file;
    tmp += ".tmp";
    if (IMG_SavePNG(s.get(), tmp.string().c_str()) != 0)
        throw std::runtime_error("IMG_SavePNG " + tmp.string() + ": " + IMG_GetError());
    // The temporary file sits in the same folder, so this is a plain rename on one filesystem, and
    // it replaces a picture left by an earlier run.
    fs::rename(tmp, file);
}

// ---------------------------------------------------------------------------------------------
// Button guides: a glyph on top and a one-word label under it, on a transparent background.
// 150 x 78 is drawn 75 x 39 in the guide row, which keeps it clear of the screen's bottom edge.

constexpr int GUIDE_W = 150;
constexpr int GUIDE_H = 78;
// With a glyph radius of 20, a centre at y = 21 leaves one pixel free above it and puts its lower
// edge at 41.
constexpr Vec GLYPH_CENTER{GUIDE_W / 2.0f, 21.0f};
// These copies work because constants in one source file are initialised from top to bottom; they
// must stay below the palette.
const Rgba GLYPH_FACE = TEXT_TITLE;
const Rgba GLYPH_INK = BG_DARK;

enum class Glyph { Round, Pill, Shoulder, DPadAll, DPadVertical };

struct Guide {
    std::string file;
    Glyph glyph;
    std::string button;  // text on the glyph
    std::string label;
};

// Centres text on the glyph by its capital height, not by the font's line height, which would
// include room for descenders and push it off centre.
void draw_glyph_text(Canvas& c, TextRenderer& text, const std::string& s, int max_cap,
                     int max_width) {
    int size = text.fit(s, max_cap, max_width, true);
    Mask m = text.render(s, size, true);
    int cap = text.cap_height(size, true);
    // A capital height of 20 puts the baseline at 21 + 10 = 31, so the letter spans rows 11 to 31
    // around the centre at 21.
    draw_text(c, m, GLYPH_CENTER.x, int(std::lround(GLYPH_CENTER.y + cap / 2.0f)), GLYPH_INK);
}

// Draws both bars in either case. When horizontal movement isn't active, its bar is dimmed and
// gets no arrows, so the picture still reads as a cross.
void draw_dpad(Canvas& c, bool horizontal_active) {
    Vec o = GLYPH_CENTER;
    const float arm = 20.0f, half = 7.5f;
    Rgba dim = with_alpha(TEXT_PLACEHOLDER, 1.0f);
    Sdf vertical = round_box(o, half, arm, 3.0f);
    Sdf horizontal = round_box(o, arm, half, 3.0f);
    c.fill(horizontal, horizontal_active ? GLYPH_FACE : dim);
    // The vertical bar goes on second so the shared middle takes the bright face colour even when
    // the horizontal bar is dim.
    c.fill(vertical, GLYPH_FACE);
    c.fill(circle(o, 3.2f), with_alpha(GLYPH_INK, 0.35f));
    auto arrow = [&](Vec tip, Vec dir) {
        Vec side{-dir.y, dir.x};
        // `dir` must have length 1: the triangle runs 5.5 back from its tip and 4.5 to each side.
        // The upper arrow has its tip 17 above the centre and its base at 11.5, well inside the
        // 7.5 half width of the bar.
        Vec base = tip - dir * 5.5f;
        c.fill(polygon({tip, base + side * 4.5f, base - side * 4.5f}), GLYPH_INK);
    };
    arrow(o + Vec{0, -arm + 3}, {0, -1});
    arrow(o + Vec{0, arm - 3}, {0, 1});
    if (horizontal_active) {
        arrow(o + Vec{-arm + 3, 0}, {-1, 0});
        arrow(o + Vec{arm - 3, 0}, {1, 0});
    }
}

void make_guide(TextRenderer& text, const Guide& g, const fs::path& out) {
    Canvas c(GUIDE_W, GUIDE_H);
    switch (g.glyph) {
        case Glyph::Round:
            c.fill(circle(GLYPH_CENTER, 20.0f), GLYPH_FACE);
            draw_glyph_text(c, text, g.button, 20, 28);
            break;
        case Glyph::Pill:
            c.fill(round_box(GLYPH_CENTER, 44.0f, 15.0f, 15.0f), GLYPH_FACE);
            draw_glyph_text(c, text, g.button, 14, 70);
            break;
        case Glyph::Shoulder:
            // A shoulder button: flat bottom, its outer top corner swept round.
            c.fill(intersect(
                       round_box(GLYPH_CENTER + Vec{0, 2}, 30.0f, 17.0f, 6.0f),
                       circle(GLYPH_CENTER + Vec{g.button == "L" ? 22.0f : -22.0f, 30.0f}, 56.0f)),
                   GLYPH_FACE);
            draw_glyph_text(c, text, g.button, 19, 40);
            break;
        case Glyph::DPadAll:
            draw_dpad(c, true);
            break;
        case Glyph::DPadVertical:
            draw_dpad(c, false);
            break;
    }
    // Capitals of at most 20 above a baseline at 69 start at 49 or lower, clear of the glyph that
    // ends at 41. The 9 rows below the baseline leave room for descenders, as in "Page".
    int size = text.fit(g.label, 20, GUIDE_W - 4, true);
    draw_text(c, text.render(g.label, size, true), GUIDE_W / 2.0f, 69, TEXT_PRIMARY);
    save(c, out);
}

// ---------------------------------------------------------------------------------------------
// Platform cards. The grid stretches a picture onto 210 x 80 pixels of a card at 1280 x 720;
// 420 x 160 keeps that shape and stays sharp on larger screens.

constexpr int CARD_W = 420;
constexpr int CARD_H = 160;

enum class Icon {
    Handheld,
    HandheldWide,
    DualScreen,
    Console,
    Disc,
    Computer,
    Cabinet,
    Gamepad,
    Book,
    Grid
};

// The two ends of a card's background gradient. The icon's dark and highlight colours are derived
// from them too, so a new family needs only this pair.
struct Family {
    Rgba top;
    Rgba bottom;
};

// PlatformArt entries refer to these by name, and the lookup throws on an unknown one, so renaming
// a key means updating each platform that uses it.
const std::map<std::string, Family> FAMILIES = {
    {"red", {rgb(226, 62, 72), rgb(110, 18, 36)}},
    {"blue", {rgb(46, 120, 236), rgb(16, 42, 118)}},
    {"indigo", {rgb(104, 96, 220), rgb(34, 28, 96)}},
    {"orange", {rgb(242, 132, 48), rgb(138, 48, 18)}},
    {"gold", {rgb(226, 176, 44), rgb(122, 76, 8)}},
    {"rust", {rgb(196, 104, 62), rgb(88, 36, 22)}},
    {"violet", {rgb(176, 70, 222), rgb(66, 18, 104)}},
    {"teal", {rgb(38, 176, 146), rgb(8, 72, 66)}},
    {"pink", {rgb(236, 84, 150), rgb(112, 24, 74)}},
    {"slate", {rgb(112, 132, 156), rgb(38, 48, 66)}},
    {"cyan", {rgb(52, 178, 216), rgb(14, 72, 106)}},
    {"accent", {rgb(110, 136, 255), rgb(40, 36, 120)}},
};

struct PlatformArt {
    std::string label;
    std::string family;
    Icon icon;
    // The empty default lets most entries omit it. PICO, for example, uses a handheld icon but
    // says "FANTASY CONSOLE" instead of "HANDHELD".
    std::string subtitle = "";  // overrides the device kind's category line
};

// Short card labels and looks for every platform code the catalog knows.
const std::map<std::string, PlatformArt> PLATFORMS = {
    {"ADVMAME", {"AdvMAME", "violet", Icon::Cabinet}},
    {"AMIGA", {"Amiga", "teal", Icon::Computer}},
    {"AMIGACD", {"CD32", "teal", Icon::Disc}},
    {"AMIGACDTV", {"CDTV", "teal", Icon::Disc}},
    {"ARCADE", {"Arcade", "violet", Icon::Cabinet}},
    {"ARDUBOY", {"Arduboy", "pink", Icon::Handheld}},
    {"ATARI2600", {"2600", "rust", Icon::Console}},
    {"ATARI5200", {"5200", "rust", Icon::Console}},
    {"ATARI7800", {"7800", "rust", Icon::Console}},
    {"ATARI800", {"800", "rust", Icon::Computer}},
    {"ATARIST", {"ST", "rust", Icon::Computer}},
    {"ATOMISWAVE", {"Atomiswave", "violet", Icon::Cabinet}},
    {"C64", {"C64", "teal", Icon::Computer}},
    {"CHANNELF", {"Channel F", "slate", Icon::Console}},
    {"COLECO", {"Coleco", "slate", Icon::Console}},
    {"COLSGM", {"Coleco SGM", "slate", Icon::Console}},
    {"CPC", {"CPC", "teal", Icon::Computer}},
    {"CPET", {"PET", "teal", Icon::Computer}},
    {"CPLUS4", {"Plus/4", "teal", Icon::Computer}},
    {"CPS1", {"CPS-1", "violet", Icon::Cabinet}},
    {"CPS2", {"CPS-2", "violet", Icon::Cabinet}},
    {"CPS3", {"CPS-3", "violet", Icon::Cabinet}},
    {"DAPHNE", {"Daphne", "violet", Icon::Disc}},
    {"DC", {"Dreamcast", "blue", Icon::Disc}},
    {"DOS", {"DOS", "teal", Icon::Computer}},
    {"EASYRPG", {"EasyRPG", "pink", Icon::Gamepad}},
    {"EBK", {"eBooks", "slate", Icon::Book}},
    {"FBA2012", {"FBA 2012", "violet", Icon::Cabinet}},
    {"FBALPHA", {"FBNeo", "violet", Icon::Cabinet}},
    {"FC", {"NES", "red", Icon::Console}},
    {"FDS", {"FDS", "red", Icon::Console}},
    {"GB", {"GB", "red", Icon::Handheld}},
    {"GBA", {"GBA", "red", Icon::HandheldWide}},
    {"GBC", {"GBC", "red", Icon::Handheld}},
    {"GG", {"GG", "blue", Icon::HandheldWide}},
    {"GW", {"G&W", "red", Icon::HandheldWide}},
    {"INTELLIVISION", {"INTV", "slate", Icon::Console}},
    {"JAGUAR", {"Jaguar", "rust", Icon::Console}},
    {"LOWRESNX", {"LowRes NX", "pink", Icon::Gamepad, "FANTASY CONSOLE"}},
    {"LUTRO", {"Lutro", "pink", Icon::Gamepad}},
    {"LYNX", {"Lynx", "rust", Icon::HandheldWide}},
    {"MAME", {"MAME", "violet", Icon::Cabinet}},
    {"MAME2003PLUS", {"MAME 2003+", "violet", Icon::Cabinet}},
    {"MAME2010", {"MAME 2010", "violet", Icon::Cabinet}},
    {"MBA", {"MBA", "violet", Icon::Cabinet}},
    {"MD", {"Mega Drive", "blue", Icon::Console}},
    {"MDMSU", {"MD MSU", "blue", Icon::Console}},
    {"MEGADUCK", {"Mega Duck", "cyan", Icon::Handheld}},
    {"MS", {"SMS", "blue", Icon::Console}},
    {"MSX", {"MSX", "teal", Icon::Computer}},
    {"MSX2", {"MSX2", "teal", Icon::Computer}},
    {"N64", {"N64", "red", Icon::Console}},
    {"N64DD", {"64DD", "red", Icon::Disc}},
    {"NAOMI", {"NAOMI", "violet", Icon::Cabinet}},
    {"NDS", {"NDS", "red", Icon::DualScreen}},
    {"NEOCD", {"Neo CD", "gold", Icon::Disc}},
    {"NEOGEO", {"Neo Geo", "gold", Icon::Cabinet}},
    {"NGC", {"GameCube", "red", Icon::Disc}},
    {"NGP", {"NGP", "gold", Icon::HandheldWide}},
    {"ODYSSEY", {"Odyssey²", "slate", Icon::Console}},
    {"OPENBOR", {"OpenBOR", "pink", Icon::Gamepad}},
    {"PALMOS", {"Palm", "slate", Icon::Handheld}},
    {"PANASONIC", {"3DO", "slate", Icon::Disc}},
    {"PC88", {"PC-88", "orange", Icon::Computer}},
    {"PC98", {"PC-98", "orange", Icon::Computer}},
    {"PCE", {"PCE", "orange", Icon::Console}},
    {"PCECD", {"PCE CD", "orange", Icon::Disc}},
    {"PCFX", {"PC-FX", "orange", Icon::Disc}},
    {"PICO", {"PICO-8", "pink", Icon::Handheld, "FANTASY CONSOLE"}},
    {"POKEMINI", {"Poké Mini", "red", Icon::Handheld}},
    {"PORTS", {"Ports", "pink", Icon::Gamepad, "PC PORTS"}},
    {"PS", {"PS", "indigo", Icon::Disc}},
    {"PSP", {"PSP", "indigo", Icon::HandheldWide}},
    {"PSPMINIS", {"PSP Minis", "indigo", Icon::HandheldWide}},
    {"SATELLAVIEW", {"BS-X", "red", Icon::Console}},
    {"SATURN", {"Saturn", "blue", Icon::Disc}},
    {"SCUMMVM", {"ScummVM", "pink", Icon::Computer, "GAME ENGINE"}},
    {"SEGA32X", {"32X", "blue", Icon::Console}},
    {"SEGACD", {"Sega CD", "blue", Icon::Disc}},
    {"SFC", {"SNES", "red", Icon::Console}},
    {"SFCMSU", {"SNES MSU", "red", Icon::Console}},
    {"SFX", {"SuperGrafx", "orange", Icon::Console}},
    {"SG1000", {"SG-1000", "blue", Icon::Console}},
    {"SGB", {"SGB", "red", Icon::Handheld}},
    {"SUFAMI", {"Sufami", "red", Icon::Console}},
    {"THOMSON", {"Thomson", "teal", Icon::Computer}},
    {"TIC", {"TIC-80", "pink", Icon::Gamepad, "FANTASY CONSOLE"}},
    {"UZEBOX", {"Uzebox", "pink", Icon::Console}},
    {"VB", {"VB", "red", Icon::Console}},
    {"VECTREX", {"Vectrex", "slate", Icon::Computer, "VECTOR CONSOLE"}},
    {"VIC20", {"VIC-20", "teal", Icon::Computer}},
    {"VIDEOPAC", {"Videopac+", "slate", Icon::Console}},
    {"VMU", {"VMU", "blue", Icon::Handheld}},
    {"WS", {"WS", "cyan", Icon::HandheldWide}},
    {"WSC", {"WSC", "cyan", Icon::HandheldWide}},
    {"X1", {"X1", "teal", Icon::Computer}},
    {"X68000", {"X68000", "teal", Icon::Computer}},
    {"ZXEIGHTYONE", {"ZX81", "teal", Icon::Computer}},
    {"ZXS", {"Spectrum", "teal", Icon::Computer}},
};

// The switch has no default, so compilers that check enum switches can point out an icon added
// without a category. The final return covers values outside the enum.
const char* subtitle_of(Icon icon) {
    switch (icon) {
        case Icon::Handheld:
        case Icon::HandheldWide:
        case Icon::DualScreen:
            return "HANDHELD";
        case Icon::Console:
            return "HOME CONSOLE";
        case Icon::Disc:
            return "DISC SYSTEM";
        case Icon::Computer:
            return "COMPUTER";
        case Icon::Cabinet:
            return "ARCADE";
        case Icon::Gamepad:
            return "GAME ENGINE";
        case Icon::Book:
            return "LIBRARY";
        case Icon::Grid:
            return "EVERY PLATFORM";
    }
    return "";
}

// Icons are laid out in units of a 100-unit box around `o`; `u` is pixels per unit.
struct IconPen {
    // Held by reference: a pen must not outlive the canvas it draws on.
    Canvas& c;
    Vec o;
    float u;
    Rgba face;    // the device body
    Rgba ink;     // cut-outs: screens, slots, buttons
    Rgba accent;  // small highlights
    Vec at(float x, float y) const { return o + Vec{x * u, y * u}; }
    // Centre, half extents and corner radius are all in units and scaled here. Shapes built
    // without these helpers, such as capsules and strokes, need their widths multiplied by `u` by
    // the caller.
    Sdf box(float x, float y, float hw, float hh, float r) const {
        return round_box(at(x, y), hw * u, hh * u, r * u);
    }
    Sdf dot(float x, float y, float r) const { return circle(at(x, y), r * u); }
    void dpad(float x, float y, float arm, float half) const {
        // Both bars are joined before filling, so the crossing is painted once.
        c.fill(unite(box(x, y, arm, half, 1), box(x, y, half, arm, 1)), ink);
    }
    void screen(float x, float y, float hw, float hh, float r) const {
        c.fill(box(x, y, hw, hh, r), ink);
        // The lit panel is 3 units smaller on each side, leaving the dark fill as a bezel. The
        // corner radius shrinks with it but stays at 0.5 or more, so sharp screens don't end up
        // with a negative radius.
        c.fill(box(x, y, hw - 3, hh - 3, std::max(0.5f, r - 2)),
               linear(at(x - hw, y - hh), with_alpha(accent, 0.55f), at(x + hw, y + hh),
                      with_alpha(accent, 0.15f)));
    }
};

// Each case paints from back to front: body first, then cut-outs and highlights over it. Changing
// the order within a case would hide details under the body.
void draw_icon(const IconPen& p, Icon icon) {
    Canvas& c = p.c;
    switch (icon) {
        case Icon::Handheld:
            c.fill(p.box(0, 0, 30, 46, 7), p.face);
            p.screen(0, -18, 22, 19, 3);
            p.dpad(-14, 23, 9, 3.2f);
            c.fill(unite(p.dot(11, 26, 4.6f), p.dot(21, 19, 4.6f)), p.ink);
            break;
        case Icon::HandheldWide:
            c.fill(p.box(0, 0, 48, 26, 13), p.face);
            p.screen(0, 0, 22, 17, 2);
            p.dpad(-34, 0, 8, 2.8f);
            c.fill(unite(p.dot(31, -5, 4), p.dot(39, 4, 4)), p.ink);
            break;
        case Icon::DualScreen:
            c.fill(p.box(0, -23, 34, 22, 5), p.face);
            c.fill(p.box(0, 24, 34, 22, 5), p.face);
            c.fill(p.box(0, 0.5f, 34, 1.2f, 0), p.ink);
            p.screen(0, -23, 19, 15, 1.5f);
            p.screen(0, 24, 15, 13, 1.5f);
            p.dpad(-26, 20, 6, 2.2f);
            c.fill(unite(p.dot(24, 17, 3), p.dot(29, 23, 3)), p.ink);
            break;
        case Icon::Console:
            // The cartridge is drawn before the console body so that its lower part disappears
            // behind the body and it looks plugged in.
            c.fill(p.box(0, -20, 24, 14, 2), p.accent);
            c.fill(p.box(0, -23, 17, 1.5f, 0.8f), with_alpha(p.ink, 0.5f));
            c.fill(p.box(0, 10, 46, 22, 6), p.face);
            c.fill(p.box(0, -6, 30, 3, 1.5f), p.ink);
            c.fill(unite(p.box(-28, 18, 7, 3.5f, 1.5f), p.box(-12, 18, 7, 3.5f, 1.5f)), p.ink);
            c.fill(p.dot(32, 18, 3.5f), p.accent);
            break;
        case Icon::Disc:
            c.fill(p.dot(0, 0, 46), p.face);
            c.fill(stroke(p.dot(0, 0, 33), 1.2f * p.u), with_alpha(p.ink, 0.18f));
            c.fill(stroke(p.dot(0, 0, 24), 1.2f * p.u), with_alpha(p.ink, 0.18f));
            // Light catching the data side: two opposite wedges of the accent colour.
            for (float k : {1.0f, -1.0f})
                c.fill(intersect(
                           subtract(p.dot(0, 0, 43), p.dot(0, 0, 16)),
                           polygon({p.at(0, 0), p.at(-60 * k, -12 * k), p.at(-12 * k, -60 * k)})),
                       with_alpha(p.accent, k > 0 ? 0.38f : 0.22f));
            c.fill(stroke(p.dot(0, 0, 45), 1.4f * p.u), with_alpha(p.ink, 0.22f));
            c.fill(p.dot(0, 0, 15), with_alpha(p.ink, 0.35f));
            c.fill(p.dot(0, 0, 8), p.ink);
            break;
        case Icon::Computer:
            c.fill(p.box(0, -14, 40, 28, 5), p.face);
            p.screen(0, -15, 33, 21, 2);
            c.fill(polygon({p.at(-10, 14), p.at(10, 14), p.at(14, 24), p.at(-14, 24)}), p.face);
            c.fill(p.box(0, 36, 46, 9, 3), p.face);
            // Nine keys 6 units wide at a step of 9 run from -36 to 36, leaving gaps of 3 and
            // staying within the 46-unit half width of the keyboard.
            for (int row = 0; row < 2; ++row)
                for (int k = 0; k < 9; ++k)
                    c.fill(p.box(-36 + k * 9.0f, 32.5f + row * 7.0f, 3, 2, 0.8f),
                           with_alpha(p.ink, 0.55f));
            break;
        case Icon::Cabinet:
            c.fill(polygon({p.at(-28, -48), p.at(28, -48), p.at(28, -2), p.at(34, 10), p.at(34, 48),
                            p.at(-34, 48), p.at(-34, 10), p.at(-28, -2)}),
                   p.face);
            c.fill(p.box(0, -40, 24, 5, 1.5f), p.accent);
            p.screen(0, -18, 22, 14, 2);
            c.fill(p.box(0, 8, 32, 1.2f, 0), with_alpha(p.ink, 0.4f));
            // The stick is drawn before its ball so the ball covers the upper end.
            c.fill(capsule(p.at(-16, 20), p.at(-16, 11), 1.8f * p.u), p.ink);
            c.fill(p.dot(-16, 10, 4.2f), p.accent);
            c.fill(unite(p.dot(4, 18, 3.5f), unite(p.dot(14, 16, 3.5f), p.dot(24, 18, 3.5f))),
                   p.ink);
            c.fill(p.box(0, 37, 12, 5, 1), with_alpha(p.ink, 0.5f));
            break;
        case Icon::Gamepad: {
            // The body and both grips are merged into one shape, so no anti-aliased seams show
            // where they meet.
            Sdf body = unite(p.box(0, -2, 40, 17, 14),
                             unite(capsule(p.at(-26, 0), p.at(-34, 22), 14 * p.u),
                                   capsule(p.at(26, 0), p.at(34, 22), 14 * p.u)));
            c.fill(body, p.face);
            p.dpad(-25, 0, 9, 3.2f);
            c.fill(unite(unite(p.dot(25, -8, 4), p.dot(33, 0, 4)),
                         unite(p.dot(25, 8, 4), p.dot(17, 0, 4))),
                   p.ink);
            c.fill(unite(capsule(p.at(-8, -8), p.at(-3, -8), 1.6f * p.u),
                         capsule(p.at(3, -8), p.at(8, -8), 1.6f * p.u)),
                   with_alpha(p.ink, 0.6f));
            break;
        }
        case Icon::Book:
            c.fill(p.box(3, 0, 30, 42, 4), p.face);
            c.fill(p.box(-24, 0, 3, 42, 1.5f), p.accent);
            // The first line is shorter and darker than the rest, which makes it read as a
            // heading.
            for (int k = 0; k < 6; ++k)
                c.fill(p.box(5, -24 + k * 9.0f, k == 0 ? 16 : 20, 1.6f, 0.8f),
                       with_alpha(p.ink, k == 0 ? 0.8f : 0.4f));
            break;
        case Icon::Grid:
            // Tiles 24 units wide at a step of 30 leave gaps of 6; the middle one takes the accent
            // colour.
            for (int row = 0; row < 3; ++row)
                for (int col = 0; col < 3; ++col)
                    c.fill(p.box((col - 1) * 30.0f, (row - 1) * 30.0f, 12, 12, 4),
                           row == 1 && col == 1 ? p.accent : p.face);
            break;
    }
}

// Layers a card from the back forwards: gradient body, translucent highlights, border, icon panel
// with its icon, then the two lines of text.
void make_platform_card(TextRenderer& text, const PlatformArt& art, const fs::path& out) {
    // at() throws for a family name that isn't in the table, which ends the whole run with an
    // error instead of drawing a card in wrong colours.
    const Family& fam = FAMILIES.at(art.family);
    const Icon icon = art.icon;
    const std::string& label = art.label;
    const std::string subtitle = art.subtitle.empty() ? subtitle_of(icon) : art.subtitle;
    Canvas c(CARD_W, CARD_H);
    // One pixel is left free on each side so the anti-aliased edge fits on the canvas.
    Sdf body = round_box({CARD_W / 2.0f, CARD_H / 2.0f}, CARD_W / 2.0f - 1, CARD_H / 2.0f - 1, 20);
    // The gradient ends at (231, 256), below the card, so it runs diagonally: the bottom left
    // corner is only about a third of the way to the darker colour, while the bottom right has
    // reached it.
    c.fill(body, linear({0, 0}, fam.top, {CARD_W * 0.55f, CARD_H * 1.6f}, fam.bottom));
    // Soft rings on the right and a sheen across the top give the face some depth.
    c.fill(intersect(body, circle({CARD_W - 30.0f, -10.0f}, 150)), rgb(255, 255, 255, 0.06f));
    c.fill(intersect(body, stroke(circle({CARD_W - 30.0f, -10.0f}, 190), 14)),
           rgb(255, 255, 255, 0.04f));
    // The box is centred on the top edge, so its visible half ends at y = 67.2, just where the
    // paint fades to zero alpha and no hard line shows. Clipping to the body keeps the light off
    // the transparent corners.
    c.fill(intersect(body, round_box({CARD_W / 2.0f, 0}, CARD_W / 2.0f, CARD_H * 0.42f, 0)),
           linear({0, 0}, rgb(255, 255, 255, 0.10f), {0, CARD_H * 0.42f}, rgb(255, 255, 255, 0)));
    // Adding 1.5 to the distance shrinks the outline by that much, so the thin border lies wholly
    // inside the card.
    c.fill(stroke([body](Vec p) { return body(p) + 1.5f; }, 1.5f), rgb(255, 255, 255, 0.22f));

    // Icon panel on the left.
    Vec icon_center{82, CARD_H / 2.0f};
    c.fill(circle(icon_center, 60), rgb(0, 0, 0, 0.16f));
    IconPen pen{c,
                icon_center,
                0.98f,
                rgb(246, 246, 252),
                darken(fam.bottom, 0.35f),
                lighten(fam.top, 0.25f)};
    draw_icon(pen, icon);

    // Label and category, left-aligned block centred in the space right of the icon.
    const float text_left = 160, text_right = CARD_W - 22;
    // Both lines of text are centred on this x, (160 + 398) / 2 = 279, and may be up to 238 wide.
    const float text_mid = (text_left + text_right) / 2;
    int size = text.fit(label, 46, int(text_right - text_left), true);
    int cap = text.cap_height(size, true);
    int sub_size = text.fit(subtitle, 13, int(text_right - text_left), true);
    int sub_cap = text.cap_height(sub_size, true);
    const int gap = 14;
    int block = cap + gap + sub_cap;
    // The block's top plus the label's capital height gives the label's baseline. With cap = 40
    // and sub_cap = 10 the block is 64 high, its top is at 80 - 32 = 48 and the baseline at 88;
    // the subtitle's baseline is then 112, leaving 48 above and below.
    int baseline = int(CARD_H / 2.0f - block / 2.0f) + cap;
    draw_text(c, text.render(label, size, true), text_mid, baseline, TEXT_PRIMARY, 0.45f);
    draw_text(c, text.render(subtitle, sub_size, true), text_mid, baseline + gap + sub_cap,
              rgb(255, 255, 255, 0.72f));
    save(c, out);
}

// ---------------------------------------------------------------------------------------------
// The neutral picture for anything without one: a framed landscape glyph and "No Image".

void make_default_image(TextRenderer& text, const fs::path& out) {
    constexpr int S = 400;
    Canvas c(S, S);
    // With no corner radius and half extents equal to half the canvas, even the outermost pixel
    // centres are half a pixel inside and get full coverage, so this picture is opaque to its
    // edges.
    c.fill(round_box({S / 2.0f, S / 2.0f}, S / 2.0f, S / 2.0f, 0),
           linear({0, 0}, CARD_SELECTED, {S, S}, BG_DARK));
    c.fill(stroke(round_box({S / 2.0f, S / 2.0f}, S / 2.0f - 14, S / 2.0f - 14, 18), 2),
           CARD_BORDER);

    Vec o{S / 2.0f, 172};
    Sdf frame = round_box(o, 82, 62, 12);
    c.fill(frame, rgb(34, 34, 44));
    c.fill(stroke(frame, 6), TEXT_PLACEHOLDER);
    // The frame's stroke reaches 3 pixels inwards, to 79 x 59. This area stops at 76 x 56, which
    // leaves a thin gap between the frame and the hills.
    Sdf inside = round_box(o, 76, 56, 7);
    Sdf hills = unite(polygon({o + Vec{-76, 56}, o + Vec{-22, -6}, o + Vec{30, 56}}),
                      polygon({o + Vec{-4, 56}, o + Vec{34, 12}, o + Vec{76, 56}}));
    // Clipping to the rounded inner area trims the feet of the hills at the lower corners.
    c.fill(intersect(inside, hills), TEXT_PLACEHOLDER);
    c.fill(circle(o + Vec{38, -24}, 13), TEXT_PLACEHOLDER);

    int size = text.fit("No Image", 26, S - 80, true);
    draw_text(c, text.render("No Image", size, true), S / 2.0f, 300, TEXT_SECONDARY);
    save(c, out);
}

std::string lower(std::string s) {
    // The cast matters because tolower() is undefined for negative values other than EOF, and a
    // plain char may be signed.
    for (auto& ch : s) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

// Makes the pictures one after another and saves each as soon as it is drawn. Errors surface as
// exceptions, so a failure stops the run there and leaves the files already written in place.
int run(const std::string& font_path, const fs::path& systems_json, const fs::path& images) {
    std::ifstream in(systems_json);
    if (!in) throw std::runtime_error("cannot read " + systems_json.string());
    // parse() throws on malformed JSON. This comes before any drawing, so a broken systems file
    // leaves the images folder untouched.
    nlohmann::json systems = nlohmann::json::parse(in);

    // One renderer serves all the pictures, so fonts opened for one card are reused for the next.
    TextRenderer text(font_path);
    make_default_image(text, images / "default_image.png");

    const std::vector<Guide> guides = {
        {"select.png", Glyph::Round, "A", "Select"},
        {"back.png", Glyph::Round, "B", "Back"},
        {"downloads.png", Glyph::Round, "X", "Downloads"},
        {"search.png", Glyph::Round, "Y", "Search"},
        {"sources.png", Glyph::Pill, "SELECT", "Sources"},
        {"pause-resume.png", Glyph::Pill, "START", "Pause"},
        {"previous-page.png", Glyph::Shoulder, "L", "Page"},
        {"next-page.png", Glyph::Shoulder, "R", "Page"},
        {"grid-controls.png", Glyph::DPadAll, "", "Move"},
        {"list-controls.png", Glyph::DPadVertical, "", "Move"},
    };
    for (const auto& g : guides) make_guide(text, g, images / "controls" / g.file);

    const fs::path consoles = images / "consoles";
    make_platform_card(text, {"All", "accent", Icon::Grid}, consoles / "all.png");
    for (const auto& [code, folder] : systems.items()) {
        // A code without an entry is labelled with the code itself, on the slate family with the
        // console icon and its "HOME CONSOLE" line.
        auto it = PLATFORMS.find(code);
        // A code added to systems.json before it gets its own look still gets a clean card.
        PlatformArt art =
            it != PLATFORMS.end() ? it->second : PlatformArt{code, "slate", Icon::Console};
        // File names are the lowercased code, so MAME2003PLUS becomes mame2003plus.png.
        make_platform_card(text, art, consoles / (lower(code) + ".png"));
    }
    return 0;
}

}  // namespace

// Exits with 0 on success, 1 when start-up or drawing fails and 2 for a wrong number of arguments,
// so a build script can tell them apart.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <font.ttf> <systems.json> <images folder>\n", argv[0]);
        return 2;
    }
    // Only surfaces are used: no video subsystem, so this runs on machines without a display.
    if (SDL_Init(0) != 0 || TTF_Init() != 0) {
        std::fprintf(stderr, "SDL start-up failed: %s\n", SDL_GetError());
        return 1;
    }
    // Starts as failure and is replaced only when run() returns, so the exception path needs no
    // assignment of its own.
    int status = 1;
    try {
        status = run(argv[1], argv[2], argv[3]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tilvane-make-images: %s\n", e.what());
    }
    // By now run() has returned or been unwound, so its fonts and surfaces are already destroyed.
    // The libraries close in the reverse of their start order.
    TTF_Quit();
    SDL_Quit();
    return status;
}
