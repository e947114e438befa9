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

void SystemClock::wait_for_event_ms(std::uint32_t ms) {
    // With a null event SDL leaves what arrived in the queue, so the wait swallows no input.
    SDL_WaitEventTimeout(nullptr, static_cast<int>(ms));
}

void wake_event_wait() {
    SDL_Event wake{};
    wake.type = SDL_USEREVENT;
    // SDL copies the event into its queue, so a local one will do; its arrival alone ends the
    // wait.
    SDL_PushEvent(&wake);
}

Clock& system_clock() {
    static SystemClock clock;
    return clock;
}
