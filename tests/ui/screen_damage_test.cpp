// Marked areas: what a frame gets to draw, joined, clipped and bounded; timed areas coming due.
#include "ui/screen_damage.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

bool same(const SDL_Rect& a, const SDL_Rect& b) {
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

// The cast widens the width before the multiplication, so the product is computed in 64 bits.
// Overlapping areas would be counted twice.
long long area_sum(const std::vector<SDL_Rect>& areas) {
    long long sum = 0;
    for (const SDL_Rect& r : areas) sum += static_cast<long long>(r.w) * r.h;
    return sum;
}

}  // namespace

TEST(ScreenDamage, TakesWhatWasMarkedJoinedAndInsideTheScreen) {
    struct Case {
        const char* what;
        std::vector<SDL_Rect> marked;
        std::vector<SDL_Rect> expected;
    };
    // In the chain case the third area spans x 8 to 33 and y 0 to 4, so it meets the first but not
    // the second, which starts at y 8. Only their box, {0, 0, 33, 10}, reaches the second, so
    // joining has to go on until nothing overlaps.
    const std::vector<Case> cases = {
        {"nothing", {}, {}},
        {"empty areas are ignored", {{5, 5, 0, 10}, {5, 5, 10, -1}}, {}},
        {"apart areas stay apart",
         {{0, 0, 10, 10}, {20, 0, 10, 10}},
         {{0, 0, 10, 10}, {20, 0, 10, 10}}},
        {"overlapping areas become their box", {{0, 0, 10, 10}, {5, 5, 10, 10}}, {{0, 0, 15, 15}}},
        {"a join that reaches a third joins it too",
         {{0, 0, 10, 10}, {30, 8, 5, 5}, {8, 0, 25, 4}},
         {{0, 0, 35, 13}}},
        {"clipped to the screen", {{-5, 90, 20, 20}}, {{0, 90, 15, 10}}},
        {"off the screen is nothing", {{200, 0, 10, 10}}, {}},
    };
    for (const Case& c : cases) {
        ScreenDamage damage;
        for (const SDL_Rect& r : c.marked) damage.invalidate(r);
        const std::vector<SDL_Rect> taken = damage.take(100, 100);
        // Stops here on a mismatch, since the loop below indexes both lists by position; the order
        // of the areas counts too.
        ASSERT_EQ(taken.size(), c.expected.size()) << c.what;
        for (std::size_t i = 0; i < taken.size(); ++i)
            EXPECT_TRUE(same(taken[i], c.expected[i])) << c.what << " #" << i;
        EXPECT_TRUE(damage.empty()) << c.what << ": taking leaves nothing marked";
    }
}

TEST(ScreenDamage, WholeScreenWinsAndManyAreasBecomeOneBox) {
    ScreenDamage damage;
    damage.invalidate({1, 1, 2, 2});
    damage.invalidate_all();
    damage.invalidate({5, 5, 2, 2});
    EXPECT_TRUE(damage.whole_screen());
    const auto whole = damage.take(64, 48);
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_TRUE(same(whole[0], {0, 0, 64, 48}));

    // One area more than the limit, each 4 wide and 10 apart, so none overlap and only their
    // number can force the single box.
    for (int i = 0; i <= static_cast<int>(ScreenDamage::MAX_AREAS); ++i)
        damage.invalidate({i * 10, i * 5, 4, 4});
    const auto boxed = damage.take(200, 200);
    ASSERT_EQ(boxed.size(), 1u);
    // The last area starts at 80, 40 and is 4 by 4, hence 84 by 44; these numbers hold for a
    // MAX_AREAS of 8.
    EXPECT_TRUE(same(boxed[0], {0, 0, 84, 44}));
    EXPECT_GE(area_sum(boxed), 16 * static_cast<long long>(ScreenDamage::MAX_AREAS + 1));
}

TEST(ScreenDamage, TimedAreasComeDueAtTheirMomentAndARedrawMarksThemAnew) {
    ScreenDamage damage;
    const SDL_Rect cursor{10, 10, 2, 20};
    const SDL_Rect name{0, 50, 80, 20};
    damage.invalidate_at(cursor, 530);
    damage.invalidate_at(name, 33);
    damage.invalidate_at(name, 20);  // the same area marked again by a second part of the frame
    // The earlier moment wins for an area marked twice.
    EXPECT_EQ(damage.next_due(), 20u);

    damage.advance(19);
    EXPECT_TRUE(damage.empty());
    damage.advance(20);
    auto taken = damage.take(100, 100);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_TRUE(same(taken[0], name));
    EXPECT_EQ(damage.next_due(), 530u) << "a due area is marked once, not every frame after";

    damage.restart_drawn();
    EXPECT_FALSE(damage.next_due()) << "a frame that draws forgets the old moments";

    // Moments compare across the clock wrapping around.
    damage.invalidate_at(cursor, 5u);
    // This is 21 ticks before 5 once the 32-bit clock wraps; a plain comparison would take 5 as
    // long past.
    damage.advance(0xFFFFFFF0u);
    EXPECT_TRUE(damage.empty());
    damage.advance(6u);
    EXPECT_FALSE(damage.empty());
}
