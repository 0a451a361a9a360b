#include "app/share_qr.h"

#include <qrencode.h>

#include <fmt/format.h>

#include <memory>

namespace corvane::app {

std::optional<QrCode> encode_qr(std::string_view text) {
    // QRcode_encodeData takes the bytes with their length, so any byte (even NUL) is data.
    const std::string bytes(text);
    std::unique_ptr<QRcode, decltype(&QRcode_free)> encoded(
        QRcode_encodeData(static_cast<int>(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.data()),
                          0, QR_ECLEVEL_M),
        &QRcode_free);
    if (!encoded) return std::nullopt;
    QrCode code;
    code.size = encoded->width;
    code.dark.resize(static_cast<std::size_t>(code.size) * static_cast<std::size_t>(code.size));
    for (std::size_t i = 0; i < code.dark.size(); ++i) code.dark[i] = (encoded->data[i] & 1) != 0;
    return code;
}

std::string qr_svg(const QrCode& code) {
    const int side = code.size + 2 * kQrQuietZone;
    // One horizontal run of dark modules per subpath keeps the path short.
    std::string path;
    for (int y = 0; y < code.size; ++y) {
        for (int x = 0; x < code.size;) {
            if (!code.is_dark(x, y)) {
                ++x;
                continue;
            }
            int run = 1;
            while (x + run < code.size && code.is_dark(x + run, y)) ++run;
            path += fmt::format("M{} {}h{}v1h-{}z", x + kQrQuietZone, y + kQrQuietZone, run, run);
            x += run;
        }
    }
    return fmt::format(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 {0} {0}\" shape-rendering=\"crispEdges\">"
        "<rect width=\"{0}\" height=\"{0}\" fill=\"#fff\"/><path fill=\"#000\" d=\"{1}\"/></svg>",
        side, path);
}

std::vector<std::string> qr_terminal_lines(const QrCode& code) {
    const int side = code.size + 2 * kQrQuietZone;
    const auto light = [&](int x, int y) {
        x -= kQrQuietZone;
        y -= kQrQuietZone;
        return x < 0 || y < 0 || x >= code.size || y >= code.size || !code.is_dark(x, y);
    };
    std::vector<std::string> lines;
    for (int y = 0; y < side; y += 2) {
        std::string line;
        for (int x = 0; x < side; ++x) {
            const bool top = light(x, y);
            // An odd side leaves the last line with a top row only; its bottom half stays blank.
            const bool bottom = y + 1 < side && light(x, y + 1);
            if (top && bottom)
                line += "\u2588";  // full block
            else if (top)
                line += "\u2580";  // upper half block
            else if (bottom)
                line += "\u2584";  // lower half block
            else
                line += ' ';
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace corvane::app
