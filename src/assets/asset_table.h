// Files compiled into the program (pages, scripts, images), stored Brotli-compressed and
// looked up by the path under which they are served.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvane::assets {

struct Asset {
    std::string_view path;                  // as served: "/index.html"
    std::string_view mime_type;             // Content-Type, with the charset for text
    std::span<const unsigned char> brotli;  // the compressed bytes
    std::size_t size;                       // the decompressed size
};

// The asset served under exactly `path`, or nullptr.
const Asset* find_asset(std::span<const Asset> table, std::string_view path);

// The asset's bytes, or nothing when the compressed bytes are corrupt or do not
// decompress to the recorded size.
std::optional<std::string> decompress(const Asset& asset);

// The Content-Type for a file name, from its extension.
std::string_view mime_type_for(std::string_view file_name);

}  // namespace corvane::assets
