// What one frame of the program costs on every screen, with the software renderer on the dummy
// video driver, against the floor of clearing a screen of that size and copying one full-screen
// texture onto it. Each screen is timed as a steady frame (time passes, nothing else), a frame
// where the selection moves and a frame where the page (or what the screen shows as a whole)
// changes; each frame draws what the program marks changed, as the program does.
#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/game_downloader_app.h"
#include "base/allocator_tuning.h"
#include "base/config.h"
#include "base/handles.h"
#include "jobs/download_backend.h"
#include "ui/alert_manager.h"
#include "ui/frame_scenes.h"
#include "ui/text_cache.h"
#include "ui/theme.h"
#include "window_resize.h"

namespace {

using test_support::FrameKind;
using test_support::SceneClock;

std::filesystem::path g_program;  // build/tilvane, to find build/assets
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

// Jobs that stay where they are put: the downloads screen with cards in every state, and no
// network.
class IdleJob : public DownloadJob {
  public:
    bool start_download() override {
        status->state = DownloadState::downloading;
        status->progress = 42.5;
        status->total_size = 8'400'000;
        status->current_size = 3'570'000;
        status->download_speed = 1'310'000.0;
        return true;
    }
    void pause() override { status->is_paused = true; }
    void resume() override { status->is_paused = false; }
    void cancel() override { status->state = DownloadState::cancelled; }
    void get_game_size_async() override {}
    bool wait_for_size(std::optional<double>) override {
        status->total_size = 8'400'000;
        return true;
    }
};

class IdleBackend : public DownloadBackend {
  public:
    std::shared_ptr<DownloadJob> create_job(const GameRecord&) override {
        return std::make_shared<IdleJob>();
    }
    std::pair<std::int64_t, std::int64_t> disk_space() override {
        return {64'000'000'000, 32'000'000'000};
    }
};

// The whole program on the dummy video driver at one size, over the build's demo catalog, on one
// screen; each frame is one the program draws for that kind of change.
class ProgramRun {
  public:
    ProgramRun(int width, int height, std::string screen, FrameKind kind)
        : screen_(std::move(screen)), kind_(kind) {
        Config::load(g_program.string());
        app_ = std::make_unique<GameDownloaderApp>(clock_);
        app_->downloads().use_backend(std::make_unique<IdleBackend>());
        test_support::resize_window(app_->window(), width, height);
        _frame();
        _go_to_screen();
        // What the first frames of a screen fill: texts, pictures.
        for (int i = 0; i < 4; ++i) frame();
    }
    ~ProgramRun() { AlertManager::get_instance().hide_alert(); }
    std::chrono::nanoseconds text_rendering() const {
        return app_->composer().texts().rendering_time();
    }

    void frame() {
        switch (kind_) {
            case FrameKind::steady:
                break;
            case FrameKind::move:
                _move();
                break;
            case FrameKind::page:
                _page();
                break;
        }
        _frame();
        ++step_;
    }

  private:
    void _key(SDL_Keycode key) { app_->_handle_input_event(key); }
    void _frame() {
        clock_.delay_ms(33);
        bool running = true;
        app_->_run_frame(33, running);
    }
    void _go_to_screen() {
        if (screen_ == "sources") {
            for (SDL_Keycode k : {SDLK_RIGHT, SDLK_RETURN, SDLK_s}) _key(k);
        } else if (screen_ == "games" || screen_ == "keyboard") {
            for (SDL_Keycode k : {SDLK_RIGHT, SDLK_RETURN}) _key(k);
            if (screen_ == "keyboard") {
                for (SDL_Keycode k : {SDLK_SPACE, SDLK_RETURN}) _key(k);  // "1" typed
            }
        } else if (screen_ == "downloads") {
            for (SDL_Keycode k : {SDLK_RIGHT, SDLK_RETURN}) _key(k);
            for (int i = 0; i < 5; ++i) {
                for (SDL_Keycode k : {SDLK_RETURN, SDLK_LEFT, SDLK_RETURN, SDLK_DOWN}) _key(k);
            }
            _key(SDLK_d);
        } else if (screen_ == "dialog" || screen_ == "alert") {
            _key(SDLK_BACKSPACE);
            if (screen_ == "alert")
                AlertManager::get_instance().show_alert("Insufficient Disk Space");
        }
        _frame();
    }
    void _move() {
        const bool there = step_ % 2 == 0;
        if (screen_ == "games" || screen_ == "downloads") {
            _key(there ? SDLK_DOWN : SDLK_UP);
        } else if (screen_ == "alert") {
            AlertManager::get_instance().show_alert(there ? "Insufficient Disk Space"
                                                          : "Download in Progress");
        } else {
            _key(there ? SDLK_RIGHT : SDLK_LEFT);
        }
    }
    void _page() {
        const bool there = step_ % 2 == 0;
        if (screen_ == "keyboard") {
            _key(there ? SDLK_RETURN : SDLK_SPACE);  // a letter typed, taken back
        } else if (screen_ == "dialog") {
            _key(SDLK_BACKSPACE);  // the question closed, asked again
        } else if (screen_ == "alert") {
            if (there) {
                _key(SDLK_RETURN);
            } else {
                AlertManager::get_instance().show_alert("Insufficient Disk Space");
            }
        } else if (screen_ == "downloads") {
            _key(there ? SDLK_BACKSPACE : SDLK_d);  // the screen left and entered again
        } else {
            _key(there ? SDLK_PAGEUP : SDLK_PAGEDOWN);
        }
    }

    SceneClock clock_;
    std::string screen_;
    FrameKind kind_;
    std::unique_ptr<GameDownloaderApp> app_;
    int step_ = 0;
};

void BM_frame(benchmark::State& state, std::string screen, FrameKind kind) {
    ProgramRun run(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                   std::move(screen), kind);
    const auto rendering_before = run.text_rendering();
    for (auto _ : state) run.frame();
    // A page's new texts cost at least what the font library takes to render them: the page's
    // floor adds that, timed in the same frames.
    const std::chrono::duration<double, std::micro> rendering =
        run.text_rendering() - rendering_before;
    state.counters["text_us"] =
        benchmark::Counter(rendering.count() / static_cast<double>(state.iterations()));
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
__attribute__((noinline)) void counted_frames(ProgramRun& run) {
    for (int i = 0; i < 32; ++i) run.frame();
}

int count_frames(const std::string& frame) {
    const auto first = frame.find('/'), second = frame.rfind('/');
    const std::string name = frame.substr(0, first);
    const std::string kind_name = name.substr(name.find('.') + 1);
    const FrameKind kind = kind_name == "page"   ? FrameKind::page
                           : kind_name == "move" ? FrameKind::move
                                                 : FrameKind::steady;
    ProgramRun run(std::stoi(frame.substr(first + 1, second - first - 1)),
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
