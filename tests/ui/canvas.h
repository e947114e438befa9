// Drawing tests' canvas: a software renderer on an RGBA surface, with pixel and ink queries.
#pragma once

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/handles.h"

namespace test_support {

// Starts SDL (dummy video), SDL_ttf and SDL_image once for the whole test run.
void ensure_sdl();

struct Rgba {
    int r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Rgba&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Rgba& c);
bool near(const Rgba& a, const Rgba& b, int tolerance = 2);
// Colour c drawn with alpha over the opaque colour under.
Rgba blend(const Rgba& under, const Rgba& c, int alpha);
Rgba rgba(SDL_Color c);

struct Box {
    int left = 0, top = 0, right = -1, bottom = -1;  // inclusive; empty when right < left
    bool empty() const { return right < left; }
    int center_x() const { return (left + right) / 2; }
};

class Canvas {
  public:
    // Sets the screen size in Config too, so the views lay out for it.
    Canvas(int width, int height);
    SDL_Renderer* renderer() const { return renderer_.get(); }
    void clear(SDL_Color color);
    Rgba pixel(int x, int y);
    // Bounding box of the pixels in the region that differ from background by more than tolerance.
    Box ink(SDL_Rect region, Rgba background, int tolerance = 24);
    // Whether some pixel of the box has the colour (the solid core of anti-aliased glyphs does).
    bool contains(const Box& box, Rgba color, int tolerance = 6);
    void save(const std::filesystem::path& file);
    // How many pixels differ from the other canvas of the same size, all four channels compared.
    long differences(Canvas& other);

  private:
    SurfacePtr surface_;
    RendererPtr renderer_;
};

// How many pixels of two 32-bit surfaces of one size differ, all four bytes compared.
long pixel_differences(const SDL_Surface& one, const SDL_Surface& other);

// The same drawing two ways: on a hidden window's software renderer, where the program's own pixel
// loops draw, and on a plain surface of the window's format, where SDL draws everything itself.
struct WindowAndPlain {
    WindowPtr window;
    RendererPtr on_window;
    SDL_Surface* screen = nullptr;  // the window's
    SurfacePtr plain;
    RendererPtr on_plain;
    WindowAndPlain(int width, int height);
    long differences() const { return pixel_differences(*screen, *plain); }
};

// A solid-colour PNG of the given size.
void write_png(const std::filesystem::path& file, int width, int height, SDL_Color color);

// How a noise picture is stored: opaque PNG, PNG whose edges fade out over 8 pixels, JPEG, or a
// palette PNG with one see-through colour.
enum class PictureKind { PNG, SOFT_EDGED_PNG, JPEG, KEYED_PALETTE_PNG };
// A picture of every-pixel-different noise, so that any pixel taken from the wrong place shows.
void write_noise_picture(const std::filesystem::path& file, int width, int height, PictureKind kind,
                         unsigned seed = 1);

// The shipped font at the scaled font size.
FontPtr open_test_font(int size = 0);

// Hand-driven clock.
class FakeClock : public Clock {
  public:
    std::uint32_t ticks = 0;
    double seconds = 1000.0;
    std::uint32_t ticks_ms() override { return ticks; }
    double now_seconds() override { return seconds; }
    void delay_ms(std::uint32_t ms) override {
        ticks += ms;
        seconds += ms / 1000.0;
    }
};

}  // namespace test_support
