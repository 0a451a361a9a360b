// Pictures of the window for its tests: RGB pixels, written as PNG, read from a binary PPM
// (as grim writes it), and the box around the pixels of one colour.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::test {

struct Rgb {
    std::uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;  // row by row
    Rgb at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

// Writes the picture as an 8-bit RGB PNG; false when the file cannot be written.
bool write_png(const Picture& picture, const std::string& path);
// A binary PPM (P6, maxval 255); nothing if the data is not one.
std::optional<Picture> parse_ppm(const std::string& data);

// The smallest box holding every pixel of a colour, and how many there are.
struct Box {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;  // inclusive
    int count = 0;
    void add(int x, int y);
    int centre_x() const { return (left + right) / 2; }
    int centre_y() const { return (top + bottom) / 2; }
};

// The box of `colour` in the rows from from_y down.
Box box_of(const Picture& picture, Rgb colour, int from_y = 0);

}  // namespace corvane::test
