// The smoothness benchmark's per-frame record, kept only when TILVANE_FRAME_TIMES names a file.
#pragma once

#include <chrono>
#include <string>
#include <vector>

// One line per frame, in microseconds: the time between this frame's start and the next one's,
// the view shown, the frame's own work (the rest of the interval is its sleep) and, within that
// work, the time spent handing the frame to the display. Telling the two apart shows whether a
// late frame was the program's drawing or a display that took long to take the picture. Written
// when the loop ends; costs a branch per call when unset.
class FrameTimes {
  public:
    FrameTimes();
    bool recording() const { return !path_.empty(); }
    void frame_started(const std::string& mode);
    void present_started();
    void present_done();
    void work_done();
    void write() const;

  private:
    using SteadyClock = std::chrono::steady_clock;
    struct Frame {
        long long interval;
        std::string mode;  // of the frame that ended
        long long work;
        long long present;
    };
    static long long micros(SteadyClock::duration span);

    std::string path_;
    std::vector<Frame> frames_;
    long long work_ = 0;
    long long present_ = 0;
    bool started_ = false;
    SteadyClock::time_point last_;
    SteadyClock::time_point present_start_;
};
