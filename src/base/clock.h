// Time as the program sees it: SDL ticks for frame pacing, wall-clock seconds for repeats,
// marquees and speeds. Tests substitute a clock they advance by hand.
#pragma once

#include <cstdint>

class Clock {
  public:
    virtual ~Clock() = default;
    virtual std::uint32_t ticks_ms() = 0;  // like SDL_GetTicks
    virtual double now_seconds() = 0;      // wall clock, fractional seconds
    virtual void delay_ms(std::uint32_t ms) = 0;
};

class SystemClock : public Clock {
  public:
    std::uint32_t ticks_ms() override;
    double now_seconds() override;
    void delay_ms(std::uint32_t ms) override;
};

// The clock the application uses unless a test hands it another.
Clock& system_clock();
