// The share link as a QR code, so that a phone's camera can open it instead of someone
// typing it: an SVG image for the window, half-block text lines for a terminal.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::app {

// Light modules around the code that scanners need to find it (the standard's minimum).
inline constexpr int kQrQuietZone = 4;

// The modules of one QR code, without the quiet zone.
struct QrCode {
    int size = 0;             // modules per side
    std::vector<bool> dark;   // row by row, size * size entries

    bool is_dark(int x, int y) const { return dark[static_cast<std::size_t>(y * size + x)]; }
};

// The code of `text` in byte mode at error correction level M (reads reliably off a
// screen), or nothing when the text is too long for any QR version.
std::optional<QrCode> encode_qr(std::string_view text);

// A square SVG image of the code with its quiet zone: one path of dark modules on white,
// in module units (the viewBox), drawn with crisp edges so that scaling keeps it sharp.
std::string qr_svg(const QrCode& code);

// The code with its quiet zone as lines of text, two module rows per line, with the
// Unicode half blocks. Light modules are drawn as the glyph and dark ones as the blank,
// so that the code reads on the usual dark terminal background.
std::vector<std::string> qr_terminal_lines(const QrCode& code);

}  // namespace corvane::app
