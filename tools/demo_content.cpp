// tilvane-demo-content: makes what the demo server serves (game files, catalog pictures, the cover
// service's games and covers) from the demo catalog's manifest.
//
// Usage: tilvane-demo-content --manifest demo_catalog.json --font arial.ttf --out DIR
//
//   DIR/site/<path>                  served as they are, e.g. site/games/Tuff (World)
//   (Homebrew).zip DIR/cover_service/index.json     the games the cover service knows, with their
//   media DIR/cover_service/covers/<id>.png
//
// Every file is drawn or filled from a seed taken from its name and zips carry a fixed date, so the
// same manifest always gives the same bytes. The folder is made beside DIR and renamed into place,
// so a failed run leaves the previous content as it was.
#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/handles.h"
#include "base/md5.h"
#include "covers/cover_service.h"
#include "install/game_installer.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Turns a manifest into a folder of game files, drawn pictures and a cover index that refer to one
// another. main passes three paths to make_content, which collects the games by served path, picks
// a Kind for each, and then draws and writes everything into a staging folder that finally
// replaces the output. write_game returns the bytes as they will be installed, so that their MD5
// can go into the index. Manifest URLs that start with this literal text, placeholder included,
// mark content to be made here; other URLs are ignored.
constexpr std::string_view CONTENT_URL = "${TILVANE_DEMO_CONTENT_URL}/";

// ---------------------------------------------------------------------------------------------
// Bytes

std::uint64_t fnv1a(std::string_view text) {
    // FNV-1a with its 64-bit offset basis and prime; the multiplication wraps by design. Reading
    // the text as unsigned char keeps bytes above 127 from being sign-extended, which would change
    // the hash from one platform to another.
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

// Filler that does not compress and differs per file, so every file has a digest of its own.
std::string filler(std::size_t size, std::string_view seed) {
    // The xorshift steps below can never leave a state of zero, so the lowest bit is forced on.
    std::uint64_t state = fnv1a(seed) | 1;
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // Taking the state apart by shifts, low byte first, gives the same bytes on any byte
        // order. The second bound serves sizes that are no multiple of 8: for size 10 the second
        // round writes only two bytes.
        for (std::size_t k = 0; k < 8 && i + k < size; ++k)
            bytes[i + k] = static_cast<char>((state >> (8 * k)) & 0xFF);
    }
    return bytes;
}

// Turns "%28World%29" into "(World)". A percent sign without two hex digits after it is copied as
// it stands, and a plus sign stays a plus sign.
std::string percent_decode(std::string_view text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 &&
            hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            // Skips the two digits; the loop's own increment steps over the percent sign.
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The CRC-32 that zip records require: reflected polynomial, a register that starts with all bits
// set, and a final inversion. The table is built once, on the first call.
std::uint32_t crc32(std::string_view data) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : data) crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

struct ZipEntry {
    std::string name;
    std::string data;
};

