/*
 * Writes pictures as PNG files, reads binary PPM data, and finds the box around one colour. The
 * PNG is assembled in memory from length-prefixed, checksummed chunks around zlib-compressed rows,
 * then written in one go.
 */
#include "picture.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>

namespace corvane::test {
namespace {

// PNG numbers are big-endian, so the highest byte goes first: 640 becomes 00 00 02 80.
void put_u32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
}

void put_chunk(std::string& out, const char* type, const std::string& data) {
    // The length counts the data alone, while the CRC below covers the four type bytes as well.
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    out += body;
    put_u32(out, static_cast<std::uint32_t>(
                     crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

}  // namespace

bool write_png(const Picture& picture, const std::string& path) {
    std::string raw;
    // Each row is one filter byte plus three bytes per pixel, so a 2 by 2 picture takes 14 bytes.
    raw.reserve(static_cast<std::size_t>(picture.height) * (1 + 3 * static_cast<std::size_t>(picture.width)));
    for (int y = 0; y < picture.height; ++y) {
        raw += '\0';  // filter: none
        for (int x = 0; x < picture.width; ++x) {
            const Rgb p = picture.at(x, y);
            raw += static_cast<char>(p.r);
            raw += static_cast<char>(p.g);
            raw += static_cast<char>(p.b);
        }
    }
    // compressBound gives the worst case; compress then sets size to the bytes really used, and
    // the resize cuts off the rest.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(size, '\0');
    if (compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                 static_cast<uLong>(raw.size())) != Z_OK)
        return false;
    packed.resize(size);

    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    put_u32(header, static_cast<std::uint32_t>(picture.width));
    put_u32(header, static_cast<std::uint32_t>(picture.height));
    // The explicit length keeps the zero bytes, at which a plain literal would end.
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
    put_chunk(png, "IHDR", header);
    put_chunk(png, "IDAT", packed);
    put_chunk(png, "IEND", "");
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool written = std::fwrite(png.data(), 1, png.size(), file) == png.size();
    // fclose comes first so that the file is closed even after a short write; its result also
    // catches data that fails to reach the file on the final flush.
    return std::fclose(file) == 0 && written;
}

std::optional<Picture> parse_ppm(const std::string& data) {
    int width = 0, height = 0, maxval = 0, header = 0;
    // %n stores how many characters were read and does not count as a conversion, hence 3.
    if (std::sscanf(data.c_str(), "P6 %d %d %d%n", &width, &height, &maxval, &header) != 3 || maxval != 255 ||
        width <= 0 || height <= 0)
        return std::nullopt;
    // For "P6 2 2 255\n" the scan stops at 10, so the pixels start at 11 and the data needs at
    // least 23 bytes.
    const std::size_t start = static_cast<std::size_t>(header) + 1;  // one white-space byte ends the header
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (data.size() < start + 3 * count) return std::nullopt;
    Picture picture{width, height, {}};
    picture.pixels.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(data.data() + start + 3 * i);
        picture.pixels.push_back({p[0], p[1], p[2]});
    }
    return picture;
}

void Box::add(int x, int y) {
    left = std::min(left, x), top = std::min(top, y), right = std::max(right, x), bottom = std::max(bottom, y);
    ++count;
}

// Without a match count stays 0 and the edges keep their starting values, so check count before
// using them.
Box box_of(const Picture& picture, Rgb colour, int from_y) {
    Box box;
    for (int y = from_y; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            if (picture.at(x, y) == colour) box.add(x, y);
    return box;
}

}  // namespace corvane::test
