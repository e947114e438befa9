// Where the user is and how keys move them: the screen, every list's page and selection, the
// on-screen keyboard and its search text, the selected game's picture timer, and the catalog's
// lists as the screens show them (read once per platform, one games page at a time). Keys that
// concern downloads go to the download coordinator. Main thread only.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/download_coordinator.h"
#include "app/frame_content.h"
#include "app/navigation_state.h"
#include "app/screen_invalidation.h"
#include "catalog/database.h"

class AlertManager;
class KeyboardView;

class Navigator {
  public:
    // The screen and the open question live in `view`, which the download coordinator shares.
    Navigator(ViewState& view, DownloadCoordinator& downloads, AlertManager* alerts);

    void use_database(std::unique_ptr<Database> database) { database_ = std::move(database); }
    // Closes the catalog; the lists read from it stay.
    void close_database();
    // The keyboard whose layout the keyboard keys move over; none leaves them without effect.
    void use_keyboard(const KeyboardView* keyboard) { keyboard_ = keyboard; }
    // Told what each key changed on the screen; nothing is told without one.
    void use_invalidation(ScreenInvalidation* screen) { screen_ = screen ? screen : &nothing_; }
    // Called before the games list of a platform opens, to show the loading frame.
    std::function<void()> on_games_opening;
    // Of these games, those installed before whose files are still there; a page read asks it.
    std::function<std::set<std::int64_t>(const std::vector<std::int64_t>&)> installed_among;
    // A game was installed: the page shown is read again, with its marks.
    void installs_changed();

    // A key, a pad button or a d-pad position; false when the user chose to leave.
    bool handle_key(SDL_Keycode key);
    bool handle_button(int button);
    bool handle_hat(int hat_value);

    void switch_view(Screen mode);
    void change_page(int direction);
    // Counts the time the selected game has rested; its picture shows once it rested long enough.
    void update_image_timer(std::uint32_t delta_ms);

    ViewState& view_state() { return view_; }
    NavigationState& nav_state() { return nav_; }
    std::string& search_text() { return search_text_; }
    bool is_image_loaded() const { return is_image_loaded_; }
    std::uint32_t game_hold_timer() const { return game_hold_timer_; }
    int last_selected_game() const { return last_selected_game_; }

    // The catalog's lists for the screens.
    const std::vector<PlatformRecord>& platforms();
    const std::vector<SourceRecord>& sources(const std::string& platform_id);
    const GamesPage& current_games();
    std::string current_platform_id();
    const GamesPageCache& cached_games() const { return cached_games_; }

  private:
    // Everything of the navigation a screen shows.
    struct Shown {
        ViewState view;
        NavigationState nav;
        std::string search_text;
        bool image_loaded = false;
        std::optional<std::string> download_selected;
        int download_scroll = 0;
        std::size_t downloads_listed = 0;  // the screens' headers count them
        bool operator==(const Shown&) const = default;
    };
    Shown _shown() const;
    // What the screen under the overlays shows of it.
    static Shown _under_overlays(Shown shown);
    // Tells the screen what a key changed: the selection alone, or more.
    void _mark_changes(const Shown& before);
    bool _handle_key(SDL_Keycode key);
    bool _handle_normal_input(SDL_Keycode key);
    bool _handle_confirmation_input(SDL_Keycode key);
    void _handle_onscreen_keyboard_input(SDL_Keycode key);
    void _handle_ok_button();
    void _handle_back_button();
    void _handle_grid_navigation(SDL_Keycode key);
    void _navigate_games(int direction);
    void _handle_platform_selection();
    void _handle_source_selection();
    void _choose_selected_game();
    void _reset_game_selection();
    void _reset_game_image_state();

    ViewState& view_;
    DownloadCoordinator& downloads_;
    NoInvalidation nothing_;
    ScreenInvalidation* screen_ = &nothing_;
    AlertManager* alerts_;
    const KeyboardView* keyboard_ = nullptr;
    NavigationState nav_;
    std::string search_text_;

    // The selected game's picture shows once its row has rested.
    std::uint32_t game_hold_timer_ = 0;
    bool is_image_loaded_ = false;
    int last_selected_game_ = -1;

    std::unique_ptr<Database> database_;
    std::optional<std::vector<PlatformRecord>> cached_platforms_;
    std::map<std::string, std::vector<SourceRecord>> cached_sources_;
    GamesPageCache cached_games_;
};
