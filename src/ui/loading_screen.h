// The full-screen wait frame: a turning ring of twelve fading segments, a progress bar and one
// status line, all centred. Each render draws and presents a whole frame.
#pragma once

#include <string>

#include "base/clock.h"
#include "ui/base_view.h"

class LoadingScreen : public BaseView {
  public:
    // Without a font the screen opens its own at 36 points scaled.
    LoadingScreen(SDL_Renderer* renderer, int width, int height, TTF_Font* font = nullptr,
                  Clock& clock = system_clock());

    // Never throws; a failed frame is logged and not presented.
    void render(double progress, const std::string& status_text = "Loading...");

    double animation_angle() const { return animation_angle_; }

  private:
    void _draw_spinner(int x, int y);
    void _draw_thick_line(int x1, int y1, int x2, int y2, int thickness);
    void _draw_progress_bar(int x, int y, double progress);
    void _draw_status_text(const std::string& text, int x, int y);

    int width_;
    int height_;
    Clock& clock_;
    double last_time_;
    double animation_angle_ = 0;
};
