// Peer addresses at the signaling server: "desktop_" or "browser_" followed by a pairing
// id. A desktop and a browser of the same pairing id are each other's only peer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane::server {

enum class Role { Desktop, Browser };

struct PeerAddress {
    Role role;
    std::string_view pairing_id;  // points into the parsed text
};

// 27 characters: four groups of six from "abcdefghijkmnpqrstuvwxyz23456789" joined by "-".
bool is_pairing_id(std::string_view text);

// The role and pairing id of a well-formed address, nothing otherwise.
std::optional<PeerAddress> parse_address(std::string_view text);

// The one address a well-formed address may relay to: the other role, the same id.
std::string peer_address(const PeerAddress& address);

// What logs show instead of an address: the role and a short digest of the whole text,
// so that lines about one peer can be matched without revealing its pairing id.
std::string loggable_address(std::string_view text);

// A short digest of any secret-bearing text, for the same purpose.
std::string short_digest(std::string_view text);

}  // namespace corvane::server
