// The texture cache: least-recently-used freeing, the default picture, local names, the
// background fetch of remote pictures, pictures kept at the size they are drawn, and textures
// made again from the pictures kept in memory.
#include "ui/texture_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/config.h"
#include "base/logger.h"
#include "net/local_http_server.h"
#include "test_support.h"
#include "ui/canvas.h"

using namespace test_support;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A fetch the test releases by hand, counting its calls.
struct Gate {
    std::mutex mutex;
    bool open = false;
    std::atomic<int> calls{0};
    std::atomic<bool> saw_cancel{false};
    std::optional<fs::path> answer;
    bool fail = false;

    TextureManager::FetchImage fetch() {
        return [this](const std::string&, const CancelTokenPtr& cancel) -> std::optional<fs::path> {
            ++calls;
            // Polls the gate while sleeping on the token, so a cancel ends the wait at once.
            while (true) {
                {
                    std::lock_guard lock(mutex);
                    if (open) break;
                }
                if (!cancel->wait_for(2ms)) {
                    saw_cancel = true;
                    return std::nullopt;
                }
            }
            if (fail) throw std::runtime_error("boom");
            return answer;
        };
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
    }
};

struct Fixture {
    TempDir dir;
    Canvas canvas{64, 64};
    FakeClock clock;
    Fixture() {
        Config::IMAGES_CONSOLES_DIR = dir.path() / "consoles";
        Config::DEFAULT_IMAGE_PATH = dir.path() / "default_image.png";
        write_png(Config::DEFAULT_IMAGE_PATH, 4, 4, {9, 9, 9, 255});
        for (int i = 0; i < 22; ++i) write_png(file(i), 2, 2, {static_cast<Uint8>(i), 0, 0, 255});
    }
    fs::path file(int i) const { return dir.path() / ("p" + std::to_string(i) + ".png"); }
    std::string key(int i) const { return file(i).string(); }
    // Loads keys 0..19, one tick apart, so key 0 is the least recently used.
    void fill(TextureManager& textures) {
        for (int i = 0; i < 20; ++i) {
            ASSERT_NE(textures.get_texture(key(i)), nullptr);
            ++clock.ticks;
        }
    }
};

}  // namespace

TEST(TextureManager, AMissAtTwentyFreesTheLeastRecentlyUsedBeforeLoading) {
    Fixture f;
    TextureManager textures(f.canvas.renderer(), {}, f.clock);
    f.fill(textures);
    textures.get_texture(f.key(0));  // a hit makes key 0 the most recent; key 1 is now the oldest
    ASSERT_NE(textures.get_texture(f.key(20)), nullptr);
    EXPECT_EQ(textures.texture_count(), 20u);
    EXPECT_TRUE(textures.has_texture(f.key(0)));
    EXPECT_FALSE(textures.has_texture(f.key(1)));

    // A file that fails to load still costs a texture, freed before it was looked at.
    EXPECT_EQ(textures.get_texture((f.dir.path() / "missing.png").string()), nullptr);
    EXPECT_EQ(textures.texture_count(), 19u);
    EXPECT_FALSE(textures.has_texture(f.key(2)));
}

