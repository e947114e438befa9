// Frame composition: clear, the current mode's view, the overlays, present.
#include "app/game_downloader_app.h"

void GameDownloaderApp::_render() {
    SDL_SetRenderDrawColor(renderer_.get(), 0, 0, 0, 255);
    SDL_RenderClear(renderer_.get());
    SDL_RenderPresent(renderer_.get());
}
