// Marked areas, joined where they overlap so that no pixel is drawn twice in a frame.
#include "ui/screen_damage.h"

#include <algorithm>

#include "ui/rect_math.h"

namespace {

// Joins overlapping areas until none overlaps another, and grows each over the whole areas it
// reaches into but does not hold.
void join_overlapping(std::vector<SDL_Rect>& areas, const std::vector<SDL_Rect>& whole) {
    // Goes round until a pass changes nothing, since an area that has grown may reach into another
    // area or another whole one. It ends because areas only grow, within the box around all of
    // them, or become fewer.
    bool changed = true;
    while (changed) {
        changed = false;
        for (SDL_Rect& area : areas) {
            for (const SDL_Rect& kept : whole) {
                // An area {0,0,10,10} reaching into a whole {5,5,20,20} becomes {0,0,25,25}.
                // Without the containment test, an area already holding the whole would count as
                // changed in every pass and the loop would not end.
                if (rects_overlap(area, kept) && !rect_contains(area, kept)) {
                    SDL_UnionRect(&area, &kept, &area);
                    changed = true;
                }
            }
        }
        // Joins one pair at most, and only after a pass without growth: the erase shifts the later
        // areas, so the search starts again from the top. Areas that merely share an edge stay
        // separate.
        for (std::size_t i = 0; i < areas.size() && !changed; ++i) {
            for (std::size_t j = i + 1; j < areas.size(); ++j) {
                if (!rects_overlap(areas[i], areas[j])) continue;
                SDL_UnionRect(&areas[i], &areas[j], &areas[i]);
                areas.erase(areas.begin() + static_cast<std::ptrdiff_t>(j));
                changed = true;
                break;
            }
        }
    }
}

}  // namespace

// Once the whole screen is marked, single areas add nothing, and invalidate_all has already set
// under_.
void ScreenDamage::invalidate(const SDL_Rect& area, bool over_only) {
    if (all_ || SDL_RectEmpty(&area)) return;
    areas_.push_back(area);
    if (!over_only) under_ = true;
}

void ScreenDamage::invalidate_all() {
    all_ = true;
    under_ = true;
    areas_.clear();
}

// The same area with the same over_only keeps one entry, holding the earlier moment; with a
// different over_only it gets its own, as the two differ in what they mark.
void ScreenDamage::invalidate_at(const SDL_Rect& area, std::uint32_t at, bool over_only) {
    if (SDL_RectEmpty(&area)) return;
    for (Timed& timed : timed_) {
        if (SDL_RectEquals(&timed.area, &area) && timed.over_only == over_only) {
            // Drawn in several parts, a frame marks the same area more than once.
            if (static_cast<std::int32_t>(at - timed.at) < 0) timed.at = at;
            return;
        }
    }
    timed_.push_back({area, at, over_only});
}

void ScreenDamage::keep_whole(const SDL_Rect& area) {
    if (SDL_RectEmpty(&area)) return;
    for (const SDL_Rect& kept : whole_) {
        if (SDL_RectEquals(&kept, &area)) return;
    }
    whole_.push_back(area);
}

// With only the overlay drawn, the views under it do not tell their areas again, so their timers
// must survive. Whole areas carry no overlay flag and all stay; keep_whole drops the repeats.
void ScreenDamage::restart_drawn(bool under_drawn) {
    if (!under_drawn) {
        std::erase_if(timed_, [](const Timed& timed) { return timed.over_only; });
        return;
    }
    timed_.clear();
    whole_.clear();
}

void ScreenDamage::advance(std::uint32_t now) {
    // Compared as a difference, so that the clock wrapping around does not stall an animation.
    auto due = [now](const Timed& timed) { return static_cast<std::int32_t>(now - timed.at) >= 0; };
    // Marks first and erases afterwards with the same test, so each due entry is marked once and
    // the list is not altered while it is walked.
    for (const Timed& timed : timed_) {
        if (due(timed)) invalidate(timed.area, timed.over_only);
    }
    std::erase_if(timed_, due);
}

bool ScreenDamage::due_by(std::uint32_t now) const {
    return std::any_of(timed_.begin(), timed_.end(), [now](const Timed& timed) {
        // With `at` 0xFFFFFFF0 and `now` 0x10 the difference is 32, so the entry is due although
        // `now` is the smaller number. This holds while the two lie less than 2^31 milliseconds
        // apart, about 24 days.
        return static_cast<std::int32_t>(now - timed.at) >= 0;
    });
}

void ScreenDamage::sink_overlay_timers() {
    for (Timed& timed : timed_) timed.over_only = false;
}

std::optional<std::uint32_t> ScreenDamage::next_due() const {
    std::optional<std::uint32_t> next;
    for (const Timed& timed : timed_) {
        if (!next || static_cast<std::int32_t>(timed.at - *next) < 0) next = timed.at;
    }
    return next;
}

std::vector<SDL_Rect> ScreenDamage::take(int screen_width, int screen_height) {
    const SDL_Rect screen{0, 0, screen_width, screen_height};
    std::vector<SDL_Rect> areas;
    if (all_) {
        areas.push_back(screen);
    } else {
        for (const SDL_Rect& area : areas_) {
            SDL_Rect inside;
            if (intersect_rects(area, screen, inside)) areas.push_back(inside);
        }
        join_overlapping(areas, whole_);
        // Whole areas may stretch past the screen's edge, so joining can carry an area outside it
        // again.
        for (SDL_Rect& area : areas) {
            SDL_Rect inside;
            if (intersect_rects(area, screen, inside)) area = inside;
        }
        if (areas.size() > MAX_AREAS) {
            SDL_Rect box = areas.front();
            for (const SDL_Rect& area : areas) SDL_UnionRect(&box, &area, &box);
            areas.assign(1, box);
        }
    }
    // Saved before the reset, so took_change_under answers for this take until the next one. Timed
    // and whole areas are left for restart_drawn to clear.
    took_under_ = under_;
    all_ = false;
    under_ = false;
    areas_.clear();
    return areas;
}
