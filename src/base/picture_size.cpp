// Header readers for the picture formats the program accepts, and the size bound built on them.
#include "base/picture_size.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

// Reads from the stream's position at the time of construction; puts it back when done.
class HeaderReader {
  public:
    // SDL_RWtell gives a negative position when the stream cannot tell it; seek_to then refuses,
    // and read_at with it.
    explicit HeaderReader(SDL_RWops* source) : source_(source), start_(SDL_RWtell(source)) {}
    ~HeaderReader() { SDL_RWseek(source_, start_, RW_SEEK_SET); }
    HeaderReader(const HeaderReader&) = delete;
    HeaderReader& operator=(const HeaderReader&) = delete;

    bool seek_to(Sint64 offset) {
        return start_ >= 0 && SDL_RWseek(source_, start_ + offset, RW_SEEK_SET) >= 0;
    }
    // n bytes at offset from the start, or false when the stream is shorter.
    bool read_at(Sint64 offset, unsigned char* into, std::size_t n) {
        return seek_to(offset) && SDL_RWread(source_, into, 1, n) == n;
    }
    // The next n bytes after the last read or skip.
    bool read_next(unsigned char* into, std::size_t n) {
        return SDL_RWread(source_, into, 1, n) == n;
    }
    bool skip(Sint64 n) { return SDL_RWseek(source_, n, RW_SEEK_CUR) >= 0; }

  private:
    SDL_RWops* source_;
    Sint64 start_;
};

// The first byte weighs most: 01 00 gives 256. PNG, JPEG and QOI store their sizes this way.
long big_endian(const unsigned char* bytes, int n) {
    long value = 0;
    for (int i = 0; i < n; ++i) value = (value << 8) | bytes[i];
    return value;
}

