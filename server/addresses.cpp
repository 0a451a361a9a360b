/*
 * Validates and splits peer addresses, derives the counterpart's address and builds log labels.
 * Parsing matches a role prefix, then leaves the rest to the pairing id check; its result views
 * the caller's text, which must outlive it. Labels work for malformed text too: the role becomes a
 * question mark and the digest still covers the whole input.
 */
#include "server/addresses.h"

#include <openssl/evp.h>

#include <array>
#include <fmt/format.h>

namespace corvane::server {
namespace {

constexpr std::string_view kAlphabet = "abcdefghijkmnpqrstuvwxyz23456789";
constexpr std::string_view kDesktopPrefix = "desktop_";
constexpr std::string_view kBrowserPrefix = "browser_";
constexpr std::size_t kGroups = 4;
constexpr std::size_t kGroupLength = 6;

}  // namespace

bool is_pairing_id(std::string_view text) {
    if (text.size() != kGroups * kGroupLength + kGroups - 1) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The pattern repeats every 7 characters, so the dashes belong at indexes 6, 13 and 20.
        const bool separator_place = i % (kGroupLength + 1) == kGroupLength;
        if (separator_place ? text[i] != '-' : kAlphabet.find(text[i]) == std::string_view::npos) return false;
    }
    return true;
}

std::optional<PeerAddress> parse_address(std::string_view text) {
    for (const auto& [prefix, role] : {std::pair{kDesktopPrefix, Role::Desktop}, std::pair{kBrowserPrefix, Role::Browser}}) {
        if (!text.starts_with(prefix)) continue;
        const std::string_view id = text.substr(prefix.size());
        // A matched prefix settles the role, so a bad id ends the parse without trying the other
        // prefix.
        if (!is_pairing_id(id)) return std::nullopt;
        return PeerAddress{role, id};
    }
    return std::nullopt;
}

std::string peer_address(const PeerAddress& address) {
    return std::string(address.role == Role::Desktop ? kBrowserPrefix : kDesktopPrefix) + std::string(address.pairing_id);
}

std::string short_digest(std::string_view text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
    // Only the first 4 of 32 digest bytes are kept, as eight hex digits, so different texts can
    // occasionally share one.
    return fmt::format("{:02x}{:02x}{:02x}{:02x}", digest[0], digest[1], digest[2], digest[3]);
}

std::string loggable_address(std::string_view text) {
    const auto parsed = parse_address(text);
    const std::string_view role = !parsed ? "?" : parsed->role == Role::Desktop ? "desktop" : "browser";
    return fmt::format("{}#{}", role, short_digest(text));
}

}  // namespace corvane::server
