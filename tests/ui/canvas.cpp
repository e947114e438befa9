// Drawing tests' canvas.
#include "ui/canvas.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <stdexcept>

#include "base/config.h"
#include "test_support.h"

namespace test_support {

// Gives drawing tests off-screen places to draw, ways to read the pixels back, and picture files
// and a font to draw with. The canvas and window constructors, the picture writers and the font
// opener call ensure_sdl first, so no test has to start SDL itself. Renderers may hold drawing
// commands back, so the canvas flushes before it reads its surface; code that compares a
// WindowAndPlain must flush both renderers itself. Setup and saving failures are mostly thrown as
// runtime errors carrying SDL's message.
void ensure_sdl() {
    static std::once_flag once;
    // If the start throws, the flag stays unset and the next caller tries again.
    std::call_once(once, [] {
        // Has to come before SDL_Init, which reads it. The final 0 keeps a driver already chosen
        // in the environment.
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        if (SDL_Init(SDL_INIT_VIDEO) < 0) throw std::runtime_error(SDL_GetError());
        if (TTF_Init() < 0) throw std::runtime_error(TTF_GetError());
        IMG_Init(IMG_INIT_PNG);
    });
}

std::ostream& operator<<(std::ostream& out, const Rgba& c) {
    return out << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}

// Compares red, green and blue only; alpha is ignored, unlike in operator==.
bool near(const Rgba& a, const Rgba& b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

Rgba blend(const Rgba& under, const Rgba& c, int alpha) {
    // Integer division cuts the fraction. A channel of 200 at alpha 30 over 30 gives (6000 + 6750)
    // / 255 = 50.
    auto mix = [&](int u, int v) { return (v * alpha + u * (255 - alpha)) / 255; };
    return {mix(under.r, c.r), mix(under.g, c.g), mix(under.b, c.b), 255};
}

// Drops the colour's own alpha, so the result can be compared with pixels of an opaque canvas.
Rgba rgba(SDL_Color c) {
    return {c.r, c.g, c.b, 255};
}

Canvas::Canvas(int width, int height) {
    ensure_sdl();
    load_build_config();
    Config::update_screen_size(width, height);
    // The renderer draws into this surface, so the surface is made first; being declared first, it
    // is also destroyed last.
    surface_.reset(SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32));
    if (!surface_) throw std::runtime_error(SDL_GetError());
    renderer_.reset(SDL_CreateSoftwareRenderer(surface_.get()));
    if (!renderer_) throw std::runtime_error(SDL_GetError());
}

void Canvas::clear(SDL_Color color) {
    SDL_SetRenderDrawColor(renderer_.get(), color.r, color.g, color.b, 255);
    SDL_RenderClear(renderer_.get());
}

Rgba Canvas::pixel(int x, int y) {
    SDL_RenderFlush(renderer_.get());
    // A point outside gives -1 in every channel, which equals no real colour under operator==.
    if (x < 0 || y < 0 || x >= surface_->w || y >= surface_->h) return {-1, -1, -1, -1};
    auto* row = static_cast<Uint8*>(surface_->pixels) + y * surface_->pitch;
    Uint32 value = reinterpret_cast<Uint32*>(row)[x];
    Uint8 r, g, b, a;
    SDL_GetRGBA(value, surface_->format, &r, &g, &b, &a);
    return {r, g, b, a};
}

Box Canvas::ink(SDL_Rect region, Rgba background, int tolerance) {
    // Starts inside out, so the first differing pixel sets all four sides and later ones only
    // widen them. Ink at (5, 7) and (9, 8) gives left 5, top 7, right 9 and bottom 8.
    Box box{region.x + region.w, region.y + region.h, -1, -1};
    for (int y = region.y; y < region.y + region.h; ++y) {
        for (int x = region.x; x < region.x + region.w; ++x) {
            if (near(pixel(x, y), background, tolerance)) continue;
            box.left = std::min(box.left, x);
            box.top = std::min(box.top, y);
            box.right = std::max(box.right, x);
            box.bottom = std::max(box.bottom, y);
        }
    }
    // Right is still -1 when nothing differed; the default Box is returned because its empty() is
    // true.
    if (box.right < 0) return Box{};
    return box;
}

// Both ends of the box are included. An empty box runs no loop and gives false.
bool Canvas::contains(const Box& box, Rgba color, int tolerance) {
    for (int y = box.top; y <= box.bottom; ++y) {
        for (int x = box.left; x <= box.right; ++x) {
            if (near(pixel(x, y), color, tolerance)) return true;
        }
    }
    return false;
}

void Canvas::save(const std::filesystem::path& file) {
    SDL_RenderFlush(renderer_.get());
    IMG_SavePNG(surface_.get(), file.string().c_str());
}

long Canvas::differences(Canvas& other) {
    SDL_RenderFlush(renderer_.get());
    SDL_RenderFlush(other.renderer_.get());
    return pixel_differences(*surface_, *other.surface_);
}

WindowAndPlain::WindowAndPlain(int width, int height) {
    ensure_sdl();
    window.reset(SDL_CreateWindow("two ways", 0, 0, width, height, SDL_WINDOW_HIDDEN));
    if (!window) throw std::runtime_error(std::string("SDL_CreateWindow: ") + SDL_GetError());
    on_window.reset(SDL_CreateRenderer(window.get(), -1, SDL_RENDERER_SOFTWARE));
    // Owned by the window, so it is kept as a bare pointer and never freed here.
    screen = SDL_GetWindowSurface(window.get());
    if (!on_window || !screen)
        throw std::runtime_error(std::string("window renderer: ") + SDL_GetError());
    // Taking the window's own format lets pixel_differences compare raw 32-bit values.
    plain.reset(SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, screen->format->format));
    on_plain.reset(SDL_CreateSoftwareRenderer(plain.get()));
}

