#include "server/app_manifest.h"

#include <nlohmann/json.hpp>

#include "server/addresses.h"

namespace corvane::server {

std::optional<std::string> pairing_manifest(std::span<const assets::Asset> table, std::string_view path) {
    constexpr std::string_view kSuffix = "/app.webmanifest";
    if (!path.starts_with('/') || !path.ends_with(kSuffix) || path.size() <= 1 + kSuffix.size()) return std::nullopt;
    const std::string_view id = path.substr(1, path.size() - 1 - kSuffix.size());
    if (!is_pairing_id(id)) return std::nullopt;
    const assets::Asset* asset = assets::find_asset(table, kSuffix);
    if (!asset) return std::nullopt;
    const auto text = assets::decompress(*asset);
    if (!text) return std::nullopt;
    auto manifest = nlohmann::json::parse(*text, nullptr, false);
    if (!manifest.is_object()) return std::nullopt;
    const std::string link = "/" + std::string(id);
    manifest["start_url"] = link;
    manifest["id"] = link;
    return manifest.dump();
}

}  // namespace corvane::server
