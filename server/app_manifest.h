// The phone page's web app manifest for one pairing: /<pairing id>/app.webmanifest is the
// page's own app.webmanifest with that pairing's link as the app's start (and identity), so
// that an app added to a home screen opens this desktop's page.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "assets/asset_table.h"

namespace corvane::server {

// The manifest's text when `path` is a pairing's manifest path and the page has a manifest;
// nullopt otherwise (the path is then an ordinary one).
std::optional<std::string> pairing_manifest(std::span<const assets::Asset> table, std::string_view path);

}  // namespace corvane::server