// Asked for on every frame, a picture that will not load is read, logged and made room for once
// per wait, not once per frame; it shows once it loads again. The default picture (a game without
// a cover) makes no room, but waits the same.
TEST(TextureManager, AFileThatWillNotLoadIsLookedAtAgainOnlyAfterAWait) {
    struct Case {
        const char* name;
        bool is_default;
        std::size_t textures_after;
    };
    for (const Case& c :
         {Case{"a named picture", false, 19}, Case{"the default picture", true, 20}}) {
        SCOPED_TRACE(c.name);
        Fixture f;
        TextureManager textures(f.canvas.renderer(), {}, f.clock);
        f.fill(textures);
        const fs::path broken =
            c.is_default ? Config::DEFAULT_IMAGE_PATH : f.dir.path() / "broken.png";
        const std::optional<std::string> key =
            c.is_default ? std::nullopt : std::optional<std::string>(broken.string());
        write_file(broken, "not a picture");
        testing::internal::CaptureStderr();
        for (int frame = 0; frame < 60; ++frame) {
            EXPECT_EQ(textures.get_texture(key), nullptr);
            f.clock.ticks += 33;
        }
        const std::string logged = testing::internal::GetCapturedStderr();
        std::size_t errors = 0;
        const std::string error = "utils.texture_manager - ERROR";
        for (auto at = logged.find(error); at != std::string::npos; at = logged.find(error, at + 1))
            ++errors;
        EXPECT_EQ(errors, 1u);
        EXPECT_EQ(textures.texture_count(), c.textures_after) << "room made at most once";

        // Mended in the meantime: shown once the wait is over, and a good file is never held back.
        write_png(broken, 2, 2, {1, 2, 3, 255});
        EXPECT_EQ(textures.get_texture(key), nullptr);
        f.clock.ticks += TextureManager::retry_failed_after_ms;
        EXPECT_NE(textures.get_texture(key), nullptr);
        EXPECT_NE(textures.get_texture(f.key(21)), nullptr);
    }
}

TEST(TextureManager, EqualTimesFreeTheEarliestLoadedFirst) {
    Fixture f;
    TextureManager textures(f.canvas.renderer(), {}, f.clock);
    f.clock.ticks = 500;
    for (int i = 0; i < 20; ++i) textures.get_texture(f.key(i));  // all at the same tick
    textures.get_texture(f.key(20));
    EXPECT_FALSE(textures.has_texture(f.key(0)));
    textures.get_texture(f.key(21));
    EXPECT_FALSE(textures.has_texture(f.key(1)));
    EXPECT_TRUE(textures.has_texture(f.key(2)));
}

TEST(TextureManager, AbsentKeyGivesTheDefaultPictureLoadedOnce) {
    Fixture f;
    TextureManager textures(f.canvas.renderer(), {}, f.clock);
    SDL_Texture* first = textures.get_texture(std::nullopt);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(textures.get_texture(std::nullopt), first);
    EXPECT_EQ(textures.texture_count(), 1u);
    EXPECT_TRUE(textures.has_texture("default_image"));
}

TEST(TextureManager, RelativeNamesComeFromTheConsolesFolderAbsolutePathsAsGiven) {
    Fixture f;
    write_png(Config::IMAGES_CONSOLES_DIR / "all.png", 3, 3, {1, 2, 3, 255});
    TextureManager textures(f.canvas.renderer(), {}, f.clock);
    EXPECT_NE(textures.get_texture("all.png"), nullptr);
    EXPECT_TRUE(textures.has_texture("all.png"));
    EXPECT_NE(textures.get_texture(f.key(3)), nullptr);
    EXPECT_EQ(textures.get_texture("p3.png"), nullptr) << "not in the consoles folder";
}

TEST(TextureManager, RemotePictureGoesIdleFetchingDeliveredCached) {
    Fixture f;
    Gate gate;
    gate.answer = f.file(5);
    TextureManager textures(f.canvas.renderer(), gate.fetch(), f.clock);
    const std::string a = "https://example.invalid/a.png", b = "http://example.invalid/b.png";

    EXPECT_EQ(textures.get_texture(a), nullptr);
    EXPECT_EQ(textures.current_loading_texture(), a);
    EXPECT_EQ(textures.get_texture(a), nullptr);
    EXPECT_EQ(textures.get_texture(b), nullptr)
        << "another address while one is fetched starts nothing";
    EXPECT_EQ(textures.current_loading_texture(), a);

    gate.release();
    ASSERT_TRUE(textures.wait_for_fetch(10s));
    EXPECT_EQ(gate.calls.load(), 1);
    EXPECT_EQ(textures.cached_image_path(), f.file(5));
    SDL_Texture* texture = textures.get_texture(a);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(textures.current_loading_texture(), std::nullopt);
    EXPECT_EQ(textures.cached_image_path(), std::nullopt);
    EXPECT_EQ(textures.get_texture(a), texture);

    EXPECT_EQ(textures.get_texture(b), nullptr) << "the first fetch has ended, so this one starts";
    ASSERT_TRUE(textures.wait_for_fetch(10s));
    EXPECT_EQ(gate.calls.load(), 2);
}