long pixel_differences(const SDL_Surface& one, const SDL_Surface& other) {
    // Surfaces of different size count as wholly different: every pixel of the first one.
    if (one.w != other.w || one.h != other.h) return static_cast<long>(one.w) * one.h;
    long count = 0;
    for (int y = 0; y < one.h; ++y) {
        const auto* mine =
            reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(one.pixels) + y * one.pitch);
        const auto* theirs = reinterpret_cast<const Uint32*>(
            static_cast<const Uint8*>(other.pixels) + y * other.pitch);
        for (int x = 0; x < one.w; ++x) count += mine[x] != theirs[x];
    }
    return count;
}

// The same seed, size and kind give the same pixel values before saving, so a failing comparison
// can be repeated.
void write_noise_picture(const std::filesystem::path& file, int width, int height, PictureKind kind,
                         unsigned seed) {
    ensure_sdl();
    std::filesystem::create_directories(file.parent_path());
    SurfacePtr surface(
        SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32));
    if (!surface) throw std::runtime_error(SDL_GetError());
    std::uint32_t state = seed;
    auto next = [&] {
        // Unsigned overflow wraps and is part of the generator. The top byte is used because the
        // low bits of such a sequence repeat after short periods.
        state = state * 1664525u + 1013904223u;
        return static_cast<Uint8>(state >> 24);
    };
    for (int y = 0; y < height; ++y) {
        auto* row = static_cast<Uint8*>(surface->pixels) + y * surface->pitch;
        for (int x = 0; x < width; ++x) {
            // Distance to the nearest side, 0 on the outermost pixels.
            const int edge = std::min({x, y, width - 1 - x, height - 1 - y});
            row[4 * x] = next();
            row[4 * x + 1] = next();
            row[4 * x + 2] = next();
            // Alpha rises in steps of 32 with noise inside each step: distance 3 gives 96 to 127,
            // and distance 7 at most 224 + 31 = 255, which still fits a byte. From distance 8
            // inward the picture is opaque.
            row[4 * x + 3] = kind == PictureKind::SOFT_EDGED_PNG && edge < 8
                                 ? static_cast<Uint8>(edge * 32 + next() % 32)
                                 : 255;
        }
    }
    int result = 0;
    if (kind == PictureKind::JPEG) {
        // JPEG is lossy and has no alpha, so the loaded pixels need not equal the noise written
        // here.
        result = IMG_SaveJPG(surface.get(), file.string().c_str(), 90);
    } else if (kind == PictureKind::KEYED_PALETTE_PNG) {
        // Sixteen colours, the first of them see-through.
        SurfacePtr indexed(
            SDL_CreateRGBSurfaceWithFormat(0, width, height, 8, SDL_PIXELFORMAT_INDEX8));
        if (!indexed) throw std::runtime_error(SDL_GetError());
        SDL_Color colours[16];
        for (int i = 0; i < 16; ++i)
            colours[i] = {static_cast<Uint8>(i * 16), static_cast<Uint8>(255 - i * 16),
                          static_cast<Uint8>(i * 7), 255};
        colours[0].a = 0;  // saved as the palette's one see-through entry, loaded as a colour key
        SDL_SetPaletteColors(indexed->format->palette, colours, 0, 16);
        for (int y = 0; y < height; ++y) {
            auto* row = static_cast<Uint8*>(indexed->pixels) + y * indexed->pitch;
            // The remainder keeps each index within the sixteen colours set above.
            for (int x = 0; x < width; ++x) row[x] = next() % 16;
        }
        result = IMG_SavePNG(indexed.get(), file.string().c_str());
    } else {
        result = IMG_SavePNG(surface.get(), file.string().c_str());
    }
    if (result != 0) throw std::runtime_error(IMG_GetError());
}

void write_png(const std::filesystem::path& file, int width, int height, SDL_Color color) {
    ensure_sdl();
    std::filesystem::create_directories(file.parent_path());
    SurfacePtr surface(
        SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32));
    // Filling stores the colour without blending, so a partly transparent colour reaches the file
    // with its alpha.
    SDL_FillRect(surface.get(), nullptr,
                 SDL_MapRGBA(surface->format, color.r, color.g, color.b, color.a));
    if (IMG_SavePNG(surface.get(), file.string().c_str()) != 0)
        throw std::runtime_error(IMG_GetError());
}

// A size of zero or less means Config::FONT_SIZE as it stands at the call, so the screen size
// should be set before the font is opened.
FontPtr open_test_font(int size) {
    ensure_sdl();
    FontPtr font(TTF_OpenFont((SOURCE_DIR / "assets/fonts/arial.ttf").string().c_str(),
                              size > 0 ? size : Config::FONT_SIZE));
    if (!font) throw std::runtime_error(TTF_GetError());
    return font;
}

}  // namespace test_support
