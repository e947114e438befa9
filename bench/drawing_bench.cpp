// Time to compose one frame of every screen with the software renderer into an offscreen surface
// of the window's pixel format, against the floor of clearing it and copying one full-screen
// texture. Each screen is timed as a steady frame, a frame where the selection moves and a frame
// where the page changes.
#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/allocator_tuning.h"
#include "base/config.h"
#include "base/handles.h"
#include "ui/draw_cache.h"
#include "ui/frame_scenes.h"
#include "ui/theme.h"

namespace {

using test_support::FrameKind;
using test_support::FrameScenes;

std::filesystem::path g_program;  // build/tilvane, to find build/assets
bool g_plain = false;             // TILVANE_BENCH_PLAIN=1: draw without the cache
// TILVANE_BENCH_LEVERS=<bits of DrawCache::Lever>: weigh the cache's shortcuts one by one.
unsigned g_levers = DrawCache::ALL_LEVERS;
// What the window has on X11 displays and handheld framebuffers alike.
Uint32 g_format = SDL_PIXELFORMAT_RGB888;

struct Target {
    SurfacePtr surface;
    RendererPtr renderer;
    FontPtr font;
    Target(int width, int height) {
        Config::load(g_program.string());
        Config::update_screen_size(width, height);
        surface.reset(SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, g_format));
        renderer.reset(SDL_CreateSoftwareRenderer(surface.get()));
        font.reset(TTF_OpenFont(Config::get_font_path()->c_str(), Config::FONT_SIZE));
    }
    void finish() {
        SDL_RenderFlush(renderer.get());
        benchmark::DoNotOptimize(surface->pixels);
        benchmark::ClobberMemory();
    }
};

void BM_floor(benchmark::State& state) {
    Target target(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    SurfacePtr picture(
        SDL_CreateRGBSurfaceWithFormat(0, target.surface->w, target.surface->h, 32, g_format));
    SDL_FillRect(picture.get(), nullptr, SDL_MapRGB(picture->format, 40, 60, 80));
    TexturePtr texture(SDL_CreateTextureFromSurface(target.renderer.get(), picture.get()));
    SDL_SetTextureBlendMode(texture.get(), SDL_BLENDMODE_NONE);
    for (auto _ : state) {
        SDL_SetRenderDrawColor(target.renderer.get(), Theme::BG_DARK.r, Theme::BG_DARK.g,
                               Theme::BG_DARK.b, 255);
        SDL_RenderClear(target.renderer.get());
        SDL_RenderCopy(target.renderer.get(), texture.get(), nullptr, nullptr);
        target.finish();
    }
}

// One screen drawn frame after frame, its caches filled by the first frames, as the first frames
// of a screen fill them.
class SceneRun {
  public:
    SceneRun(int width, int height, std::string screen, FrameKind kind)
        : target_(width, height), screen_(std::move(screen)), kind_(kind) {
        if (!g_plain) {
            cache_ = std::make_unique<DrawCache>(target_.renderer.get(), g_format, g_levers);
            cache_->set_screen(target_.surface.get());
        }
        scenes_ =
            std::make_unique<FrameScenes>(target_.renderer.get(), target_.font.get(), cache_.get());
        for (int i = 0; i < 4; ++i) scenes_->draw(screen_, kind_, step_++);
    }
    void frame() {
        scenes_->draw(screen_, kind_, step_++);
        target_.finish();
    }

  private:
    Target target_;
    std::string screen_;
    FrameKind kind_;
    std::unique_ptr<DrawCache> cache_;
    std::unique_ptr<FrameScenes> scenes_;
    int step_ = 0;
};

void BM_frame(benchmark::State& state, std::string screen, FrameKind kind) {
    SceneRun run(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                 std::move(screen), kind);
    for (auto _ : state) run.frame();
}

void sizes(benchmark::internal::Benchmark* b) {
    b->Args({640, 480})
        ->Args({1280, 720})
        ->Args({1920, 1080})
        ->Unit(benchmark::kMicrosecond)
        ->MinTime(0.2)
        ->Repetitions(3)
        ->ReportAggregatesOnly(true);
}

// TILVANE_BENCH_COUNT=<screen.kind>/<width>/<height>: that frame, once warmed up, drawn 32 times
// inside counted_frames, for instruction counts that do not depend on the machine's load
// (valgrind --tool=callgrind --toggle-collect='*counted_frames*').
__attribute__((noinline)) void counted_frames(SceneRun& run) {
    for (int i = 0; i < 32; ++i) run.frame();
}

int count_frames(const std::string& frame) {
    const auto first = frame.find('/'), second = frame.rfind('/');
    const std::string name = frame.substr(0, first);
    const std::string kind_name = name.substr(name.find('.') + 1);
    const FrameKind kind = kind_name == "page"   ? FrameKind::page
                           : kind_name == "move" ? FrameKind::move
                                                 : FrameKind::steady;
    SceneRun run(std::stoi(frame.substr(first + 1, second - first - 1)),
                 std::stoi(frame.substr(second + 1)), name.substr(0, name.find('.')), kind);
    counted_frames(run);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    // The program's own allocator settings: they decide what a frame's short-lived texts cost.
    tune_allocator();
    SDL_Init(SDL_INIT_VIDEO);
    TTF_Init();
    IMG_Init(IMG_INIT_PNG);
    // The first argument names the build folder; the rest go to Google Benchmark.
    g_program = std::filesystem::absolute(argc > 1 ? argv[1] : "build") / "tilvane";
    if (const char* plain = std::getenv("TILVANE_BENCH_PLAIN"))
        g_plain = std::strcmp(plain, "1") == 0;
    if (const char* levers = std::getenv("TILVANE_BENCH_LEVERS"))
        g_levers = static_cast<unsigned>(std::strtoul(levers, nullptr, 0));
    // RGBA32 only to compare with the figures of earlier runs, which drew into it.
    if (const char* format = std::getenv("TILVANE_BENCH_FORMAT");
        format && std::strcmp(format, "RGBA32") == 0) {
        g_format = SDL_PIXELFORMAT_RGBA32;
    }
    if (const char* count = std::getenv("TILVANE_BENCH_COUNT")) return count_frames(count);
    sizes(benchmark::RegisterBenchmark("floor", BM_floor));
    for (const std::string& screen : test_support::frame_screens()) {
        for (FrameKind kind : {FrameKind::steady, FrameKind::move, FrameKind::page}) {
            const std::string name = screen + "." + test_support::frame_kind_name(kind);
            sizes(benchmark::RegisterBenchmark(name.c_str(), BM_frame, screen, kind));
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
