// Input mapping: controller buttons and d-pad positions become the keys the views understand.
#include "app/game_downloader_app.h"
#include "utils/config.h"

bool GameDownloaderApp::_handle_controller_button(int button) {
    // Later rows win when two settings share a number, as the table order says.
    const std::pair<int, SDL_Keycode> mapping[] = {
        {Config::CONTROLLER_BUTTON_A, SDLK_RETURN},   {Config::CONTROLLER_BUTTON_B, SDLK_BACKSPACE},
        {Config::CONTROLLER_BUTTON_X, SDLK_d},        {Config::CONTROLLER_BUTTON_SELECT, SDLK_s},
        {Config::CONTROLLER_BUTTON_START, SDLK_p},    {Config::CONTROLLER_BUTTON_Y, SDLK_SPACE},
        {Config::CONTROLLER_BUTTON_L, SDLK_PAGEDOWN}, {Config::CONTROLLER_BUTTON_R, SDLK_PAGEUP},
    };
    SDL_Keycode key = SDLK_UNKNOWN;
    for (const auto& [number, mapped] : mapping) {
        if (number == button) key = mapped;
    }
    return key == SDLK_UNKNOWN ? true : _handle_input_event(key);
}

bool GameDownloaderApp::_handle_d_pad_controller_button(int hat_value) {
    const std::pair<int, SDL_Keycode> mapping[] = {
        {Config::CONTROLLER_BUTTON_UP, SDLK_UP},
        {Config::CONTROLLER_BUTTON_DOWN, SDLK_DOWN},
        {Config::CONTROLLER_BUTTON_LEFT, SDLK_LEFT},
        {Config::CONTROLLER_BUTTON_RIGHT, SDLK_RIGHT},
    };
    SDL_Keycode key = SDLK_UNKNOWN;
    for (const auto& [value, mapped] : mapping) {
        if (value == hat_value) key = mapped;
    }
    return key == SDLK_UNKNOWN ? true : _handle_input_event(key);
}

// Navigation between the grids, lists and dialogs arrives with the views; until then every key
// leaves the program running.
bool GameDownloaderApp::_handle_input_event(SDL_Keycode /*key*/) {
    return true;
}

void GameDownloaderApp::_update_game_image_timer(std::uint32_t delta_ms) {
    game_hold_timer_ += delta_ms;
}