// The last byte weighs most: 01 00 gives 1. GIF, BMP and WebP store their sizes this way.
long little_endian(const unsigned char* bytes, int n) {
    long value = 0;
    for (int i = n - 1; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

// Compares text.size() bytes without a bounds check, so the caller must have read at least that
// many.
bool starts_with(const unsigned char* bytes, std::string_view text) {
    return std::string_view(reinterpret_cast<const char*>(bytes), text.size()) == text;
}

// Starts after the two-byte start marker and walks from segment to segment until a frame header
// gives the size. Anything that breaks the chain of markers ends the search with nothing.
std::optional<PictureSize> jpeg_size(HeaderReader& in) {
    unsigned char byte[1];
    if (!in.seek_to(2)) return std::nullopt;
    for (;;) {
        // Markers may be preceded by any number of fill bytes.
        if (!in.read_next(byte, 1)) return std::nullopt;
        if (byte[0] != 0xFF) return std::nullopt;
        do {
            if (!in.read_next(byte, 1)) return std::nullopt;
        } while (byte[0] == 0xFF);
        const unsigned char marker = byte[0];
        // These markers stand alone; reading a length after them would take the next marker's
        // bytes for one.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length
        if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // no frame header before data
        unsigned char length[2];
        if (!in.read_next(length, 2)) return std::nullopt;
        const long segment = big_endian(length, 2);
        // The length counts its own two bytes, so less than 2 is impossible and would make the
        // skip below go backwards. A length of 16 leaves 14 bytes to skip.
        if (segment < 2) return std::nullopt;
        // C0 to CF are frame headers except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
        // coding settings), which carry no size.
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            unsigned char header[5];
            if (!in.read_next(header, 5)) return std::nullopt;
            // The five bytes are the sample precision, then the height, then the width, so the
            // width is read from offset 3.
            return PictureSize{big_endian(header + 3, 2), big_endian(header + 1, 2)};
        }
        if (!in.skip(segment - 2)) return std::nullopt;
    }
}

// The 7 bytes after the signature hold width, height, flags, background and aspect. Flag 0x80
// announces a colour table of 3 << (n + 1) bytes, n being the low three bits: n = 7 skips 768
// bytes.
std::optional<PictureSize> gif_size(HeaderReader& in) {
    unsigned char screen[7];
    if (!in.read_at(6, screen, 7)) return std::nullopt;
    PictureSize size{little_endian(screen, 2), little_endian(screen + 2, 2)};
    // The decoder allocates for the first frame, which may claim more than the screen.
    if ((screen[4] & 0x80) && !in.skip(3L << ((screen[4] & 0x07) + 1))) return std::nullopt;
    for (;;) {
        unsigned char block[1];
        if (!in.read_next(block, 1)) return std::nullopt;
        // An image descriptor: left, top, width and height at two bytes each, so the sides are at
        // offsets 4 and 6.
        if (block[0] == 0x2C) {
            unsigned char frame[8];
            if (!in.read_next(frame, 8)) return std::nullopt;
            size.width = std::max(size.width, little_endian(frame + 4, 2));
            size.height = std::max(size.height, little_endian(frame + 6, 2));
            return size;
        }
        // Only extensions (0x21) may come before the first frame; any other byte, the end marker
        // included, means there is no frame to measure.
        if (block[0] != 0x21) return std::nullopt;
        unsigned char label[1];
        if (!in.read_next(label, 1)) return std::nullopt;
        // Extension data comes in sub-blocks, each a count byte followed by that many bytes; a
        // count of 0 closes the extension.
        for (;;) {
            unsigned char count[1];
            if (!in.read_next(count, 1)) return std::nullopt;
            if (count[0] == 0) break;
            if (!in.skip(count[0])) return std::nullopt;
        }
    }
}

// The 30 bytes reach the last size field of all three layouts, the VP8X height at offsets 27 to
// 29. A shorter stream gives nothing.
std::optional<PictureSize> webp_size(HeaderReader& in) {
    std::array<unsigned char, 30> h{};
    if (!in.read_at(0, h.data(), h.size())) return std::nullopt;
    if (starts_with(h.data() + 12, "VP8 ")) {
        // Each side is the low 14 bits of its field; the two bits above them are a scaling hint
        // and must be masked off.
        return PictureSize{little_endian(h.data() + 26, 2) & 0x3FFF,
                           little_endian(h.data() + 28, 2) & 0x3FFF};
    }
    if (starts_with(h.data() + 12, "VP8L")) {
        // One 32-bit field packs both sides, 14 bits each and less one: a stored 799 means 800
        // pixels.
        long bits = little_endian(h.data() + 21, 4);
        return PictureSize{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
    }
    if (starts_with(h.data() + 12, "VP8X")) {
        return PictureSize{little_endian(h.data() + 24, 3) + 1,
                           little_endian(h.data() + 27, 3) + 1};
    }
    return std::nullopt;
}

}  // namespace

std::optional<PictureSize> read_picture_size(SDL_RWops* source) {
    if (!source) return std::nullopt;
    HeaderReader in(source);
    std::array<unsigned char, 26> h{};
    // Twelve bytes cover every signature tested below, the longest being RIFF with WEBP at offset
    // 8.
    if (!in.read_at(0, h.data(), 12)) return std::nullopt;

    if (starts_with(h.data(), "\x89PNG\r\n\x1a\n")) {
        // IHDR must be the first chunk: after the 8-byte signature and a 4-byte length its type is
        // at 12, the width at 16 and the height at 20.
        if (!in.read_at(0, h.data(), 24) || !starts_with(h.data() + 12, "IHDR"))
            return std::nullopt;
        return PictureSize{big_endian(h.data() + 16, 4), big_endian(h.data() + 20, 4)};
    }
    if (h[0] == 0xFF && h[1] == 0xD8) return jpeg_size(in);
    if (starts_with(h.data(), "GIF87a") || starts_with(h.data(), "GIF89a")) return gif_size(in);
    if (starts_with(h.data(), "RIFF") && starts_with(h.data() + 8, "WEBP")) return webp_size(in);
    if (starts_with(h.data(), "qoif")) {
        return PictureSize{big_endian(h.data() + 4, 4), big_endian(h.data() + 8, 4)};
    }
    if (starts_with(h.data(), "BM")) {
        if (!in.read_at(0, h.data(), 26)) return std::nullopt;
        if (little_endian(h.data() + 14, 4) == 12) {  // the old OS/2 header: 16-bit sides
            return PictureSize{little_endian(h.data() + 18, 2), little_endian(h.data() + 20, 2)};
        }
        // The cast restores the sign that little_endian loses: FF FF FF 9C read as a height is
        // -100, reported as 100 rows. A negative width stays negative and is refused by
        // require_decodable_size.
        auto width = static_cast<std::int32_t>(little_endian(h.data() + 18, 4));
        auto height = static_cast<std::int32_t>(little_endian(h.data() + 22, 4));
        // A negative height only means the rows are stored top-down.
        return PictureSize{width, height < 0 ? -static_cast<long>(height) : height};
    }
    return std::nullopt;
}

void require_decodable_size(SDL_RWops* source) {
    std::optional<PictureSize> size = read_picture_size(source);
    if (!size) throw std::runtime_error("Unsupported or damaged picture");
    if (size->width <= 0 || size->height <= 0) throw std::runtime_error("Picture without pixels");
    // The limit itself is allowed: a side of 4096 passes and 4097 throws.
    if (size->width > MAX_PICTURE_SIDE || size->height > MAX_PICTURE_SIDE) {
        throw std::runtime_error("Picture of " + std::to_string(size->width) + "x" +
                                 std::to_string(size->height) + " pixels is larger than " +
                                 std::to_string(MAX_PICTURE_SIDE) + "x" +
                                 std::to_string(MAX_PICTURE_SIDE));
    }
}
