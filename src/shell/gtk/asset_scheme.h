// Serves the page from the compiled-in asset table under a URI scheme of our own, so the
// window needs neither the network nor files.
#pragma once

#include <webkit2/webkit2.h>

#include <span>

#include "assets/asset_table.h"

namespace corvane::shell::gtk {

// The scheme and host the page is loaded from: the page's origin is "corvane://app".
inline constexpr const char* kPageScheme = "corvane";
inline constexpr const char* kPageOrigin = "corvane://app";

// Registers the scheme on `context`, serving each request's path from `table` (decompressed,
// with its MIME type); unknown paths and corrupt entries fail the request. The table must
// outlive the context.
void register_asset_scheme(WebKitWebContext* context, std::span<const assets::Asset> table);

}  // namespace corvane::shell::gtk
