// The loading screen: bar geometry, glow, ring turning and its fading, centred status text.
#include "ui/loading_screen.h"

#include <gtest/gtest.h>

#include "ui/canvas.h"
#include "ui/texture_manager.h"

using namespace test_support;

namespace {
// Renders the loading screen at chosen progress values and checks the bar, glow, ring and status
// text by pixel colour and by the bounds of the ink in a region. Scene joins the screen to a fake
// clock, so the ring moves when a test advances the time. The renderer's blend mode carries over
// from one frame to the next, which is why the ring test depends on the order of its renders.
const Rgba BG = rgba(Theme::LOADING_BG);
const Rgba TRACK = rgba(Theme::LOADING_PROGRESS_BG);
const Rgba FILL = rgba(Theme::LOADING_PROGRESS);

struct Scene {
    Canvas canvas;
    FontPtr font;
    FakeClock clock;
    TextureManager textures;
    LoadingScreen screen;
    // The screen is told its size separately from the canvas, so both receive the same width and
    // height.
    Scene(int width, int height)
        : canvas(width, height),
          font(open_test_font()),
          textures(canvas.renderer()),
          screen(canvas.renderer(), width, height, font.get(), clock) {
        screen.set_texture_manager(&textures);
    }
};
}  // namespace

TEST(LoadingScreen, HalfwayBarTrackFillGlowAndTextAtTheBaseSize) {
    Scene scene(1280, 720);
    scene.screen.render(0.5, "Loading Game Data");
    Canvas& px = scene.canvas;
    // Track (438, 408, 404, 10), fill (440, 410, 200, 6), glow (440, 408, 200, 10) at alpha 100.
    EXPECT_EQ(px.pixel(438, 408), TRACK);
    // Last pixel of the track: 438 + 404 - 1 and 408 + 10 - 1.
    EXPECT_EQ(px.pixel(841, 417), TRACK);
    EXPECT_EQ(px.pixel(437, 412), BG);
    EXPECT_EQ(px.pixel(842, 412), BG);
    // The glow area covers the fill too, but the fill colour blended with itself stays the same to
    // within rounding.
    EXPECT_TRUE(near(px.pixel(440, 410), FILL, 1));
    EXPECT_TRUE(near(px.pixel(639, 415), FILL, 1));
    // Half of the 400-pixel bar is 200, so the fill ends at column 639 and the track shows from
    // 640.
    EXPECT_EQ(px.pixel(640, 412), TRACK);
    EXPECT_TRUE(near(px.pixel(440, 408), blend(TRACK, FILL, 100), 1)) << "glow above the fill";
    EXPECT_TRUE(near(px.pixel(639, 417), blend(TRACK, FILL, 100), 1)) << "glow below the fill";
    EXPECT_EQ(px.pixel(439, 408), TRACK);
    EXPECT_EQ(px.pixel(0, 0), BG);

    Box text = px.ink({0, 430, 1280, 80}, BG);
    ASSERT_FALSE(text.empty());
    EXPECT_NEAR(text.center_x(), 640, 3);
    // The tolerance is wider vertically because the ink's height depends on which letters rise or
    // descend.
    EXPECT_NEAR((text.top + text.bottom) / 2, 460, 6);
    EXPECT_TRUE(px.contains(text, rgba(Theme::TEXT_PRIMARY)));

    // The ring of radius 30 around (640, 310).
    Box ring = px.ink({560, 250, 160, 120}, BG, 8);
    ASSERT_FALSE(ring.empty());
    EXPECT_NEAR(ring.left, 610, 2);
    EXPECT_NEAR(ring.right, 670, 2);
    EXPECT_NEAR(ring.top, 280, 2);
    EXPECT_NEAR(ring.bottom, 340, 2);
}

TEST(LoadingScreen, ScalesAtFullHd) {
    Scene scene(1920, 1080);
    scene.screen.render(1.0, "Ready");
    // v 75, bar 600 x 9 from (660, 615), track margin and glow 3.
    EXPECT_EQ(scene.canvas.pixel(657, 612), TRACK);
    EXPECT_EQ(scene.canvas.pixel(656, 612), BG);
    EXPECT_TRUE(near(scene.canvas.pixel(660, 615), FILL, 1));
    EXPECT_TRUE(near(scene.canvas.pixel(1259, 623), FILL, 1)) << "progress 1 fills the whole width";
    EXPECT_EQ(scene.canvas.pixel(1260, 618), TRACK);
}

TEST(LoadingScreen, ProgressZeroDrawsTheTrackAloneAndLeavesBlendingAsItWas) {
    Scene scene(1280, 720);
    // Set beforehand so that a change is visible: the glow switches blending on, and at progress 0
    // there must be no glow.
    SDL_SetRenderDrawBlendMode(scene.canvas.renderer(), SDL_BLENDMODE_NONE);
    scene.screen.render(0.0, "Initializing SDL");
    EXPECT_EQ(scene.canvas.pixel(440, 410), TRACK);
    EXPECT_EQ(scene.canvas.pixel(440, 408), TRACK);
    SDL_BlendMode mode;
    SDL_GetRenderDrawBlendMode(scene.canvas.renderer(), &mode);
    EXPECT_EQ(mode, SDL_BLENDMODE_NONE);
}

TEST(LoadingScreen, RingTurnsWithElapsedTimeAndFadesOnceBlendingIsOn) {
    Scene scene(1280, 720);
    SDL_SetRenderDrawBlendMode(scene.canvas.renderer(), SDL_BLENDMODE_NONE);
    // Segment 0 runs from 0 to 30 degrees: (670, 310) to (665, 325). Its alpha is 0, which only
    // counts once something has switched alpha blending on.
    scene.screen.render(0.0);
    EXPECT_FALSE(scene.canvas.ink({664, 312, 7, 10}, BG, 8).empty()) << "first frame: full colour";

    scene.screen.render(0.5);  // the ring comes before the glow that switches blending on
    EXPECT_FALSE(scene.canvas.ink({664, 312, 7, 10}, BG, 8).empty());
    // The clock has not moved, so the ring stands where it was. The one difference is the blending
    // left on by the previous frame, which makes the segment with alpha 0 vanish.
    scene.screen.render(0.5);
    EXPECT_TRUE(scene.canvas.ink({664, 312, 7, 10}, BG, 8).empty()) << "segment 0 is now the gap";

    const double before = scene.screen.animation_angle();
    // A quarter of a second gives 90 degrees, so the ring makes one turn per second.
    scene.clock.seconds += 0.25;
    scene.screen.render(0.5);
    EXPECT_DOUBLE_EQ(scene.screen.animation_angle() - before, 90.0);
}

TEST(LoadingScreen, WithoutATextureManagerNoText) {
    Canvas canvas(1280, 720);
    FontPtr font = open_test_font();
    FakeClock clock;
    LoadingScreen screen(canvas.renderer(), 1280, 720, font.get(), clock);
    screen.render(0.5, "Ready");
    // The bar is still drawn, which shows that the empty text area below does not come from a
    // render that did nothing.
    EXPECT_TRUE(near(canvas.pixel(440, 410), FILL, 1));
    EXPECT_TRUE(canvas.ink({0, 430, 1280, 80}, BG).empty());
}