// The frame loop may be asleep waiting for an event when the picture comes: the fetch's end wakes
// it.
TEST(TextureManager, AFetchThatEndsWakesTheFrameLoop) {
    Fixture f;
    Gate gate;
    gate.answer = f.file(5);
    TextureManager textures(f.canvas.renderer(), gate.fetch(), f.clock);
    EXPECT_EQ(textures.get_texture("https://example.invalid/a.png"), nullptr);
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);

    gate.release();
    SDL_Event event{};
    ASSERT_EQ(SDL_WaitEventTimeout(&event, 10000), 1) << "nothing woke the wait";
    EXPECT_EQ(event.type, SDL_USEREVENT);
    EXPECT_TRUE(textures.take_fetch_ended()) << "the picture is there once the loop wakes";
}

TEST(TextureManager, AbsentOrFailedFetchReturnsToIdleAndTriesAgain) {
    Fixture f;
    Gate gate;
    gate.release();
    TextureManager textures(f.canvas.renderer(), gate.fetch(), f.clock);
    const std::string url = "https://example.invalid/x.png";
    textures.get_texture(url);
    ASSERT_TRUE(textures.wait_for_fetch(10s));
    EXPECT_EQ(textures.current_loading_texture(), std::nullopt);
    gate.fail = true;
    textures.get_texture(url);
    ASSERT_TRUE(textures.wait_for_fetch(10s));
    EXPECT_EQ(textures.current_loading_texture(), std::nullopt);
    EXPECT_EQ(gate.calls.load(), 2);
}

TEST(TextureManager, DeliveredFileThatWillNotLoadIsTriedAgainAndAPendingMissStillFrees) {
    Fixture f;
    Gate gate;
    gate.answer = f.dir.path() / "broken.png";
    write_file(*gate.answer, "not a picture");
    TextureManager textures(f.canvas.renderer(), gate.fetch(), f.clock);
    f.fill(textures);
    const std::string url = "https://example.invalid/y.png";
    EXPECT_EQ(textures.get_texture(url), nullptr);
    EXPECT_EQ(textures.texture_count(), 19u)
        << "a remote miss frees one, although nothing is added";
    gate.release();
    ASSERT_TRUE(textures.wait_for_fetch(10s));
    EXPECT_EQ(textures.get_texture(url), nullptr);
    EXPECT_EQ(textures.get_texture(url), nullptr);
    EXPECT_EQ(textures.cached_image_path(), gate.answer)
        << "kept, so the next request tries the same file";
    EXPECT_EQ(gate.calls.load(), 1);
}

TEST(TextureManager, CleanupStopsARunningFetchAndEmptiesEverything) {
    Fixture f;
    Gate gate;  // never released: only the cancel token ends this fetch
    TextureManager textures(f.canvas.renderer(), gate.fetch(), f.clock);
    textures.get_texture(f.key(1));
    textures.get_texture("https://example.invalid/z.png");
    while (gate.calls.load() == 0) std::this_thread::yield();
    ASSERT_EQ(textures.decoded_pictures().count(), 1u);
    textures.cleanup();
    EXPECT_TRUE(gate.saw_cancel.load());
    EXPECT_EQ(textures.texture_count(), 0u);
    EXPECT_EQ(textures.decoded_pictures().count(), 0u);
    EXPECT_FALSE(textures.fetch_running());
    EXPECT_EQ(textures.current_loading_texture(), std::nullopt);
}

