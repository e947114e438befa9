// The frame: the views, what each is handed, and which parts of the screen are drawn. What the
// navigator and the download coordinator say changed becomes areas of the screen; a frame draws
// only those, each as the whole frame clipped to it, and hands only those to the display. A frame
// with nothing marked draws and presents nothing. Under an overlay (keyboard, question, alert) the
// screen as it is before the topmost overlay dims it is kept, so that what changes in the overlay
// alone, and an overlay opening or closing over an unchanged screen, draw nothing under it.
#pragma once

#include <SDL.h>
#include <SDL_ttf.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/frame_content.h"
#include "app/frame_times.h"
#include "app/navigation_state.h"
#include "app/screen_invalidation.h"
#include "base/clock.h"
#include "base/handles.h"
#include "ui/alert_manager.h"
#include "ui/screen_damage.h"

class AlertDialog;
class BaseView;
class ConfirmationDialog;
class DownloadCoordinator;
class DownloadView;
class GamesView;
class KeyboardView;
class Navigator;
class PlatformsView;
class SourcesView;
class TextCache;
class TextureManager;

class FrameComposer final : public ScreenInvalidation {
  public:
    // Where frames go. With a software renderer the window's surface keeps what was drawn, and
    // only the drawn areas are handed on; any other renderer is given whole frames.
    struct Target {
        SDL_Window* window = nullptr;
        SDL_Renderer* renderer = nullptr;
        bool software = false;
        TTF_Font* font = nullptr;
        TextureManager* textures = nullptr;
    };
    // What the frames show. All of it outlives the composer.
    struct Model {
        const ViewState& view;
        Navigator& navigator;
        const DownloadCoordinator& downloads;
        AlertManager* alerts = nullptr;
    };

    FrameComposer(const Target& target, const Model& model, Clock& clock, FrameTimes& times);
    ~FrameComposer() override;
    FrameComposer(const FrameComposer&) = delete;
    FrameComposer& operator=(const FrameComposer&) = delete;

    void everything() override;
    void overlay_changed() override;
    void selection_moved(int from, int to) override;
    void download_entry(int index) override;
    void game_picture() override;
    void page_turned() override;

    // Draws and presents what is marked or has come due; false when nothing was.
    bool compose();
    // Whether the next compose() draws something already marked.
    bool has_marks() const { return !damage_.empty(); }
    // When (in the clock's milliseconds) the look of something shown next changes by itself.
    std::optional<std::uint32_t> next_change() const { return damage_.next_due(); }
    // Draws the whole frame into the renderer's target as it stands, for a caller that compares
    // or captures it; nothing is presented and nothing marked is taken.
    void draw_whole();

    // Runs before each area is drawn; a test makes drawing fail through it.
    std::function<void()> before_drawing;

    // Frames that drew something, since the composer was made.
    long frames_drawn() const { return frames_drawn_; }
    KeyboardView* keyboard_view() const { return keyboard_view_.get(); }
    const TextCache& texts() const { return *texts_; }
    ConfirmationContent confirmation_content() const;

  private:
    enum class Overlay { none, keyboard, question, alert };  // from the lowest to the topmost
    static unsigned _bit(Overlay overlay);
    // The overlays showing, a bit each.
    unsigned _showing_set() const;
    Overlay _topmost() const;
    // An overlay opened over the screen the window shows, or the top one closed, with nothing
    // else changed: drawn from what the window and the kept screen hold. False when this frame
    // cannot be drawn so and must be drawn in full.
    bool _switch_overlays();
    bool _open_overlay(Overlay top);
    void _close_overlay();
    // Whether this frame copies what lies under the topmost overlay from the kept screen.
    bool _from_kept_screen() const;
    bool _showing(Overlay overlay) const;
    BaseView* _view_of(Overlay overlay) const;
    void _draw_overlay(Overlay overlay);
    void _note_outside_changes();
    void _draw(const SDL_Rect& area);
    void _draw_main_view();
    // A screen kept in a texture: the area of it, from the screen as it is now. It holds the
    // whole screen once a whole screen was kept; false when it could not keep the area.
    struct KeptScreen {
        TexturePtr texture;
        bool valid = false;
    };
    bool _keep(KeptScreen& kept, const SDL_Rect& area);
    void _copy_from(const KeptScreen& kept, const SDL_Rect& area);
    void _present(const std::vector<SDL_Rect>& areas);
    void _draw_platforms();
    void _draw_sources();
    void _draw_games();
    void _draw_downloads();
    void _draw_question();
    // Where the card at `index` of the grid shown, or the keyboard's key, shows its selection.
    SDL_Rect _grid_card_area(int index) const;
    SDL_Rect _keyboard_key_area(int index) const;

    Target target_;
    Model model_;
    Clock& clock_;
    FrameTimes& times_;
    ScreenDamage damage_;
    std::uint64_t alert_revision_ = 0;
    bool alert_showing_ = false;
    std::optional<AlertManager::Snapshot> alert_;  // as the frame being drawn shows it
    bool change_under_ = true;     // the frame being drawn changes what lies under the overlays
    bool overlay_switch_ = false;  // only the overlays changed since the last frame
    unsigned shown_overlays_ = 0;  // the overlays the window shows
    KeptScreen under_;             // the screen under the topmost overlay, before it dims it
    bool comparing_ = false;       // inside draw_whole
    long frames_drawn_ = 0;

    std::unique_ptr<TextCache> texts_;
    std::unique_ptr<PlatformsView> platforms_view_;
    std::unique_ptr<SourcesView> sources_view_;
    std::unique_ptr<GamesView> games_view_;
    std::unique_ptr<DownloadView> download_view_;
    std::unique_ptr<KeyboardView> keyboard_view_;
    std::unique_ptr<ConfirmationDialog> confirmation_dialog_;
    std::unique_ptr<AlertDialog> alert_dialog_;
};