// A zip with stored (uncompressed) entries, names in UTF-8 and a fixed date: enough for 7-Zip and
// every other unzipper, and the same bytes on every run.
std::string make_zip(const std::vector<ZipEntry>& entries) {
    // Zip fields are little-endian, so the bytes are emitted one by one, low byte first, whatever
    // the host's order: 0x0800 becomes 00 08.
    auto u16 = [](std::string& out, std::uint32_t v) {
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>((v >> 8) & 0xFF);
    };
    auto u32 = [&](std::string& out, std::uint32_t v) {
        u16(out, v & 0xFFFF);
        u16(out, v >> 16);
    };
    constexpr std::uint32_t DOS_TIME = (12u << 11);                              // 12:00:00
    constexpr std::uint32_t DOS_DATE = ((2024u - 1980u) << 9) | (6u << 5) | 1u;  // 2024-06-01
    // Bit 11 of the general purpose flags tells unzippers that the names are UTF-8.
    constexpr std::uint32_t UTF8_NAMES = 1u << 11;
    std::string body, directory;
    for (const ZipEntry& e : entries) {
        // The offset is taken before the local header is appended, because the directory record
        // must point to the start of that header. Offsets and sizes are 32-bit and the entry count
        // is 16-bit, as no Zip64 records are written.
        auto offset = static_cast<std::uint32_t>(body.size());
        std::uint32_t crc = crc32(e.data);
        auto size = static_cast<std::uint32_t>(e.data.size());
        auto name_size = static_cast<std::uint32_t>(e.name.size());

        u32(body, 0x04034b50);
        // Version needed, flags, method 0 for stored, time and date, in the order the format
        // fixes.
        for (std::uint32_t v : {10u, UTF8_NAMES, 0u, DOS_TIME, DOS_DATE}) u16(body, v);
        // Nothing is compressed, so the compressed and the uncompressed size are the same number.
        for (std::uint32_t v : {crc, size, size}) u32(body, v);
        u16(body, name_size);
        u16(body, 0);
        body += e.name;
        body += e.data;

        u32(directory, 0x02014b50);
        // Made on Unix, so the external attributes carry a regular file's mode.
        for (std::uint32_t v : {(3u << 8) | 20u, 10u, UTF8_NAMES, 0u, DOS_TIME, DOS_DATE})
            u16(directory, v);
        for (std::uint32_t v : {crc, size, size}) u32(directory, v);
        // After the name length come the lengths of the extra field and comment, the disk number
        // and the internal attributes, all zero.
        for (std::uint32_t v : {name_size, 0u, 0u, 0u, 0u}) u16(directory, v);
        // The Unix mode sits in the upper 16 bits: octal 0100644 is 0x81A4, which gives
        // 0x81A40000.
        u32(directory, static_cast<std::uint32_t>(S_IFREG | 0644) << 16);
        u32(directory, offset);
        directory += e.name;
    }
    std::string zip = body + directory;
    auto count = static_cast<std::uint32_t>(entries.size());
    u32(zip, 0x06054b50);
    for (std::uint32_t v : {0u, 0u, count, count}) u16(zip, v);
    u32(zip, static_cast<std::uint32_t>(directory.size()));
    // The directory follows straight after the entries, so its offset equals the size of the body.
    u32(zip, static_cast<std::uint32_t>(body.size()));
    u16(zip, 0);
    return zip;
}

