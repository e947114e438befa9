// The shipped pictures: every one the program asks for exists, decodes and fits where it is drawn.
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/handles.h"
#include "test_support.h"

// Checks pictures in two ways: the files already in the build directory, and files freshly drawn
// by the generator program. The first test builds a list of relative paths from fixed names plus
// the keys of systems.json, loads each one as 32-bit RGBA and judges its size and a few alpha
// samples by kind. The second starts the generator as a child process, which inherits this
// environ, and compares its output with the built files. A load failure reaches the tests as a
// null surface, and a failed run as a non-zero number.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using test_support::BUILD_DIR;

enum class Kind { Placeholder, Guide, Platform };

struct Expected {
    std::string path;  // inside assets/images
    Kind kind;
};

std::vector<Expected> expected_images() {
    std::vector<Expected> all = {{"default_image.png", Kind::Placeholder},
                                 {"consoles/all.png", Kind::Platform}};
    for (const char* name : {"select", "back", "grid-controls", "list-controls", "search",
                             "sources", "downloads", "previous-page", "next-page", "pause-resume"})
        all.push_back({std::string("controls/") + name + ".png", Kind::Guide});
    auto systems =
        nlohmann::json::parse(test_support::read_file(BUILD_DIR / "assets/systems.json"));
    // Only the key decides the file name; the mapped folder plays no part. An entry "PS": "psx"
    // asks for consoles/ps.png.
    for (const auto& [code, folder] : systems.items()) {
        std::string file;
        // The cast matters because std::tolower is undefined for a negative char.
        for (char ch : code) file += char(std::tolower(static_cast<unsigned char>(ch)));
        all.push_back({"consoles/" + file + ".png", Kind::Platform});
    }
    return all;
}

// Expects four bytes per pixel, which load_rgba guarantees, and a point inside the surface, since
// nothing here checks it. Rows are stepped by pitch, in bytes, because a row may be padded beyond
// its width.
Uint8 alpha_at(SDL_Surface* s, int x, int y) {
    auto* row = static_cast<Uint8*>(s->pixels) + size_t(y) * s->pitch;
    Uint32 pixel = reinterpret_cast<Uint32*>(row)[x];
    Uint8 r, g, b, a;
    SDL_GetRGBA(pixel, s->format, &r, &g, &b, &a);
    return a;
}

// Null when either the loading or the conversion fails, so callers need one check. Converting
// palette and RGB files to one layout lets alpha_at read them all alike.
SurfacePtr load_rgba(const fs::path& file) {
    SurfacePtr raw(IMG_Load(file.string().c_str()));
    if (!raw) return nullptr;
    return SurfacePtr(SDL_ConvertSurfaceFormat(raw.get(), SDL_PIXELFORMAT_RGBA32, 0));
}

// The first argument must be the program's path, as posix_spawn does not search PATH. The result
// is the exit code, or -1 if the program could not start or was ended by a signal.
int run_program(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ShippedImages, EveryPictureExistsDecodesAndFitsItsPlace) {
    const fs::path images = BUILD_DIR / "assets/images";
    for (const auto& e : expected_images()) {
        SCOPED_TRACE(e.path);
        SurfacePtr s = load_rgba(images / e.path);
        // Fatal, because the lines below dereference the surface; the checks after it let the loop
        // go on to the next picture.
        ASSERT_TRUE(s) << IMG_GetError();
        SDL_LockSurface(s.get());
        const int w = s->w, h = s->h;
        switch (e.kind) {
            case Kind::Placeholder:
                // Shown at 400 x 400 in the games list and copied as a cover: square and opaque.
                EXPECT_EQ(w, h);
                EXPECT_GE(w, 200);
                EXPECT_EQ(alpha_at(s.get(), 0, 0), 255);
                break;
            case Kind::Guide: {
                // Fitted into the 75-pixel guide square and centred in it; the square starts 60
                // pixels above the screen's bottom edge, so a picture drawn taller than 45 pixels
                // would be cut off.
                EXPECT_GE(w, 75);
                // Integer arithmetic: a 150 x 60 guide is drawn 75 * 60 / 150 = 30 pixels tall and
                // passes.
                EXPECT_LE(75 * h / w, 45);
                EXPECT_EQ(alpha_at(s.get(), 0, 0), 0) << "guides lie on the dark screen";
                EXPECT_EQ(alpha_at(s.get(), w / 2, h / 4), 255) << "the button glyph is missing";
                break;
            }
            case Kind::Platform:
                // Stretched onto 210 x 80 of the card: the same shape keeps letters undistorted.
                EXPECT_GE(w, 210);
                // The target ratio is 2.625, so 420 x 160 matches exactly and ratios from 2.575 to
                // 2.675 pass.
                EXPECT_NEAR(double(w) / h, 210.0 / 80.0, 0.05);
                EXPECT_EQ(alpha_at(s.get(), 0, 0), 0) << "the rounded corner is transparent";
                EXPECT_EQ(alpha_at(s.get(), w / 2, h / 2), 255);
                break;
        }
        SDL_UnlockSurface(s.get());
    }
}

TEST(ShippedImages, GeneratorIsDeterministicAndDrawsUnknownCodes) {
    test_support::TempDir dir;
    test_support::write_file(dir / "systems.json", R"({"PS": "psx", "NEWBOX": "newbox"})");
    const fs::path out = dir / "images";
    ASSERT_EQ(
        run_program(test_support::program_command(BUILD_DIR / "tools/tilvane-make-images",
                                                  {(BUILD_DIR / "assets/fonts/arial.ttf").string(),
                                                   (dir / "systems.json").string(), out.string()})),
        0);

    const fs::path shipped = BUILD_DIR / "assets/images";
    for (const char* same :
         {"consoles/ps.png", "consoles/all.png", "controls/select.png", "default_image.png"}) {
        SCOPED_TRACE(same);
        // Whole files are compared, so a change in the PNG encoding fails here even when the
        // pixels agree.
        EXPECT_EQ(test_support::read_file(out / same), test_support::read_file(shipped / same));
    }
    SurfacePtr fresh = load_rgba(out / "consoles/newbox.png");
    ASSERT_TRUE(fresh) << IMG_GetError();
    EXPECT_FALSE(fs::exists(out / "consoles/newbox.png.tmp"));

    // missing.json was never written, so the generator has to report failure through its exit
    // code.
    EXPECT_NE(
        run_program(test_support::program_command(BUILD_DIR / "tools/tilvane-make-images",
                                                  {(BUILD_DIR / "assets/fonts/arial.ttf").string(),
                                                   (dir / "missing.json").string(), out.string()})),
        0);
}

}  // namespace
