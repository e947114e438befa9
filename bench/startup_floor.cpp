// The least a program can do to show its first frame: the window, renderer and font the program
// opens, one cleared frame presented; then it idles until asked to quit, so its memory can be read.
//   startup_floor FONT_FILE FONT_SIZE
#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/handles.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: startup_floor FONT_FILE FONT_SIZE\n");
        return 2;
    }
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_JOYSTICK) < 0 || TTF_Init() < 0 ||
        IMG_Init(IMG_INIT_PNG) != IMG_INIT_PNG) {
        std::fprintf(stderr, "startup_floor: %s\n", SDL_GetError());
        return 1;
    }
    SDL_DisplayMode mode;
    if (SDL_GetCurrentDisplayMode(0, &mode) != 0) return 1;
    WindowPtr window(SDL_CreateWindow(
        "Tilvane floor", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, mode.w, mode.h,
        SDL_WINDOW_SHOWN | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_RESIZABLE));
    // The window surface the program itself asks for on X11 (its shared-memory image).
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver && std::strcmp(driver, "x11") == 0)
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    RendererPtr renderer(window
                             ? SDL_CreateRenderer(window.get(), -1,
                                                  SDL_RENDERER_SOFTWARE | SDL_RENDERER_PRESENTVSYNC)
                             : nullptr);
    FontPtr font(TTF_OpenFont(argv[1], std::atoi(argv[2])));
    if (!renderer || !font) {
        std::fprintf(stderr, "startup_floor: %s\n", SDL_GetError());
        return 1;
    }
    bool running = true;
    SDL_Event event;
    while (SDL_PollEvent(&event)) running = running && event.type != SDL_QUIT;
    SDL_SetRenderDrawColor(renderer.get(), 0, 0, 0, 255);
    SDL_RenderClear(renderer.get());
    SDL_RenderPresent(renderer.get());
    while (running) {
        while (SDL_PollEvent(&event)) running = running && event.type != SDL_QUIT;
        SDL_Delay(33);
    }
    font.reset();
    renderer.reset();
    window.reset();
    IMG_Quit();
    TTF_Quit();
    SDL_Quit();
    return 0;
}