TEST(TextureManager, CleanupWaitsForAFetchThatIsSlowToStop) {
    Fixture f;
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    // Still busy for a while after the stop request, as a decode or a log write can be; the
    // application deletes the image cache and shuts SDL_image down right after cleanup.
    TextureManager::FetchImage slow = [&](const std::string&,
                                          const CancelTokenPtr& cancel) -> std::optional<fs::path> {
        started = true;
        while (cancel->wait_for(2ms)) {
        }
        std::this_thread::sleep_for(2500ms);
        finished = true;
        return std::nullopt;
    };
    TextureManager textures(f.canvas.renderer(), slow, f.clock);
    EXPECT_EQ(textures.get_texture("https://example.invalid/slow.png"), nullptr);
    while (!started.load()) std::this_thread::yield();
    textures.cleanup();
    EXPECT_TRUE(finished.load()) << "cleanup returned while the fetch still ran";
}

TEST(TextureManager, APictureOfHugeDimensionsIsRefusedBeforeDecoding) {
    Fixture f;
    write_png(f.dir / "huge.png", 5000, 2, {1, 2, 3, 255});
    write_png(f.dir / "widest.png", 4096, 2, {1, 2, 3, 255});
    TextureManager textures(f.canvas.renderer(), {}, f.clock);
    EXPECT_EQ(textures.get_texture((f.dir / "huge.png").string()), nullptr);
    EXPECT_NE(textures.get_texture((f.dir / "widest.png").string()), nullptr);
    EXPECT_EQ(textures.texture_count(), 1u);
}

// The real fetch: a picture served on 127.0.0.1 arrives through the image cache and becomes a
// texture; cleanup interrupts a fetch stuck on a server that never answers.
TEST(TextureManager, RealFetchThroughTheImageCacheFromALocalServer) {
    Fixture f;
    Config::IMAGES_CACHE_DIR = f.dir.path() / "cache";
    LocalHttpServer server;
    std::string png = make_png(10, 200, 30);
    server.server.Get("/cover.png", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(png, "image/png");
    });
    std::atomic<bool> stop_stalling{false};
    server.server.Get("/stall.png", [&](const httplib::Request&, httplib::Response& res) {
        while (!stop_stalling) std::this_thread::sleep_for(5ms);
        res.set_content(png, "image/png");
    });

    TextureManager textures(f.canvas.renderer(), {}, f.clock);
    const std::string url = server.url("/cover.png");
    EXPECT_EQ(textures.get_texture(url), nullptr);
    ASSERT_TRUE(textures.wait_for_fetch(10s));
    SDL_Texture* texture = textures.get_texture(url);
    ASSERT_NE(texture, nullptr);
    int w = 0, h = 0;
    SDL_QueryTexture(texture, nullptr, nullptr, &w, &h);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 3);
    EXPECT_EQ(server.requests_to("/cover.png").size(), 1u);

    EXPECT_EQ(textures.get_texture(server.url("/stall.png")), nullptr);
    textures.cleanup();
    EXPECT_FALSE(textures.fetch_running());
    stop_stalling = true;
}

namespace {
std::pair<int, int> size_of(SDL_Texture* texture) {
    int w = 0, h = 0;
    SDL_QueryTexture(texture, nullptr, nullptr, &w, &h);
    return {w, h};
}
}  // namespace

