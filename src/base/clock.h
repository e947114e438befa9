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
    // Sleeps up to ms, ending early when an input or window event or a wake_event_wait() comes.
    // Clocks that cannot wait on events sleep the whole time.
    virtual void wait_for_event_ms(std::uint32_t ms) { delay_ms(ms); }
};

class SystemClock : public Clock {
  public:
    std::uint32_t ticks_ms() override;
    double now_seconds() override;
    void delay_ms(std::uint32_t ms) override;
    void wait_for_event_ms(std::uint32_t ms) override;
};

// Ends the frame loop's wait_for_event_ms early. Work on another thread whose result shows on the
// screen calls it once that result can be read; safe from any thread, and a no-op without SDL.
void wake_event_wait();

// The clock the application uses unless a test hands it another.
Clock& system_clock();
