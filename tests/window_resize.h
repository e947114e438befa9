// Resizes a window as a user would: its size changes, and the resize event waits in the queue
// for the program's next frame.
#pragma once

#include <SDL.h>

namespace test_support {

inline void resize_window(SDL_Window* window, int width, int height) {
    SDL_SetWindowSize(window, width, height);
    SDL_Event resize{};
    resize.type = SDL_WINDOWEVENT;
    resize.window.event = SDL_WINDOWEVENT_RESIZED;
    resize.window.data1 = width;
    resize.window.data2 = height;
    SDL_PushEvent(&resize);
}

}  // namespace test_support