TEST(TextureManager, APictureIsKeptAtTheSizeItIsDrawnAndWholeOnceWantedOtherwise) {
    struct Case {
        const char* what;
        std::optional<DrawSize> second;
    };
    const Case cases[] = {{"at another size", DrawSize{30, 30}}, {"at no size", std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        const fs::path file = f.dir.path() / "cover.png";
        write_noise_picture(file, 100, 140, PictureKind::PNG);
        Gate gate;
        gate.answer = file;
        gate.release();
        TextureManager textures(f.canvas.renderer(), gate.fetch(), f.clock);
        const std::string url = "https://example.invalid/cover.png";
        const DrawSize square{40, 40};

        EXPECT_EQ(textures.get_texture(url, square), nullptr);
        ASSERT_TRUE(textures.wait_for_fetch(10s));
        SDL_Texture* kept = textures.get_texture(url, square);
        EXPECT_EQ(size_of(kept), std::make_pair(40, 40));
        EXPECT_EQ(textures.get_texture(url, square), kept);

        SDL_Texture* whole = textures.get_texture(url, c.second);
        EXPECT_EQ(size_of(whole), std::make_pair(100, 140));
        EXPECT_EQ(textures.get_texture(url, square), whole) << "kept whole from then on";
        EXPECT_EQ(textures.texture_count(), 1u);
        EXPECT_EQ(gate.calls.load(), 1);

        // A picture no larger than drawn is kept as it is.
        EXPECT_EQ(size_of(textures.get_texture(f.key(1), square)), std::make_pair(2, 2));
    }
}

TEST(TextureManager, AKeptCopyWhoseFileIsGoneMissesWhenWantedAtAnotherSize) {
    Fixture f;
    setup_logger(f.dir.path() / "test.log");
    const fs::path file = f.dir.path() / "cover.png";
    write_noise_picture(file, 100, 140, PictureKind::PNG);
    TextureManager textures(f.canvas.renderer(), {}, f.clock);
    ASSERT_NE(textures.get_texture(file.string(), DrawSize{40, 40}), nullptr);
    fs::remove(file);
    EXPECT_EQ(textures.get_texture(file.string(), DrawSize{30, 30}), nullptr);
    EXPECT_FALSE(textures.has_texture(file.string()));
    EXPECT_NE(
        read_file(f.dir.path() / "test.log").find("Failed to load image surface: " + file.string()),
        std::string::npos);
}

namespace {
// Every pixel of the canvas after clearing it and drawing the texture into the rectangle.
std::vector<Rgba> drawn_pixels(Canvas& canvas, SDL_Texture* texture, SDL_Rect at) {
    canvas.clear({30, 60, 90, 255});
    SDL_RenderCopy(canvas.renderer(), texture, nullptr, &at);
    std::vector<Rgba> pixels;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) pixels.push_back(canvas.pixel(x, y));
    }
    return pixels;
}

// A solid picture stored uncompressed, so that its file size depends on its dimensions alone.
void write_bmp(const fs::path& file, int width, int height, SDL_Color color) {
    ensure_sdl();
    SurfacePtr surface(SDL_CreateRGBSurfaceWithFormat(0, width, height, 24, SDL_PIXELFORMAT_RGB24));
    SDL_FillRect(surface.get(), nullptr, SDL_MapRGB(surface->format, color.r, color.g, color.b));
    ASSERT_EQ(SDL_SaveBMP(surface.get(), file.string().c_str()), 0) << SDL_GetError();
}
}  // namespace

// A texture freed to make room comes back from the picture kept in memory, not from its file,
// and draws what a texture read from the file draws: copies for a drawn size, whole pictures,
// pictures no larger than drawn, of every kind of picture file.
TEST(TextureManager, AFreedTextureComesBackWithoutReadingItsFileAndDrawsTheSame) {
    struct Kind {
        const char* name;
        PictureKind kind;
    };
    struct Size {
        const char* name;
        int width, height;  // of the picture
        std::optional<DrawSize> drawn;
        SDL_Rect at;
    };
    const Kind kinds[] = {{"PNG", PictureKind::PNG},
                          {"soft-edged PNG", PictureKind::SOFT_EDGED_PNG},
                          {"JPEG", PictureKind::JPEG},
                          {"keyed palette PNG", PictureKind::KEYED_PALETTE_PNG}};
    const Size sizes[] = {{"a copy for the drawn size", 100, 140, DrawSize{40, 40}, {3, 5, 40, 40}},
                          {"whole", 100, 140, std::nullopt, {3, 5, 50, 60}},
                          {"drawn larger than it is", 30, 50, DrawSize{60, 60}, {2, 2, 60, 60}}};
    for (const Kind& kind : kinds) {
        for (const Size& size : sizes) {
            SCOPED_TRACE(std::string(kind.name) + ", " + size.name);
            Fixture f;
            const fs::path file = f.dir.path() / "picture";
            write_noise_picture(file, size.width, size.height, kind.kind);
            TextureManager textures(f.canvas.renderer(), {}, f.clock);
            SDL_Texture* first = textures.get_texture(file.string(), size.drawn);
            ASSERT_NE(first, nullptr);
            const std::vector<Rgba> read = drawn_pixels(f.canvas, first, size.at);
            ++f.clock.ticks;
            f.fill(textures);
            ASSERT_FALSE(textures.has_texture(file.string()));

            const std::size_t decodes = textures.decodes();
            SDL_Texture* again = textures.get_texture(file.string(), size.drawn);
            ASSERT_NE(again, nullptr);
            EXPECT_EQ(textures.decodes(), decodes) << "the file was read again";
            EXPECT_EQ(drawn_pixels(f.canvas, again, size.at), read);

            // What a manager that never kept anything draws.
            TextureManager fresh(f.canvas.renderer(), {}, f.clock);
            EXPECT_EQ(drawn_pixels(f.canvas, fresh.get_texture(file.string(), size.drawn), size.at),
                      read);
        }
    }
}

