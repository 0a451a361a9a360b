/*
 * Looks up compiled-in assets by exact path, unpacks their Brotli data and picks a MIME type from
 * a file name's ending. Lookup and unpacking are separate steps, so finding an asset costs no
 * decompression. No state is kept between calls.
 */
#include "assets/asset_table.h"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace corvane::assets {

// The result points into the table's own storage and is valid only as long as that is; with
// duplicate paths the first entry wins.
const Asset* find_asset(std::span<const Asset> table, std::string_view path) {
    for (const Asset& asset : table) {
        if (asset.path == path) return &asset;
    }
    return nullptr;
}

std::optional<std::string> decompress(const Asset& asset) {
    std::string out(asset.size, '\0');
    std::size_t decoded_size = out.size();
    // One call: the size is known, so the output buffer is exact and nothing is copied.
    const BrotliDecoderResult result = BrotliDecoderDecompress(
        asset.brotli.size(), asset.brotli.data(), &decoded_size, reinterpret_cast<uint8_t*>(out.data()));
    // Success alone is not enough: data that unpacks to fewer bytes than recorded would leave
    // trailing zeros in the buffer.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != asset.size) return std::nullopt;
    return out;
}

std::string_view mime_type_for(std::string_view file_name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> types{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".json", "application/json"},
        {".webmanifest", "application/manifest+json"},
        {".woff2", "font/woff2"},
        {".txt", "text/plain; charset=utf-8"},
        {".jpg", "image/jpeg"},
        {".webp", "image/webp"},
        {".wasm", "application/wasm"},
    }};
    for (const auto& [extension, type] : types) {
        // The length test keeps the subtraction from wrapping on short names. Matching is
        // case-sensitive and includes the dot, so "a.mjs" does not match ".js".
        if (file_name.size() >= extension.size() &&
            file_name.substr(file_name.size() - extension.size()) == extension)
            return type;
    }
    return "application/octet-stream";
}

}  // namespace corvane::assets
