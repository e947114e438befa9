// What the controller shows and where the user is: the view mode, open overlays and every list's
// page and selection.
#pragma once

#include <optional>
#include <string>

struct ViewState {
    std::string mode = "platforms";  // "platforms", "sources", "games" or "download_status"
    std::optional<std::string> previous_mode;
    bool showing_confirmation = false;
    bool showing_keyboard = false;
    bool confirmation_selected = false;            // true highlights "Yes"
    std::optional<std::string> confirmation_type;  // "download", "cancel" or "exit"
};

struct NavigationState {
    int platform_page = 0;
    int game_page = 0;
    int selected_platform = 0;  // index into the whole platform list
    int selected_game = 0;      // row within the current games page
    int keyboard_selected_key = 0;
    int source_page = 0;
    int selected_source = 0;  // index into the current platform's whole source list
};
