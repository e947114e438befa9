// Download orchestration from the user's side: promotion of queued jobs and removal of finished
// ones.
#include "app/game_downloader_app.h"

void GameDownloaderApp::_update_downloads() {}
