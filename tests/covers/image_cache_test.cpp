// ImageCache against a local server: hits, re-encoding, retries with their waits, the log lines
// and the fall-back to the default image.
#include "covers/image_cache.h"

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "base/config.h"
#include "base/handles.h"
#include "base/logger.h"
#include "base/md5.h"
#include "net/local_http_server.h"
#include "program_folder.h"
#include "test_support.h"
#include "ui/canvas.h"

namespace fs = std::filesystem;
using namespace test_support;

namespace {

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
int count_of(const std::string& text, const std::string& part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The framework builds a new fixture for each test, so the request list, the recorded waits and
// the image cache begin fresh and the exact counts below hold.
class ImageCacheTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server.server.Get("/cover.png",
                          [this](const httplib::Request&, httplib::Response& response) {
                              response.set_content(png, "image/png");
                          });
        server.server.Get("/cover.jpg",
                          [this](const httplib::Request&, httplib::Response& response) {
                              response.set_content(jpeg, "image/jpeg");
                          });
        server.server.Get("/page", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("<html></html>", "text/html");
        });
        server.server.Get("/missing", [](const httplib::Request&, httplib::Response& response) {
            response.status = 404;
        });
        // The content type is that of a picture, so this body passes the type check and fails only
        // when it is decoded.
        server.server.Get("/garbage", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("not a picture at all", "image/png");
        });
        // Right type but no bytes: this one gets past the type check and fails when the picture is
        // to be saved.
        server.server.Get("/empty", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("", "image/png");
        });
        // Stands in for the real pause between attempts: it notes the seconds asked for and
        // returns at once. Returning true lets the download go on to its next attempt, while false
        // ends it.
        options.sleep = [this](std::chrono::seconds seconds) {
            waits.push_back(static_cast<int>(seconds.count()));
            return true;
        };
    }
    // The Config values are static and outlive a test, so they are loaded again for whichever test
    // runs next.
    void TearDown() override { load_build_config(); }

    std::string log_text() const { return dir.log(); }
    // A folder that does not exist yet counts as empty, since directory_iterator would throw on a
    // missing path.
    std::vector<fs::path> cache_files() const {
        std::vector<fs::path> files;
        if (fs::exists(Config::IMAGES_CACHE_DIR)) {
            for (const auto& entry : fs::directory_iterator(Config::IMAGES_CACHE_DIR))
                files.push_back(entry.path());
        }
        return files;
    }

    // Members are initialised in the order they are declared, so png must stand before dir, which
    // takes it as the default picture. Destruction runs backwards, so the server goes before the
    // pictures its handlers read.
    const std::string png = make_png(10, 200, 30);
    ProgramFolder dir{{.default_picture = png}};
    const std::string jpeg = make_jpeg(200, 40, 40);
    LocalHttpServer server;
    std::vector<int> waits;
    ImageFetchOptions options;
};

TEST_F(ImageCacheTest, CachePathIsTheMd5OfTheAddressAndCreatesTheFolder) {
    auto path = ImageCache::get_cached_image_path("http://example.com/a.png?x=1");
    EXPECT_EQ(path, Config::IMAGES_CACHE_DIR / (md5_hex("http://example.com/a.png?x=1") + ".png"));
    EXPECT_TRUE(fs::is_directory(Config::IMAGES_CACHE_DIR));
    // The query is part of the hashed text, so two addresses that differ only there get separate
    // files.
    EXPECT_NE(ImageCache::get_cached_image_path("http://example.com/a.png?x=2"), path);
}

TEST_F(ImageCacheTest, HitNeedsNoNetwork) {
    const std::string url = refused_url("/cover.png");
    // The content is no picture on purpose: a file at the expected path is enough for a hit, and
    // it is not decoded first.
    write_file(ImageCache::get_cached_image_path(url), "anything");
    EXPECT_EQ(ImageCache::download_image(url, options), ImageCache::get_cached_image_path(url));
    // A real attempt at this address would have failed and left the waits 1 and 3 here.
    EXPECT_TRUE(waits.empty());
}

