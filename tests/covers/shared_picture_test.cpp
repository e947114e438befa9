// One picture address wanted three times at once: by two texture managers' background fetches and
// by a cover that falls back to the catalog picture. Each must get the whole picture from one
// transfer, with no half-written or left-over file in the image cache.
#include <gtest/gtest.h>

#include <thread>

#include "base/config.h"
#include "base/logger.h"
#include "covers/cover_service.h"
#include "covers/image_cache.h"
#include "net/gate.h"
#include "net/local_http_server.h"
#include "program_folder.h"
#include "test_support.h"
#include "ui/canvas.h"
#include "ui/texture_manager.h"

namespace fs = std::filesystem;
using namespace test_support;
using namespace std::chrono_literals;

namespace {

TEST(SharedPicture, TwoTextureFetchesAndACoverFallBackOnOneAddressEachGetTheWholePicture) {
    struct Case {
        std::string label;
        std::string type;
        std::string bytes;
    };
    const Case cases[] = {
        {"PNG, kept as sent", "image/png", make_png(30, 160, 90)},
        {"JPEG, turned into PNG in the cache", "image/jpeg", make_jpeg(30, 160, 90)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Canvas canvas(8, 8);  // loads the shipped configuration; the case changes it below
        ProgramFolder root{{.covers = "covers/{SYSTEM}/{IMAGE_NAME}.png"}};
        Config::SYSTEMS_MAPPING = {{"NES", "nes"}};
        Config::SYSTEMS_OS = "stock";
        Config::SCRAPER_API_BASE_URL = refused_url("");  // the service fails: fall back
        Config::SCRAPER_API_MEDIA_TYPE = "box-2D";
        Config::SCRAPER_ENCODED_API_USERNAME = "";
        Config::SCRAPER_ENCODED_API_PASSWORD = "";
        CoverService::_reopen_service();

        Gate gate;  // holds the picture's answer back until every taker is waiting
        std::atomic<int> asked{0};
        LocalHttpServer server;
        server.server.Get("/shared.png", [&](const httplib::Request&, httplib::Response& response) {
            ++asked;
            gate.wait();
            // Sent in small pieces, so a reader of a half-written file would see one.
            response.set_content_provider(
                c.bytes.size(), c.type,
                [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    return sink.write(c.bytes.data() + offset,
                                      std::min<std::size_t>(64, c.bytes.size() - offset));
                });
        });
        const std::string url = server.url("/shared.png?size=full");

        TextureManager first(canvas.renderer());
        TextureManager second(canvas.renderer());
        EXPECT_EQ(first.get_texture(url), nullptr);
        EXPECT_EQ(second.get_texture(url), nullptr);
        std::string cover_result;
        std::thread cover(
            [&] { cover_result = CoverService().scrape_rom(url, "Shared Game.nes", "NES"); });
        // One transfer reaches the server; the other takers wait for its file, the cover once
        // the service has failed it.
        while (asked.load() == 0) std::this_thread::sleep_for(1ms);
        EXPECT_TRUE(wait_for_text(root / "log.txt", "Somthing went wrong", 60));
        gate.open();
        cover.join();
        ASSERT_TRUE(first.wait_for_fetch(60s));
        ASSERT_TRUE(second.wait_for_fetch(60s));

        const fs::path cached = ImageCache::get_cached_image_path(url);
        EXPECT_EQ(first.cached_image_path(), cached);
        EXPECT_EQ(second.cached_image_path(), cached);
        EXPECT_EQ(asked.load(), 1) << "the address was fetched more than once";
        EXPECT_EQ(cover_result, "Successfully scraped from cache");
        const std::string stored = read_file(cached);
        EXPECT_EQ(read_file(root / "covers/nes/Shared Game.png"), stored);
        if (c.type == "image/png") {
            EXPECT_TRUE(stored == c.bytes);
        }
        // Only the finished picture is in the cache: no temporary file of any taker is left.
        std::vector<fs::path> in_cache;
        for (const auto& entry : fs::directory_iterator(Config::IMAGES_CACHE_DIR))
            in_cache.push_back(entry.path());
        EXPECT_EQ(in_cache, std::vector<fs::path>{cached});

        // Both managers decode the whole picture: every pixel has the served colour.
        for (TextureManager* textures : {&first, &second}) {
            SDL_Texture* texture = textures->get_texture(url);
            ASSERT_NE(texture, nullptr);
            canvas.clear({0, 0, 0, 255});
            SDL_Rect whole{0, 0, 4, 3};
            SDL_RenderCopy(canvas.renderer(), texture, nullptr, &whole);
            for (int y = 0; y < 3; ++y) {
                for (int x = 0; x < 4; ++x)
                    EXPECT_TRUE(near(canvas.pixel(x, y), Rgba{30, 160, 90}, 6))
                        << x << "," << y << " " << canvas.pixel(x, y);
            }
        }
        first.cleanup();
        second.cleanup();
        CoverService::_reopen_service();
        load_build_config();
    }
}

}  // namespace
