// The frame loop's claim on the processor while it runs.
#pragma once

#include <string>

// When TILVANE_REALTIME is 1, puts the calling thread (the frame loop's) on the lowest real-time
// priority for as long as the object lives, so that it wakes on time for each frame however busy
// the downloads, the extractor and the converter keep the cores: the kernel shares the cores out
// between the program's threads as one group, and four transfers at full speed otherwise make the
// loop's wake-ups late by tens of milliseconds. Threads and processes started meanwhile get the
// normal policy (reset on fork), never the real-time one. It is not the default: a real-time
// thread that does not sleep takes a one- or two-core handheld from the transfers, the tools and
// the display altogether. Unasked, or without the right to do so (not root, no real-time limit),
// the thread stays as it was.
class FramePriority {
  public:
    FramePriority();
    ~FramePriority();
    FramePriority(const FramePriority&) = delete;
    FramePriority& operator=(const FramePriority&) = delete;

    bool raised() const { return raised_; }
    // Why the priority stayed as it was; empty when raised.
    const std::string& refusal() const { return refusal_; }

  private:
    bool raised_ = false;
    int previous_policy_ = 0;
    int previous_priority_ = 0;
    std::string refusal_;
};
