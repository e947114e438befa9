// The loading screen.
#include "ui/loading_screen.h"

#include <cmath>

#include "base/config.h"
#include "base/logger.h"

namespace {
// Spelled out because standard C++ does not promise an M_PI in <cmath>.
constexpr double PI = 3.14159265358979323846;
double radians(double degrees) {
    return degrees * PI / 180.0;
}
}  // namespace

// A font passed in is used as it is; only without one is the configured path tried. Neither a
// missing path nor a failed open stops the construction, they are only logged.
LoadingScreen::LoadingScreen(SDL_Renderer* renderer, int width, int height, TTF_Font* font,
                             Clock& clock)
    : BaseView(renderer, font, NoFontTag{}), width_(width), height_(height), clock_(clock) {
    if (!font) {
        auto path = Config::get_font_path();
        if (path) {
            FontPtr own(TTF_OpenFont(path->string().c_str(), cut(36 * Config::SCALE_FACTOR)));
            if (own) {
                logger().info("Loading screen font loaded: " + path->string());
                _use_own_font(std::move(own));
            } else {
                logger().warning("Failed to load font " + path->string() + ": " + TTF_GetError());
            }
        }
        if (!font_) logger().error("No font could be loaded for loading screen");
    }
    // Set last, so the time spent opening a font does not count towards the first turn of the
    // ring.
    last_time_ = clock_.now_seconds();
}

void LoadingScreen::render(double progress, const std::string& status_text) {
    try {
        set_draw_color(renderer_, Theme::LOADING_BG, 255);
        sdl_check(SDL_RenderClear(renderer_), "SDL_RenderClear");
        // Everything hangs off the screen centre. On 1280 by 720 at scale 1 the ring is centred at
        // y 310, the bar starts at (440, 410) and the status line is centred at y 460.
        const int cx = width_ / 2;
        const int cy = height_ / 2;
        const double s = Config::SCALE_FACTOR;
        const int v = cut(50 * s);
        _draw_spinner(cx, cy - v);
        _draw_progress_bar(cx - cut(400 * s) / 2, cy + v, progress);
        _draw_status_text(status_text, cx, cy + 2 * v);
        const double now = clock_.now_seconds();
        // One full turn per second whatever the frame rate: 0.05 s adds 18 degrees. The step comes
        // after the drawing, so it shows in the next frame. The angle is never wrapped, which sine
        // and cosine do not mind.
        animation_angle_ += 360.0 * (now - last_time_);
        last_time_ = now;
        SDL_RenderPresent(renderer_);
    } catch (const std::exception& e) {
        logger().error(std::string("Loading screen rendering error: ") + e.what());
    }
}

void LoadingScreen::_draw_spinner(int x, int y) {
    const double s = Config::SCALE_FACTOR;
    const int r = cut(30 * s);
    const int thickness = cut(2 * s);
    for (int i = 0; i < 12; ++i) {
        const double a = radians(i * 30 + animation_angle_);
        const double b = radians((i + 1) * 30 + animation_angle_);
        // Opacity climbs from 0 for the first segment to 233 for the last. Since y grows downwards
        // the ring turns clockwise, with the strongest segment leading and the faded ones
        // trailing.
        set_draw_color(renderer_, Theme::LOADING_SPINNER, static_cast<Uint8>(255 * i / 12));
        _draw_thick_line(cut(x + r * std::cos(a)), cut(y + r * std::sin(a)),
                         cut(x + r * std::cos(b)), cut(y + r * std::sin(b)), thickness);
    }
}

// Draws the outline of a rectangle around the line, its corners half the thickness away on either
// side. A horizontal line of thickness 2 gets edges one pixel above and below. The first corner is
// repeated because SDL_RenderDrawLines does not close the shape.
void LoadingScreen::_draw_thick_line(int x1, int y1, int x2, int y2, int thickness) {
    const double angle = std::atan2(y2 - y1, x2 - x1);
    const double dx = thickness * std::sin(angle) / 2;
    const double dy = thickness * std::cos(angle) / 2;
    const SDL_Point corners[5] = {
        {cut(x1 + dx), cut(y1 - dy)}, {cut(x1 - dx), cut(y1 + dy)}, {cut(x2 - dx), cut(y2 + dy)},
        {cut(x2 + dx), cut(y2 - dy)}, {cut(x1 + dx), cut(y1 - dy)},
    };
    sdl_check(SDL_RenderDrawLines(renderer_, corners, 5), "SDL_RenderDrawLines");
}

void LoadingScreen::_draw_progress_bar(int x, int y, double progress) {
    const double s = Config::SCALE_FACTOR;
    const int w = cut(400 * s);
    const int h = cut(6 * s);
    const int m = cut(2 * s);
    const int g = cut(2 * s);
    set_draw_color(renderer_, Theme::LOADING_PROGRESS_BG, 255);
    _fill_rect(x - m, y - m, w + 2 * m, h + 2 * m);
    // Not clamped: a progress above 1 runs past the track, as callers have always seen it.
    const int filled = cut(w * progress);
    // A progress of 0 or less, or one too small to reach a pixel, draws no bar at all.
    if (filled > 0) {
        set_draw_color(renderer_, Theme::LOADING_PROGRESS, 255);
        _fill_rect(x, y, filled, h);
        // Without blending the alpha of 100 below would have no effect. The mode stays set on the
        // renderer afterwards.
        sdl_check(SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND),
                  "SDL_SetRenderDrawBlendMode");
        set_draw_color(renderer_, Theme::LOADING_PROGRESS, 100);
        _fill_rect(x, y - g, filled, h + 2 * g);
    }
}

void LoadingScreen::_draw_status_text(const std::string& text, int x, int y) {
    const TextRef made = _text(text, Theme::TEXT_PRIMARY);
    if (!made) return;
    _copy_text(*made, nullptr,
               SDL_Rect{x - made->width / 2, y - made->height / 2, made->width, made->height});
}