// Creates missing parent folders and replaces an existing file. A failed open leaves the stream in
// a failed state, so the check after the write reports that as well.
void write_bytes(const fs::path& file, std::string_view bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

// ---------------------------------------------------------------------------------------------
// Games

// The usual file extension and a plausible size of a cartridge of each platform.
struct CartridgeShape {
    std::string_view extension;
    std::size_t size;
};

// The FC size is the sum 16 + 32768 + 8192 = 40976 and has to agree with the bank counts that
// cartridge_bytes puts in the header. A platform that is not listed gets a 256 KiB ".bin".
CartridgeShape cartridge_shape(const std::string& platform) {
    static const std::map<std::string, CartridgeShape, std::less<>> shapes = {
        {"FC", {".nes", 16 + 2 * 16384 + 8192}},
        {"SFC", {".sfc", 512 * 1024}},
        {"GB", {".gb", 256 * 1024}},
        {"GBC", {".gbc", 512 * 1024}},
        {"GBA", {".gba", 1024 * 1024}},
        {"N64", {".z64", 1024 * 1024}},
        {"NDS", {".nds", 1024 * 1024}},
        {"MD", {".md", 1024 * 1024}},
        {"MS", {".sms", 256 * 1024}},
        {"GG", {".gg", 256 * 1024}},
        {"PCE", {".pce", 256 * 1024}},
        {"VB", {".vb", 512 * 1024}},
        {"ATARI2600", {".a26", 4096}},
        {"NEOGEO", {".neo", 1024 * 1024}},
    };
    auto found = shapes.find(platform);
    return found == shapes.end() ? CartridgeShape{".bin", 256 * 1024} : found->second;
}

// Only FC gets a real header, written over the first 16 bytes of filler, so size must be at least
// 16 for that platform. The total length stays as asked.
std::string cartridge_bytes(const std::string& platform, std::size_t size, std::string_view seed) {
    std::string bytes = filler(size, seed);
    if (platform == "FC") {
        // iNES header: two 16 KiB program banks, one 8 KiB character bank, mapper 0.
        const char header[16] = {'N', 'E', 'S', 0x1A, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        std::memcpy(bytes.data(), header, sizeof header);
    }
    return bytes;
}

constexpr std::size_t SECTOR = 2352;
constexpr std::size_t DISC_SECTORS = 400;

// Binary-coded decimal for values below 100: 42 becomes 0x42, one decimal digit in each half of
// the byte.
std::uint8_t bcd(unsigned value) {
    return static_cast<std::uint8_t>(((value / 10) << 4) | (value % 10));
}

// Raw MODE2/2352 sectors as a disc image holds them: sync pattern, address and mode, then data.
std::string disc_image(std::string_view seed) {
    // The whole image, 2352 x 400 = 940800 bytes, is filled first; the loop then overwrites the
    // first 16 bytes of each sector.
    std::string image = filler(SECTOR * DISC_SECTORS, seed);
    for (std::size_t lba = 0; lba < DISC_SECTORS; ++lba) {
        char* sector = image.data() + lba * SECTOR;
        sector[0] = 0;
        std::memset(sector + 1, 0xFF, 10);
        sector[11] = 0;
        // The address is minutes, seconds and frames at 75 frames a second. Sector 0 becomes frame
        // 150, which is 00:02:00, and sector 399 becomes frame 549, which is 00:07:24.
        unsigned frames = static_cast<unsigned>(lba) + 150;  // the two-second lead-in
        sector[12] = static_cast<char>(bcd(frames / 75 / 60));
        sector[13] = static_cast<char>(bcd(frames / 75 % 60));
        sector[14] = static_cast<char>(bcd(frames % 75));
        sector[15] = 2;
    }
    return image;
}

// make_content picks the kind from the platform, the extension and the broken_files list.
// write_game then uses it to decide what to write and which bytes to report as installed.
enum class Kind {
    cartridge_zip,  // one cartridge file, extracted by the program
    disc_zip,       // a cue sheet and its raw image, converted to CHD by the program
    romset_zip,     // several chip files of a platform whose archives are installed unextracted
    plain_file,     // not an archive: installed as it is
    broken_zip,     // a zip cut off in the middle, which 7-Zip refuses
};

// The first three fields are set when the manifest's games are read; kind, by_name and known keep
// their defaults until the pass over the served files.
struct ServedGame {
    std::string served;  // path below the site, e.g. "games/Tuff (World) (Homebrew).zip"
    json game;           // the manifest row
    std::string platform;
    Kind kind = Kind::plain_file;
    // False marks a game in the index as one to be found by the digest of its file only.
    bool by_name = true;
    // False keeps the game out of the cover index altogether, though its file is still written.
    bool known = true;
};

// Drops the folder and only the last extension: "games/Tuff (World) (Homebrew).zip" becomes "Tuff
// (World) (Homebrew)". The index uses the same stem for its rom field as the zips use for the
// files inside.
std::string stem_of(const std::string& served) {
    return fs::path(served).stem().string();
}

std::string lower(std::string text) {
    // std::tolower is undefined for negative values other than EOF, so bytes above 127 must pass
    // through unsigned char.
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Writes the game's file and returns the bytes the program installs from it (empty when that is
// made by a tool, or when the file cannot be installed).
std::string write_game(const ServedGame& g, const fs::path& site) {
    const std::string stem = stem_of(g.served);
    const CartridgeShape shape = cartridge_shape(g.platform);
    switch (g.kind) {
        case Kind::cartridge_zip:
        case Kind::broken_zip: {
            std::string rom = cartridge_bytes(g.platform, shape.size, g.served);
            std::string zip = make_zip({{stem + std::string(shape.extension), rom}});
            if (g.kind == Kind::broken_zip) {
                // A transfer that broke off: the central directory at the end is missing.
                write_bytes(site / g.served, std::string_view(zip).substr(0, zip.size() * 3 / 5));
                return {};
            }
            write_bytes(site / g.served, zip);
            // The cartridge is extracted on installation, so the caller needs the digest of the
            // ROM and not that of the zip around it.
            return rom;
        }
        case Kind::disc_zip: {
            // The sheet refers to the image by file name, so both must be built from the same
            // stem.
            std::string sheet =
                "FILE \"" + stem + ".bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
            write_bytes(site / g.served,
                        make_zip({{stem + ".cue", sheet}, {stem + ".bin", disc_image(g.served)}}));
            return {};
        }
        case Kind::romset_zip: {
            // The set name is the title in lower case with letters and digits only: "Star Run 2
            // (World)" gives "starrun2", and its first chip file is "starrun2-p1.p1".
            std::string set_name;
            for (char c : lower(stem.substr(0, stem.find(" ("))))
                if (std::isalnum(static_cast<unsigned char>(c))) set_name += c;
            std::vector<ZipEntry> chips;
            for (auto [chip, size] : {std::pair{"p1", 512 * 1024},
                                      {"s1", 128 * 1024},
                                      {"m1", 128 * 1024},
                                      {"c1", 256 * 1024}}) {
                std::string name = set_name + "-" + chip + "." + chip;
                // The chip's name is part of the seed; otherwise chips would begin with the same
                // bytes, as they share the game's path.
                chips.push_back({name, filler(static_cast<std::size_t>(size), g.served + name)});
            }
            std::string zip = make_zip(chips);
            write_bytes(site / g.served, zip);
            // This archive is installed as it is, so here the zip's own bytes are the ones to
            // digest.
            return zip;
        }
        case Kind::plain_file: {
            std::string rom = cartridge_bytes(g.platform, shape.size, g.served);
            write_bytes(site / g.served, rom);
            return rom;
        }
    }
    return {};
}

// ---------------------------------------------------------------------------------------------
// Pictures

struct Rgb {
    int r, g, b;
};

// A colour of its own per game: the hue comes from the name.
Rgb hue_of(std::string_view name, double saturation, double value) {
    // The hue is a position from 0 up to 6 around the colour circle. For a hash remainder of 90,
    // saturation 0.55 and value 0.35, h is 1.5, c is 0.1925 and x is half of c. Case 1 then puts x
    // in red and c in green, and the result is {64, 89, 40}.
    double h = static_cast<double>(fnv1a(name) % 360) / 60.0;
    double c = value * saturation;
    double x = c * (1 - std::abs(std::fmod(h, 2.0) - 1));
    double r = 0, g = 0, b = 0;
    switch (static_cast<int>(h)) {
        case 0:
            r = c, g = x;
            break;
        case 1:
            r = x, g = c;
            break;
        case 2:
            g = c, b = x;
            break;
        case 3:
            g = x, b = c;
            break;
        case 4:
            r = x, b = c;
            break;
        default:
            r = c, b = x;
            break;
    }
    // Raises all three channels equally, so that the strongest one ends up at value.
    double m = value - c;
    return {static_cast<int>((r + m) * 255), static_cast<int>((g + m) * 255),
            static_cast<int>((b + m) * 255)};
}

// SDL and SDL_ttf for the lifetime of the object; no window or video driver is needed.
struct FontLibrary {
    FontLibrary() {
        if (SDL_Init(0) != 0 || TTF_Init() != 0)
            throw std::runtime_error(std::string("SDL_ttf: ") + TTF_GetError());
    }
    ~FontLibrary() {
        // Shuts down in the reverse order of the constructor. Copying is disabled because a second
        // object would shut the libraries down again.
        TTF_Quit();
        SDL_Quit();
    }
    FontLibrary(const FontLibrary&) = delete;
    FontLibrary& operator=(const FontLibrary&) = delete;
};

// Draws on SDL surfaces and keeps each font it opens until it is destroyed. It must therefore live
// entirely within the lifetime of a FontLibrary.
class Painter {
  public:
    explicit Painter(std::string font_path) : font_path_(std::move(font_path)) {}

    SurfacePtr canvas(int w, int h) {
        SurfacePtr s(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32));
        if (!s) throw std::runtime_error(std::string("SDL_CreateRGBSurface: ") + SDL_GetError());
        return s;
    }

    // Paints fully opaque. SDL clips the rectangle to the surface, so a star of two pixels at x =
    // 255 simply loses its right half.
    static void fill(SDL_Surface* s, SDL_Rect rect, Rgb c) {
        SDL_FillRect(s, &rect,
                     SDL_MapRGBA(s->format, static_cast<Uint8>(c.r), static_cast<Uint8>(c.g),
                                 static_cast<Uint8>(c.b), 255));
    }

    // Top to bottom from one colour to the other.
    static void gradient(SDL_Surface* s, SDL_Rect rect, Rgb top, Rgb bottom) {
        for (int y = 0; y < rect.h; ++y) {
            // Dividing by the height less one makes the last row exactly the bottom colour; a
            // rectangle of one row would divide by zero and takes the top colour.
            double t = rect.h > 1 ? static_cast<double>(y) / (rect.h - 1) : 0;
            auto at = [t](int a, int b) { return static_cast<int>(a + (b - a) * t); };
            fill(s, {rect.x, rect.y + y, rect.w, 1},
                 {at(top.r, bottom.r), at(top.g, bottom.g), at(top.b, bottom.b)});
        }
    }

    // The text wrapped and centred in the box, in the largest size from max_size down that fits.
    // Light text gets a shadow to stand out from busy backgrounds; dark text needs none.
    void text(SDL_Surface* s, const std::string& text, SDL_Rect box, Rgb colour, int max_size,
              bool bold) {
        const SDL_Color face_colour{static_cast<Uint8>(colour.r), static_cast<Uint8>(colour.g),
                                    static_cast<Uint8>(colour.b), 255};
        // Light means an average channel above 128: {255, 210, 90} adds up to 555 and passes 384,
        // while {30, 30, 40} adds up to 100 and does not.
        const bool light = colour.r + colour.g + colour.b > 3 * 128;
        for (int size = max_size; size >= 8; size -= 2) {
            TTF_Font* f = font(size, bold);
            SurfacePtr face = render(f, text, face_colour, box.w);
            // Wrapping trades width for height, so both are measured before a size is accepted.
            // With a max_size of 34 the sizes tried are 34, 32 and so on down to 8.
            if (face->w > box.w || face->h > box.h) continue;
            SDL_Rect at{box.x + (box.w - face->w) / 2, box.y + (box.h - face->h) / 2, face->w,
                        face->h};
            if (light) {
                // The shadow goes down before the face so that it lies underneath. It is rendered
                // with the same font and wrap width, so it has the same shape, and it may reach
                // two pixels beyond the box.
                SurfacePtr shadow = render(f, text, {0, 0, 0, 160}, box.w);
                // SDL_BlitSurface writes the clipped rectangle back, so the shadow gets a
                // rectangle of its own and leaves the face's position alone.
                SDL_Rect shadow_at{at.x + 2, at.y + 2, at.w, at.h};
                SDL_BlitSurface(shadow.get(), nullptr, s, &shadow_at);
            }
            SDL_BlitSurface(face.get(), nullptr, s, &at);
            return;
        }
        // A text that does not fit even at the smallest size ends the run instead of being drawn
        // cut off.
        throw std::runtime_error("no font size fits \"" + text + "\"");
    }

    static void save(SDL_Surface* s, const fs::path& file) {
        fs::create_directories(file.parent_path());
        if (IMG_SavePNG(s, file.string().c_str()) != 0)
            throw std::runtime_error("IMG_SavePNG " + file.string() + ": " + IMG_GetError());
    }

  private:
    static SurfacePtr render(TTF_Font* f, const std::string& text, SDL_Color colour, int wrap) {
        SurfacePtr s(
            TTF_RenderUTF8_Blended_Wrapped(f, text.c_str(), colour, static_cast<Uint32>(wrap)));
        if (!s) throw std::runtime_error(std::string("TTF_RenderUTF8: ") + TTF_GetError());
        return s;
    }

    // Style and alignment are properties of the opened font, so normal and bold text of the same
    // size need separate cache entries. The returned pointer still belongs to the cache.
    TTF_Font* font(int size, bool bold) {
        auto key = std::pair{size, bold};
        auto found = fonts_.find(key);
        if (found != fonts_.end()) return found->second.get();
        FontPtr f(TTF_OpenFont(font_path_.c_str(), size));
        if (!f) throw std::runtime_error("TTF_OpenFont " + font_path_ + ": " + TTF_GetError());
        TTF_SetFontStyle(f.get(), bold ? TTF_STYLE_BOLD : TTF_STYLE_NORMAL);
        // Centres the lines against each other inside the rendered surface; text() only centres
        // that surface as a whole in its box.
        TTF_SetFontWrappedAlign(f.get(), TTF_WRAPPED_ALIGN_CENTER);
        return fonts_.emplace(key, std::move(f)).first->second.get();
    }

    std::string font_path_;
    std::map<std::pair<int, bool>, FontPtr> fonts_;
};

// Cuts the name at the first bracket that follows a space: "Tuff (World) (Homebrew)" becomes
// "Tuff".
std::string title_of(const std::string& name) {
    auto bracket = name.find(" (");
    return bracket == std::string::npos ? name : name.substr(0, bracket);
}

// The catalog's picture of a game: a square "title screen" under a night sky of its own colour.
void draw_catalog_picture(Painter& paint, const json& game, const std::string& platform_name,
                          const fs::path& file) {
    const std::string name = game.at("name").get<std::string>();
    SurfacePtr s = paint.canvas(256, 256);
    // Sky and ground share one hue, since it depends on the name alone, and differ only in
    // saturation and brightness.
    Rgb sky = hue_of(name, 0.55, 0.35);
    Rgb ground = hue_of(name, 0.7, 0.75);
    Painter::gradient(s.get(), {0, 0, 256, 190}, {8, 8, 20}, sky);
    Painter::gradient(s.get(), {0, 190, 256, 66}, ground, {10, 10, 16});
    // The suffix gives the stars a seed apart from the one behind the hue.
    std::uint64_t stars = fnv1a(name + "stars");
    for (int i = 0; i < 40; ++i) {
        stars = stars * 6364136223846793005ull + 1442695040888963407ull;
        // The coordinates come from the upper bits because the low bits of such a generator repeat
        // after short periods. y stays below 180, so the stars keep above the ground, which starts
        // at 190.
        int x = static_cast<int>((stars >> 33) % 256), y = static_cast<int>((stars >> 45) % 180);
        Painter::fill(s.get(), {x, y, 2, 2}, {230, 230, 255});
    }
    paint.text(s.get(), title_of(name), {16, 40, 224, 120}, {255, 255, 255}, 34, true);
    paint.text(s.get(), platform_name, {8, 214, 240, 30}, {235, 235, 245}, 16, false);
    Painter::save(s.get(), file);
}

// The cover service's box art: a portrait box with the platform's band, unlike the catalog
// picture, so the screen shows where a cover came from.
void draw_cover(Painter& paint, const json& game, const std::string& platform_name,
                const fs::path& file) {
    const std::string name = game.at("name").get<std::string>();
    SurfacePtr s = paint.canvas(240, 320);
    Rgb main = hue_of(name, 0.6, 0.8);
    // This dark fill remains visible as a frame of 6 pixels, because the gradient covers only 240
    // - 12 by 320 - 12.
    Painter::fill(s.get(), {0, 0, 240, 320}, {20, 20, 24});
    Painter::gradient(s.get(), {6, 6, 228, 308}, main, hue_of(name, 0.8, 0.3));
    Painter::fill(s.get(), {6, 6, 228, 40}, {235, 235, 235});
    paint.text(s.get(), platform_name, {12, 6, 216, 40}, {30, 30, 40}, 18, true);
    paint.text(s.get(), title_of(name), {18, 70, 204, 170}, {255, 255, 255}, 36, true);
    // The lower band ends at 278 + 36 = 314, level with the end of the gradient at 6 + 308.
    Painter::fill(s.get(), {6, 278, 228, 36}, {20, 20, 24});
    paint.text(s.get(), "HOMEBREW EDITION", {12, 278, 216, 36}, {255, 210, 90}, 16, true);
    Painter::save(s.get(), file);
}

// ---------------------------------------------------------------------------------------------
// The manifest

std::set<std::string> string_set(const json& parent, const char* key) {
    // A missing key counts as an empty list; a key that holds something other than an array of
    // strings makes the JSON library throw.
    std::set<std::string> out;
    if (parent.contains(key)) out = parent.at(key).get<std::set<std::string>>();
    return out;
}

void make_content(const fs::path& manifest_file, const std::string& font, const fs::path& out) {
    std::ifstream in(manifest_file);
    if (!in) throw std::runtime_error("cannot read " + manifest_file.string());
    const json manifest = json::parse(in);

    std::map<std::string, json> platforms;
    for (const json& p : manifest.at("platforms")) platforms[p.at("id").get<std::string>()] = p;
    const std::set<std::string> served = string_set(manifest, "served_files");
    const json demo = manifest.value("demo_content", json::object());
    const std::set<std::string> broken = string_set(demo, "broken_files");
    const std::set<std::string> by_hash_only = string_set(demo, "covers_by_hash_only");
    const std::set<std::string> unknown = string_set(demo, "covers_unknown");
    // These lists only have an effect through a matching served path, so a misspelt name would
    // otherwise be ignored without notice.
    for (const auto* list : {&broken, &by_hash_only, &unknown}) {
        for (const auto& file : *list) {
            if (!served.count(file))
                throw std::runtime_error("demo_content names " + file + ", which is not served");
        }
    }

    std::map<std::string, ServedGame> games;             // by served path
    std::vector<std::pair<std::string, json>> pictures;  // (site path, game)
    for (const json& game : manifest.at("games")) {
        const std::string url = game.at("game_url").get<std::string>();
        // Searching backwards from position 0 can only match at the start, which makes this a
        // prefix test.
        if (url.rfind(CONTENT_URL, 0) == 0) {
            std::string path = percent_decode(url.substr(CONTENT_URL.size()));
            // A game whose URL points here but is not among the served files gets no file and no
            // cover entry. Its picture is still collected below.
            if (served.count(path)) {
                ServedGame g{path, game, game.at("platform_id").get<std::string>()};
                // The map holds one game per path, so a second one would silently replace the
                // first and its cover entry.
                if (games.count(path)) throw std::runtime_error("two games point at " + path);
                games[path] = g;
            }
        }
        const std::string image = game.value("image_url", "");
        if (image.rfind(CONTENT_URL, 0) == 0)
            pictures.emplace_back(percent_decode(image.substr(CONTENT_URL.size())), game);
    }

    const auto& chd = GameInstaller::CHD_PLATFORMS;
    for (const auto& file : served) {
        auto found = games.find(file);
        // Together with the filter above, this makes the keys of games exactly the set of served
        // files.
        if (found == games.end())
            throw std::runtime_error("served file " + file + " is the game_url of no game");
        ServedGame& g = found->second;
        const json& platform = platforms.at(g.platform);
        // The flag may be a boolean or a number in the manifest, and a platform without it counts
        // as not extractable.
        const json flag = platform.value("isExtractable", json(0));
        const bool extractable = flag.is_boolean() ? flag.get<bool>() : flag.get<int>() != 0;
        const bool zip = lower(fs::path(file).extension().string()) == ".zip";
        // The order of these tests matters: broken files come first because they would also match
        // a later branch, and the CHD test is reached only by zips of extractable platforms.
        if (broken.count(file)) {
            if (!zip || !extractable)
                throw std::runtime_error(file +
                                         ": only a zip of an extractable platform can be "
                                         "broken");
            g.kind = Kind::broken_zip;
        } else if (!zip) {
            g.kind = Kind::plain_file;
        } else if (!extractable) {
            g.kind = Kind::romset_zip;
        } else if (std::find(chd.begin(), chd.end(), g.platform) != chd.end()) {
            g.kind = Kind::disc_zip;
        } else {
            g.kind = Kind::cartridge_zip;
        }
        g.by_name = !by_hash_only.count(file);
        g.known = !unknown.count(file);
        if (g.kind == Kind::disc_zip && !g.by_name)
            throw std::runtime_error(file +
                                     ": a disc is installed as a CHD, whose digest is not "
                                     "known beforehand, so it cannot be found by hash only");
    }

    fs::path staging = out;
    // += extends the last name without a separator, so "demo" becomes "demo.partial".
    staging += ".partial";
    // Clears what an interrupted run may have left, so that no old file ends up in the new
    // content.
    fs::remove_all(staging);
    const fs::path site = staging / "site";
    const fs::path service = staging / "cover_service";

    {
        // Declared before the painter, so it is destroyed after it; the fonts must be closed while
        // SDL_ttf is still running.
        FontLibrary library;
        Painter paint(font);
        auto platform_name = [&](const json& game) {
            return platforms.at(game.at("platform_id").get<std::string>())
                .at("name")
                .get<std::string>();
        };
        for (const auto& [path, game] : pictures)
            draw_catalog_picture(paint, game, platform_name(game), site / path);

        json index = json::array();
        // The map is ordered by served path, so the order of the index does not depend on the
        // order of the games in the manifest.
        for (const auto& [file, g] : games) {
            // The file is written before the check for unknown games, because those must still be
            // served; only their cover and index entry are left out.
            const std::string installed = write_game(g, site);
            if (!g.known) continue;
            const std::string id = std::to_string(g.game.at("id").get<long long>());
            // Media paths are relative to the output folder, so they stay valid after the staging
            // folder is renamed.
            json media = {{"box-2D", "cover_service/covers/" + id + ".png"}};
            draw_cover(paint, g.game, platform_name(g.game), service / "covers" / (id + ".png"));
            const std::string image = g.game.value("image_url", "");
            // A catalog picture made by this run is offered as a second medium; the loop over
            // pictures has already drawn it at this path.
            if (image.rfind(CONTENT_URL, 0) == 0)
                media["ss"] = "site/" + percent_decode(image.substr(CONTENT_URL.size()));
            json entry = {{"id", id},
                          {"rom", stem_of(file)},
                          {"name", g.game.at("name")},
                          {"platform", g.platform},
                          {"systemeid", CoverService::_get_system_id(g.platform)},
                          {"by_name", g.by_name},
                          {"media", media}};
            // Discs and broken zips have no bytes known here, so their entries carry no digest.
            if (!installed.empty()) entry["md5"] = md5_hex(installed);
            index.push_back(entry);
        }
        write_bytes(service / "index.json", json{{"games", index}}.dump(1) + "\n");
    }

    // The old content goes only now, when everything new has been written. It has to go first,
    // because a folder cannot be renamed onto one that is not empty.
    fs::remove_all(out);
    fs::rename(staging, out);
    std::cout << "tilvane-demo-content: wrote " << games.size() << " games and " << pictures.size()
              << " pictures to " << out.string() << "\n";
}

int usage() {
    std::cerr << "usage: tilvane-demo-content --manifest demo_catalog.json --font FONT.ttf --out "
                 "DIR\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string manifest, font, out;
    // Options come in pairs, so the index moves by two and an option without a value leads to the
    // usage text. A repeated option keeps its last value.
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc) return usage();
        std::string arg = argv[i], value = argv[i + 1];
        if (arg == "--manifest") {
            manifest = value;
        } else if (arg == "--font") {
            font = value;
        } else if (arg == "--out") {
            out = value;
        } else {
            return usage();
        }
    }
    if (manifest.empty() || font.empty() || out.empty()) return usage();
    // Errors from the manifest, the drawing and the file system arrive here as exceptions and give
    // status 1; a bad command line gives 2.
    try {
        make_content(manifest, font, out);
    } catch (const std::exception& e) {
        std::cerr << "tilvane-demo-content: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
