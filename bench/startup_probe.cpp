// Preloaded into a program under measurement: writes the moment of the first frame presented (a
// whole present or areas of the window surface) after the program first looked at its event
// queue, and lets waits before that frame pass at once, so a fixed pause of the loading screen
// does not count as start-up work.
#include <SDL.h>
#include <dlfcn.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::atomic<bool> event_queue_read{false};
std::atomic<bool> first_frame_shown{false};

template <class Function>
Function next_definition(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// CLOCK_MONOTONIC is shared by every process of the machine, so the bench that started the
// program can subtract its own start time.
void write_first_frame_moment() {
    const char* out = std::getenv("TILVANE_PROBE_OUT");
    if (!out) return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::string temporary = std::string(out) + ".tmp";
    if (FILE* file = std::fopen(temporary.c_str(), "w")) {
        std::fprintf(file, "%lld\n",
                     static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
        std::fclose(file);
        std::rename(temporary.c_str(), out);
    }
}

}  // namespace

extern "C" {

int SDL_PollEvent(SDL_Event* event) {
    static const auto next = next_definition<int (*)(SDL_Event*)>("SDL_PollEvent");
    event_queue_read = true;
    return next(event);
}

void SDL_Delay(Uint32 ms) {
    static const auto next = next_definition<void (*)(Uint32)>("SDL_Delay");
    if (!first_frame_shown) return;
    next(ms);
}

void SDL_RenderPresent(SDL_Renderer* renderer) {
    static const auto next = next_definition<void (*)(SDL_Renderer*)>("SDL_RenderPresent");
    next(renderer);
    if (event_queue_read && !first_frame_shown.exchange(true)) write_first_frame_moment();
}

// A software renderer's frame reaches the display as areas of the window's surface.
int SDL_UpdateWindowSurfaceRects(SDL_Window* window, const SDL_Rect* rects, int count) {
    static const auto next =
        next_definition<int (*)(SDL_Window*, const SDL_Rect*, int)>("SDL_UpdateWindowSurfaceRects");
    const int result = next(window, rects, count);
    if (event_queue_read && !first_frame_shown.exchange(true)) write_first_frame_moment();
    return result;
}
}
