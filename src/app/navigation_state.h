// What the controller shows and where the user is: the view mode, open overlays and every list's
// page and selection.
#pragma once

#include <optional>
#include <string>

// The screen under any overlay.
enum class Screen { platforms, sources, games, downloads };

// The screen's name in the frame-time record.
constexpr const char* screen_name(Screen screen) {
    switch (screen) {
        case Screen::platforms:
            return "platforms";
        case Screen::sources:
            return "sources";
        case Screen::games:
            return "games";
        case Screen::downloads:
            return "download_status";
    }
    return "?";
}

// What the open confirmation dialog asks.
enum class Question { download, cancel, exit };

struct ViewState {
    Screen mode = Screen::platforms;
    std::optional<Screen> previous_mode;
    bool showing_confirmation = false;
    bool showing_keyboard = false;
    bool confirmation_selected = false;  // true highlights "Yes"
    std::optional<Question> confirmation_type;
    bool operator==(const ViewState&) const = default;
};

// The view as the screen under every overlay shows it: the overlays and their answers left out.
inline ViewState under_overlays(ViewState view) {
    view.showing_confirmation = false;
    view.showing_keyboard = false;
    view.confirmation_selected = false;
    view.confirmation_type.reset();
    return view;
}

struct NavigationState {
    int platform_page = 0;
    int game_page = 0;
    int selected_platform = 0;  // index into the whole platform list
    int selected_game = 0;      // row within the current games page
    int keyboard_selected_key = 0;
    int source_page = 0;
    int selected_source = 0;  // index into the current platform's whole source list
    bool operator==(const NavigationState&) const = default;
};