// A picture file replaced on disk shows its new content; one that is gone is not shown from
// memory. Either its size or its modification time tells that it changed.
TEST(TextureManager, AKeptPictureWhoseFileChangedIsReadAgain) {
    struct Case {
        const char* what;
        int width;  // 0: the file is removed
        bool later;
    };
    const Case cases[] = {{"same size, written later", 8, true},
                          {"other size, same time", 6, false},
                          {"removed", 0, false}};
    const SDL_Color red{200, 0, 0, 255}, blue{0, 0, 200, 255};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        const fs::path file = f.dir.path() / "picture.bmp";
        write_bmp(file, 8, 8, red);
        const auto written = fs::last_write_time(file);
        TextureManager textures(f.canvas.renderer(), {}, f.clock);
        const SDL_Rect at{0, 0, 16, 16};
        ASSERT_EQ(drawn_pixels(f.canvas, textures.get_texture(file.string()), at)[8 * 64 + 8],
                  rgba(red));
        ++f.clock.ticks;
        f.fill(textures);
        ASSERT_FALSE(textures.has_texture(file.string()));

        const std::size_t decodes = textures.decodes();
        if (c.width == 0) {
            fs::remove(file);
            EXPECT_EQ(textures.get_texture(file.string()), nullptr);
            EXPECT_FALSE(textures.decoded_pictures().holds(file, std::nullopt));
            continue;
        }
        write_bmp(file, c.width, c.width, blue);
        fs::last_write_time(file, c.later ? written + std::chrono::seconds(2) : written);
        SDL_Texture* again = textures.get_texture(file.string());
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(textures.decodes(), decodes + 1);
        EXPECT_EQ(drawn_pixels(f.canvas, again, at)[8 * 64 + 8], rgba(blue));
    }
}

// The kept pictures stay within their bound however many pictures pass through.
TEST(TextureManager, KeptPicturesStayWithinTheirBound) {
    Fixture f;
    TextureManager textures(f.canvas.renderer(), {}, f.clock);
    // Each 600 x 600 picture takes 1.4 MiB decoded, so a few more than fit pass through.
    const int pictures =
        static_cast<int>(DecodedPictures::default_bound_bytes / (600 * 600 * 4)) + 3;
    for (int i = 0; i < pictures; ++i) {
        const fs::path file = f.dir.path() / ("big" + std::to_string(i) + ".png");
        write_png(file, 600, 600, {static_cast<Uint8>(i), 1, 2, 255});
        ASSERT_NE(textures.get_texture(file.string()), nullptr);
        ++f.clock.ticks;
        EXPECT_LE(textures.decoded_pictures().bytes(), DecodedPictures::default_bound_bytes);
    }
    const auto first = f.dir.path() / "big0.png";
    const auto last = f.dir.path() / ("big" + std::to_string(pictures - 1) + ".png");
    EXPECT_FALSE(textures.decoded_pictures().holds(first, std::nullopt));
    EXPECT_TRUE(textures.decoded_pictures().holds(last, std::nullopt));
}
