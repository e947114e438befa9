// Time to compose one frame of the platforms and sources grids with the software renderer into
// an offscreen surface, against the floor of clearing it and copying one full-screen texture.
#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "ui/platforms_view.h"
#include "ui/sources_view.h"
#include "utils/config.h"
#include "utils/handles.h"
#include "utils/texture_manager.h"
#include "utils/theme.h"

namespace {

std::filesystem::path g_program;  // build/tilvane, to find build/assets

struct Target {
    SurfacePtr surface;
    RendererPtr renderer;
    FontPtr font;
    std::unique_ptr<TextureManager> textures;
    Target(int width, int height) {
        Config::load(g_program.string());
        Config::update_screen_size(width, height);
        surface.reset(SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32));
        renderer.reset(SDL_CreateSoftwareRenderer(surface.get()));
        font.reset(TTF_OpenFont(Config::get_font_path()->c_str(), Config::FONT_SIZE));
        textures = std::make_unique<TextureManager>(renderer.get());
        SDL_SetRenderDrawBlendMode(renderer.get(), SDL_BLENDMODE_BLEND);
    }
    void clear() {
        SDL_SetRenderDrawColor(renderer.get(), 18, 18, 24, 255);
        SDL_RenderClear(renderer.get());
    }
    void finish() {
        SDL_RenderFlush(renderer.get());
        benchmark::DoNotOptimize(surface->pixels);
    }
};

std::vector<PlatformRecord> platforms() {
    const char* rows[][3] = {
        {"ALL", "All Platforms", "all.png"}, {"DC", "Dreamcast", "dc.png"},
        {"GB", "Game Boy", "gb.png"},        {"GBA", "Game Boy Advance", "gba.png"},
        {"GG", "Game Gear", "gg.png"},       {"MD", "Mega Drive", "md.png"},
        {"N64", "Nintendo 64", "n64.png"},   {"NDS", "Nintendo DS", "nds.png"},
        {"NEOGEO", "Neo Geo", "neogeo.png"}, {"PS", "PlayStation", "ps.png"}};
    std::vector<PlatformRecord> list;
    for (const auto& row : rows)
        list.push_back({{"id", row[0]}, {"name", row[1]}, {"image", row[2]}});
    return list;
}

std::vector<SourceRecord> sources() {
    std::vector<SourceRecord> list;
    for (int i = 0; i < 9; ++i) {
        list.push_back({{"id", std::int64_t{i}}, {"source_name", "Source " + std::to_string(i)}});
    }
    return list;
}

void BM_floor(benchmark::State& state) {
    Target target(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    SurfacePtr picture(SDL_CreateRGBSurfaceWithFormat(0, target.surface->w, target.surface->h, 32,
                                                      SDL_PIXELFORMAT_RGBA32));
    SDL_FillRect(picture.get(), nullptr, SDL_MapRGBA(picture->format, 40, 60, 80, 255));
    TexturePtr texture(SDL_CreateTextureFromSurface(target.renderer.get(), picture.get()));
    for (auto _ : state) {
        target.clear();
        SDL_RenderCopy(target.renderer.get(), texture.get(), nullptr, nullptr);
        target.finish();
    }
}

void BM_platforms(benchmark::State& state) {
    Target target(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    platformsView view(target.renderer.get(), target.font.get());
    view.set_texture_manager(target.textures.get());
    const auto list = platforms();
    for (auto _ : state) {
        target.clear();
        view.render(0, 4, list, 2);
        target.finish();
    }
}

void BM_sources(benchmark::State& state) {
    Target target(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    SourcesView view(target.renderer.get(), target.font.get());
    view.set_texture_manager(target.textures.get());
    const auto list = sources();
    for (auto _ : state) {
        target.clear();
        view.render(0, 4, list);
        target.finish();
    }
}

// Only the text: nine names, title, page line, as the grids draw them.
void BM_text_only(benchmark::State& state) {
    Target target(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    BaseView view(target.renderer.get(), target.font.get());
    view.set_texture_manager(target.textures.get());
    for (auto _ : state) {
        target.clear();
        view.render_title("Platforms");
        for (int i = 0; i < 9; ++i)
            view.render_text("Game Boy Advance", 300 + i, 200, Theme::TEXT_SECONDARY, true);
        view._render_page_navigation(0, 2);
        target.finish();
    }
}

#define SIZES                           \
    ->Args({1280, 720})                 \
        ->Args({1920, 1080})            \
        ->Unit(benchmark::kMicrosecond) \
        ->Repetitions(5)                \
        ->ReportAggregatesOnly(true)
BENCHMARK(BM_floor) SIZES;
BENCHMARK(BM_platforms) SIZES;
BENCHMARK(BM_sources) SIZES;
BENCHMARK(BM_text_only) SIZES;

}  // namespace

int main(int argc, char** argv) {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    SDL_Init(SDL_INIT_VIDEO);
    TTF_Init();
    IMG_Init(IMG_INIT_PNG);
    // The first argument names the build folder; the rest go to Google Benchmark.
    g_program = std::filesystem::absolute(argc > 1 ? argv[1] : "build") / "tilvane";
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
