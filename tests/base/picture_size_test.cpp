// Picture sizes read from the headers of files that SDL and SDL_image write, without decoding.
#include "base/picture_size.h"

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/handles.h"
#include "test_support.h"
#include "ui/canvas.h"

using namespace test_support;

TEST(PictureSize, ReadFromTheHeadersOfRealFilesAndTheStreamStaysWhereItWas) {
    ensure_sdl();
    TempDir dir;
    // Width and height differ widely, so a reader that swaps them fails the checks.
    SurfacePtr picture(SDL_CreateRGBSurfaceWithFormat(0, 300, 7, 32, SDL_PIXELFORMAT_RGBA32));
    ASSERT_TRUE(picture);
    const std::pair<const char*, std::function<int(const std::string&)>> writers[] = {
        {"png", [&](const std::string& file) { return IMG_SavePNG(picture.get(), file.c_str()); }},
        {"jpg",
         [&](const std::string& file) { return IMG_SaveJPG(picture.get(), file.c_str(), 90); }},
        {"bmp", [&](const std::string& file) { return SDL_SaveBMP(picture.get(), file.c_str()); }},
    };
    for (const auto& [format, write] : writers) {
        SCOPED_TRACE(format);
        const std::string file = (dir / (std::string("picture.") + format)).string();
        ASSERT_EQ(write(file), 0) << SDL_GetError();
        const std::string bytes = read_file(file);
        // The stream reads straight from bytes without copying, so bytes is declared first and
        // outlives it.
        RWopsPtr stream(SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size())));
        SDL_RWseek(stream.get(), 0, RW_SEEK_SET);
        auto size = read_picture_size(stream.get());
        ASSERT_TRUE(size.has_value());
        EXPECT_EQ(size->width, 300);
        EXPECT_EQ(size->height, 7);
        // The header reader has to put the position back, since IMG_Load_RW below decodes from
        // wherever the stream stands.
        EXPECT_EQ(SDL_RWtell(stream.get()), 0);
        EXPECT_NO_THROW(require_decodable_size(stream.get()));
        // The decoder still finds the whole picture afterwards.
        SurfacePtr decoded(IMG_Load_RW(stream.get(), 0));
        ASSERT_TRUE(decoded) << IMG_GetError();
        EXPECT_EQ(decoded->w, 300);
    }

    // An HTML page, no data at all, and the first 6 bytes of the 8-byte PNG signature.
    // SDL_RWFromConstMem returns null for a size of 0, so the empty text also checks both
    // functions with a null stream. Having no readable size is an empty result for
    // read_picture_size but an exception for require_decodable_size.
    for (const std::string text : {"<html>Quota exceeded</html>", "", "\x89PNG\r\n"}) {
        RWopsPtr stream(SDL_RWFromConstMem(text.data(), static_cast<int>(text.size())));
        EXPECT_FALSE(read_picture_size(stream.get()).has_value()) << text;
        EXPECT_THROW(require_decodable_size(stream.get()), std::runtime_error) << text;
    }
}
