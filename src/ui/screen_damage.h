// What of the screen no longer shows the program's state: the areas the next frame draws again
// and hands to the display. Whoever changes what an area shows marks it; what changes with time
// alone (a scrolling name, a blinking cursor, stepping dots) is marked by the view that draws it,
// for the moment its look changes next. A frame with nothing marked draws nothing.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

class ScreenDamage {
  public:
    // Beyond this many separate areas the next frame draws their bounding box instead.
    static constexpr std::size_t MAX_AREAS = 8;

    // over_only: what changed lies in the topmost overlay alone, not under it.
    void invalidate(const SDL_Rect& area, bool over_only = false);
    void invalidate_all();
    bool empty() const { return !all_ && areas_.empty(); }
    bool whole_screen() const { return all_; }

    // The area's look changes by itself at `at` (in the clock's milliseconds). Views mark these
    // while they draw; a frame that draws starts them anew, since drawing marks them again.
    void invalidate_at(const SDL_Rect& area, std::uint32_t at, bool over_only = false);
    // A picture drawn scaled lies here: SDL's scaling picks other source pixels for a part of a
    // picture than for the whole, so a frame draws all of it or none of it. Told while drawing,
    // and started anew with the timed areas.
    void keep_whole(const SDL_Rect& area);
    // Forgets the timed and whole areas before a frame draws, which tells them again; only the
    // topmost overlay's when what lies under it is not drawn (it is copied from a layer).
    void restart_drawn(bool under_drawn = true);
    // Marks the timed areas whose moment has come.
    void advance(std::uint32_t now);
    // Whether a timed area comes due by `now`.
    bool due_by(std::uint32_t now) const;
    // A new overlay opened over the one on top: what was on top lies under it now, and its timed
    // areas change what lies under.
    void sink_overlay_timers();
    // The earliest moment a timed area comes due, when there is one.
    std::optional<std::uint32_t> next_due() const;

    // The marked areas inside a screen of that size, grown over every whole area they reach into,
    // none overlapping another, and nothing marked any more. The whole screen as one area when it
    // was marked whole.
    std::vector<SDL_Rect> take(int screen_width, int screen_height);
    // Whether the last take held a change under the topmost overlay.
    bool took_change_under() const { return took_under_; }

  private:
    struct Timed {
        SDL_Rect area;
        std::uint32_t at;
        bool over_only;
    };
    bool all_ = false;
    bool under_ = false;
    bool took_under_ = false;
    std::vector<SDL_Rect> areas_;
    std::vector<Timed> timed_;
    std::vector<SDL_Rect> whole_;
};
