// Decoded pictures kept by file and drawn size: which one a lookup finds, when a changed file
// drops it, and which go first beyond the bound.
#include "ui/decoded_pictures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <vector>

#include "test_support.h"
#include "ui/canvas.h"

using namespace test_support;
namespace fs = std::filesystem;

namespace {

// A picture of width x height RGBA pixels, width * height * 4 bytes.
SurfacePtr block(int width, int height) {
    ensure_sdl();
    return SurfacePtr(SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32));
}

const FileStamp stamp{100, fs::file_time_type(std::chrono::seconds(7))};

}  // namespace

TEST(DecodedPictures, StampOfAFileIsItsSizeAndTimeOrNothingWhenItIsGone) {
    TempDir dir;
    const fs::path file = dir / "p.png";
    EXPECT_EQ(stamp_of(file), std::nullopt);
    write_file(file, "12345");
    const auto written = fs::file_time_type(std::chrono::hours(24 * 365 * 40));
    fs::last_write_time(file, written);
    EXPECT_EQ(stamp_of(file), (FileStamp{5, written}));
}

// A picture is found only for its file, as it was wanted, while the file is as it was read; a
// lookup that finds the file changed or gone drops it.
TEST(DecodedPictures, FoundOnlyAsWantedAndWhileTheFileIsUnchanged) {
    struct Case {
        const char* what;
        const char* file;
        std::optional<DrawSize> wanted;
        std::optional<FileStamp> stamp;
        bool found;
        bool still_kept;
    };
    const auto later = stamp.written + std::chrono::seconds(1);
    const Case cases[] = {
        {"as kept", "/p/a.png", DrawSize{40, 30}, stamp, true, true},
        {"another file", "/p/b.png", DrawSize{40, 30}, stamp, false, true},
        {"another size", "/p/a.png", DrawSize{30, 40}, stamp, false, true},
        {"whole", "/p/a.png", std::nullopt, stamp, false, true},
        {"the file grew", "/p/a.png", DrawSize{40, 30}, FileStamp{101, stamp.written}, false,
         false},
        {"the file was written again", "/p/a.png", DrawSize{40, 30}, FileStamp{100, later}, false,
         false},
        {"the file is gone", "/p/a.png", DrawSize{40, 30}, std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DecodedPictures pictures;
        SurfacePtr surface = block(40, 31);
        SDL_Surface* raw = surface.get();
        pictures.keep("/p/a.png", DrawSize{40, 30}, stamp, std::move(surface), DrawSize{40, 30});
        const auto found = pictures.find(c.file, c.wanted, c.stamp);
        ASSERT_EQ(found.has_value(), c.found);
        if (found) {
            EXPECT_EQ(found->surface, raw);
            EXPECT_EQ(found->kept_for, (DrawSize{40, 30}));
        }
        EXPECT_EQ(pictures.holds("/p/a.png", DrawSize{40, 30}), c.still_kept);
        EXPECT_EQ(pictures.bytes(), c.still_kept ? 40u * 31 * 4 : 0u);
    }
}

TEST(DecodedPictures, KeepingTheSameAgainReplacesIt) {
    DecodedPictures pictures;
    pictures.keep("/p/a.png", std::nullopt, stamp, block(16, 16), std::nullopt);
    pictures.keep("/p/a.png", DrawSize{8, 8}, stamp, block(8, 8), DrawSize{8, 8});
    pictures.keep("/p/a.png", std::nullopt, stamp, block(32, 16), std::nullopt);
    EXPECT_EQ(pictures.count(), 2u);
    EXPECT_EQ(pictures.bytes(), (32u * 16 + 8 * 8) * 4);
    const auto whole = pictures.find("/p/a.png", std::nullopt, stamp);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->surface->w, 32);
    pictures.clear();
    EXPECT_EQ(pictures.count(), 0u);
    EXPECT_EQ(pictures.bytes(), 0u);
}

// Each step keeps or uses a picture; beyond the bound of four 16 x 16 pictures the least
// recently used go first, and a picture larger than the whole bound is not kept at all.
TEST(DecodedPictures, BeyondTheBoundTheLeastRecentlyUsedGoFirst) {
    struct Step {
        const char* what;
        int picture;
        int width;  // 0: a use of the kept picture
        std::set<int> kept;
    };
    const Step steps[] = {
        {"keep 0", 0, 16, {0}},
        {"keep 1", 1, 16, {0, 1}},
        {"keep 2", 2, 16, {0, 1, 2}},
        {"keep 3, the bound reached", 3, 16, {0, 1, 2, 3}},
        {"use 0", 0, 0, {0, 1, 2, 3}},
        {"keep 4: 1 goes", 4, 16, {0, 2, 3, 4}},
        {"keep 5, twice as large: 2 and 3 go", 5, 32, {0, 4, 5}},
        {"keep 6, larger than the bound: nothing goes", 6, 80, {0, 4, 5}},
        {"use 4", 4, 0, {0, 4, 5}},
        {"keep 7: 0 goes", 7, 16, {4, 5, 7}},
    };
    const std::size_t bound = 4 * 16 * 16 * 4;
    DecodedPictures pictures(bound);
    const auto file = [](int picture) { return "/p/" + std::to_string(picture) + ".png"; };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.width == 0) {
            ASSERT_TRUE(pictures.find(file(step.picture), std::nullopt, stamp));
        } else {
            pictures.keep(file(step.picture), std::nullopt, stamp, block(step.width, 16),
                          std::nullopt);
        }
        std::set<int> kept;
        for (int picture = 0; picture < 8; ++picture) {
            if (pictures.holds(file(picture), std::nullopt)) kept.insert(picture);
        }
        EXPECT_EQ(kept, step.kept);
        EXPECT_LE(pictures.bytes(), bound);
    }
}
