// The smoothness benchmark's per-frame record.
#include "app/frame_times.h"

#include <cstdlib>
#include <fstream>

// Measures frames in memory and writes them out at the end. A frame is stored only when the next
// one starts, since its interval is not known before, so the last one started is never written.
FrameTimes::FrameTimes() {
    if (const char* path = std::getenv("TILVANE_FRAME_TIMES"); path && *path) {
        path_ = path;
        // Reserved up front so that recording never reallocates inside a frame.
        frames_.reserve(1 << 16);
    }
}

long long FrameTimes::micros(SteadyClock::duration span) {
    return std::chrono::duration_cast<std::chrono::microseconds>(span).count();
}

void FrameTimes::frame_started(const std::string& mode) {
    if (!recording()) return;
    const auto now = SteadyClock::now();
    // The first call has no earlier frame to store. Once the reserved room is full, later frames
    // are dropped rather than letting the vector grow.
    if (started_ && frames_.size() < frames_.capacity())
        frames_.push_back({micros(now - last_), mode, work_, present_});
    started_ = true;
    last_ = now;
    work_ = present_ = 0;
}

void FrameTimes::present_started() {
    if (recording()) present_start_ = SteadyClock::now();
}

void FrameTimes::present_done() {
    // Adds up, so several presents within one frame count together.
    if (recording()) present_ += micros(SteadyClock::now() - present_start_);
}

void FrameTimes::work_done() {
    if (recording()) work_ = micros(SteadyClock::now() - last_);
}

void FrameTimes::write() const {
    if (!recording()) return;
    std::ofstream out(path_);
    for (const auto& frame : frames_)
        out << frame.interval << ' ' << frame.mode << ' ' << frame.work << ' ' << frame.present
            << '\n';
}
