// Log renderings that never show an ICE server's secrets. The server sends TURN
// credentials in the "iceServers" message; every log line that would show one shows
// the mask instead.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "wire/signaling_records.h"

namespace corvane::wire {

inline constexpr std::string_view kCredentialMask = "***";

// The received signaling text with the value of every `credential` member masked: at any
// depth, inside JSON texts carried as strings (the ICE server list travels as the string
// `value`), and as the third value of every entry of an ICE server list given in array
// form. A text with nothing to mask comes back unchanged, byte for byte; a masked one is
// written again compactly with everything else kept. Text that does not parse is
// returned unchanged; this never throws.
std::string mask_credentials(std::string_view signaling_text);

// The same for the payload of an "iceServers" message on its own.
std::string mask_ice_servers_text(std::string_view ice_servers_text);

// [MyRTCIceServer { urls: "turn:h:3478", username: "1700000000:alice", credential: "***" }, ...]:
// URLs and user names shown as JSON strings, the credential always masked.
std::string ice_servers_for_log(const std::vector<MyRTCIceServer>& servers);

}  // namespace corvane::wire
