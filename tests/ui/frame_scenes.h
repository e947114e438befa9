// Every screen of the program composed as the frame loop composes it (clear, view, dialog,
// alert), with sample records, for the drawing benchmark and the drawing tests.
#pragma once

#include <SDL.h>
#include <SDL_ttf.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"

class TextCache;

namespace test_support {

// What changes from one frame to the next.
enum class FrameKind {
    steady,  // nothing but time: marquees scroll, the cursor blinks, the dots step
    move,    // the selection moves back and forth
    page,    // the page (or what the screen shows as a whole) changes back and forth
};

const std::vector<std::string>& frame_screens();
const char* frame_kind_name(FrameKind kind);

class SceneClock : public Clock {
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

// Draws frames of one screen onto the renderer; with a text cache the views keep their texts in
// it, without one they render every text each time. Config must already be loaded and sized for
// the target.
class FrameScenes {
  public:
    FrameScenes(SDL_Renderer* renderer, TTF_Font* font, TextCache* texts);
    ~FrameScenes();
    FrameScenes(const FrameScenes&) = delete;
    FrameScenes& operator=(const FrameScenes&) = delete;

    // Frame number step of the screen; time moves on by one frame (33 ms) per call.
    void draw(const std::string& screen, FrameKind kind, int step);

  private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace test_support
