// A clock tests advance by hand; delays advance it instead of sleeping.
#pragma once

#include <vector>

#include "base/clock.h"

class FakeClock : public Clock {
  public:
    std::uint32_t ticks_ms() override {
        std::uint32_t now = ticks;
        ticks += ticks_step;
        return now;
    }
    double now_seconds() override { return seconds; }
    void delay_ms(std::uint32_t ms) override {
        delays.push_back(ms);
        ticks += ms;
    }

    std::uint32_t ticks = 1000;
    std::uint32_t ticks_step = 0;  // added after every ticks_ms() call, to make frames "take" time
    double seconds = 1000.0;
    std::vector<std::uint32_t> delays;
};