TEST_F(ImageCacheTest, PngIsStoredUnchangedWithTheThreeHeaders) {
    const std::string url = server.url("/cover.png");
    auto path = ImageCache::download_image(url, options);
    // Stops the test on a mismatch, because the next lines dereference the optional path.
    ASSERT_EQ(path, ImageCache::get_cached_image_path(url));
    EXPECT_EQ(read_file(*path), png);
    EXPECT_EQ(count_of(log_text(), "Cached image from " + url + " to " + path->string()), 1);

    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    const auto& headers = seen[0].headers;
    EXPECT_EQ(headers.find("User-Agent")->second,
              "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/91.0.4472.124 Safari/537.36");
    EXPECT_EQ(headers.find("Accept")->second, "image/webp,*/*");
    EXPECT_EQ(headers.find("Accept-Language")->second, "en-US,en;q=0.5");

    // The second call is a hit.
    EXPECT_EQ(ImageCache::download_image(url, options), path);
    // Still one request in total, so the second answer came from the file.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ImageCacheTest, JpegIsStoredAsRgbaPng) {
    auto path = ImageCache::download_image(server.url("/cover.jpg"), options);
    ASSERT_TRUE(path);
    const std::string stored = read_file(*path);
    // The bytes at 24 and 25 are read below. In a PNG they follow the 8-byte signature, 4 bytes
    // each of chunk length and chunk name, and 4 bytes each of width and height: 8 + 8 + 8 = 24.
    ASSERT_GT(stored.size(), 26u);
    EXPECT_EQ(stored.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(static_cast<int>(stored[24]), 8);  // bit depth of IHDR
    EXPECT_EQ(static_cast<int>(stored[25]), 6);  // colour type: RGB with alpha

    SurfacePtr picture(IMG_Load(path->c_str()));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->w, 4);
    EXPECT_EQ(picture->h, 3);
    // Converting to RGBA32 puts the bytes in the order red, green, blue, alpha on either byte
    // order, so pixel[0] is red and pixel[3] is alpha.
    SurfacePtr rgba(SDL_ConvertSurfaceFormat(picture.get(), SDL_PIXELFORMAT_RGBA32, 0));
    auto* pixel = static_cast<unsigned char*>(rgba->pixels);
    // JPEG is lossy, so the colour may drift: 188 to 212 is accepted for 200. Alpha is compared
    // exactly because JPEG has none and the conversion adds it as opaque.
    EXPECT_NEAR(pixel[0], 200, 12);
    EXPECT_NEAR(pixel[1], 40, 12);
    EXPECT_EQ(pixel[3], 255);
    EXPECT_EQ(cache_files().size(), 1u);  // no temporary file left behind
}

TEST_F(ImageCacheTest, WrongContentTypeIsRetriedAtOnceThenDefault) {
    const std::string url = server.url("/page");
    EXPECT_EQ(ImageCache::download_image(url, options), Config::DEFAULT_IMAGE_PATH);
    EXPECT_TRUE(waits.empty());
    // Three attempts were made although no wait was recorded: a wrong type uses up attempts but
    // does not pause between them.
    EXPECT_EQ(server.requests().size(), 3u);
    const std::string log = log_text();
    EXPECT_EQ(count_of(log, "WARNING - Invalid content type for " + url + ": text/html"), 3);
    EXPECT_EQ(count_of(log, "WARNING - Using default image for " + url), 1);
    EXPECT_TRUE(cache_files().empty());
}

TEST_F(ImageCacheTest, NetworkFailuresWaitOneThenThreeSeconds) {
    struct Case {
        std::string url;
        std::string label;
    };
    // A refused connection brings no response at all, while a 404 brings one with a bad status.
    // Both follow the same schedule and differ only in the label logged.
    const Case cases[] = {
        {refused_url("/cover.png"), "Connection error"},
        {server.url("/missing"), "Request error"},
    };
    for (const auto& c : cases) {
        // The list is shared by both cases, so it is emptied to let each be compared on its own.
        waits.clear();
        EXPECT_EQ(ImageCache::download_image(c.url, options), Config::DEFAULT_IMAGE_PATH) << c.url;
        // Three attempts have two gaps, hence two waits; the last failure is followed by none.
        EXPECT_EQ(waits, (std::vector<int>{1, 3})) << c.url;
        const std::string log = log_text();
        for (int attempt = 1; attempt <= 3; ++attempt) {
            // The log keeps growing over both cases. The address in the searched text keeps their
            // lines apart, and the attempt number shows that each try logged exactly once.
            EXPECT_EQ(count_of(log, "WARNING - " + c.label + " (Attempt " +
                                        std::to_string(attempt) + ") for " + c.url + ": "),
                      1)
                << log;
        }
    }
    EXPECT_TRUE(cache_files().empty());

    // Without the default image the answer is absent.
    fs::remove(Config::DEFAULT_IMAGE_PATH);
    EXPECT_EQ(ImageCache::download_image(refused_url("/cover.png"), options), std::nullopt);
}

