// The real clock behind the Clock interface.
#include "base/clock.h"

#include <SDL.h>

#include <chrono>

std::uint32_t SystemClock::ticks_ms() {
    return SDL_GetTicks();
}

double SystemClock::now_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

void SystemClock::delay_ms(std::uint32_t ms) {
    SDL_Delay(ms);
}

Clock& system_clock() {
    static SystemClock clock;
    return clock;
}