TEST_F(ImageCacheTest, UndecodableBodyStopsAtOnceAndLeavesNoCacheEntry) {
    const std::string url = server.url("/garbage");
    EXPECT_EQ(ImageCache::download_image(url, options), Config::DEFAULT_IMAGE_PATH);
    // Unlike a wrong type or an empty body, a body that cannot be decoded is not asked for again
    // within the same call.
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(waits.empty());
    EXPECT_EQ(count_of(log_text(), "ERROR - Unexpected error downloading image " + url + ": "), 1);
    EXPECT_TRUE(cache_files().empty());
    // Nothing poses as a cached picture: the next call tries again.
    ImageCache::download_image(url, options);
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(ImageCacheTest, APictureOfHugeDimensionsIsRefusedBeforeDecoding) {
    // One side beyond the bound is enough; a real one would be tiny on the wire and huge decoded.
    write_png(dir / "huge.png", 6000, 2, {5, 5, 5, 255});
    const std::string huge = read_file(dir / "huge.png");
    // The handler holds a reference to a local string, so this address may be requested only while
    // the test body runs.
    server.server.Get("/huge.png", [&huge](const httplib::Request&, httplib::Response& response) {
        response.set_content(huge, "image/png");
    });
    // The width of 6000 exceeds 4096 although the height is only 2, so the sides are judged
    // separately and not by their product of 12000 pixels.
    EXPECT_EQ(ImageCache::download_image(server.url("/huge.png"), options),
              Config::DEFAULT_IMAGE_PATH);
    EXPECT_TRUE(cache_files().empty());
    EXPECT_NE(log_text().find("Unexpected error downloading image " + server.url("/huge.png") +
                              ": Picture of 6000x2 pixels is larger than 4096x4096"),
              std::string::npos)
        << log_text();
    EXPECT_EQ(server.requests_to("/huge.png").size(), 1u);
}

TEST_F(ImageCacheTest, EmptyBodyIsRetriedAtOnce) {
    const std::string url = server.url("/empty");
    EXPECT_EQ(ImageCache::download_image(url, options), Config::DEFAULT_IMAGE_PATH);
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_TRUE(waits.empty());
    EXPECT_EQ(count_of(log_text(), "WARNING - Failed to save image from " + url), 3);
    EXPECT_TRUE(cache_files().empty());
}

TEST_F(ImageCacheTest, UnwritableCacheIsAPermissionError) {
    // Root ignores the permission bits set below, so the write would succeed and the test could
    // not show anything.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
    fs::create_directories(Config::IMAGES_CACHE_DIR);
    // Read and execute without write still allow looking a file up in the folder, but not creating
    // one.
    fs::permissions(Config::IMAGES_CACHE_DIR, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(ImageCache::download_image(server.url("/cover.png"), options),
              Config::DEFAULT_IMAGE_PATH);
    fs::permissions(Config::IMAGES_CACHE_DIR, fs::perms::owner_all);
    // The picture was downloaded once and then could not be stored. Another transfer would not
    // help, so there is no retry.
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(count_of(log_text(), "ERROR - Permission error saving image: "), 1);
}

TEST_F(ImageCacheTest, EmptyOrAbsentAddressNeedsNoNetworkAndNoDefault) {
    // The default picture exists on disk here, yet no path is returned: without an address there
    // is no picture to replace.
    EXPECT_EQ(ImageCache::download_image(std::string(), options), std::nullopt);
    EXPECT_EQ(ImageCache::download_image(std::nullopt, options), std::nullopt);
    EXPECT_EQ(count_of(log_text(), "ERROR - Invalid image URL: "), 2);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ImageCacheTest, StoppedWaitOrCancelledTokenEndsWithoutAnswer) {
    // The first attempt fails with 404, the wait reports that it was stopped, and the call ends
    // there: one request, and no default image either.
    options.sleep = [](std::chrono::seconds) { return false; };
    EXPECT_EQ(ImageCache::download_image(server.url("/missing"), options), std::nullopt);
    EXPECT_EQ(server.requests().size(), 1u);

    auto cancel = std::make_shared<CancelToken>();
    cancel->cancel();
    EXPECT_EQ(ImageCache::download_image(server.url("/cover.png"), ImageFetchOptions{cancel, {}}),
              std::nullopt);
    // The token was cancelled before the call, so the count stays at the one request from the
    // first half.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ImageCacheTest, ConcurrentCallsForOneAddressDownloadOnce) {
    const std::string url = server.url("/cover.jpg");
    // Sized before the threads start, so each thread writes to its own element and the vector
    // never moves them. The answers are read only after the joins.
    std::vector<std::optional<fs::path>> answers(4);
    std::vector<std::thread> threads;
    for (auto& answer : answers) {
        threads.emplace_back([&] { answer = ImageCache::download_image(url, options); });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& answer : answers) EXPECT_EQ(answer, ImageCache::get_cached_image_path(url));
    // One caller fetches and the other three get the same file, so the callers must be coordinated
    // per address and not merely find the file afterwards.
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(cache_files().size(), 1u);
}

}  // namespace
