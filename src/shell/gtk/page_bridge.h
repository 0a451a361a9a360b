// The host side of the page bridge: what the page's script messages ask for, read and
// checked, and the script that delivers an event to the page.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace corvane::shell::gtk {

struct InvokeRequest {
    std::string command;
};
struct EmitRequest {
    std::string event;
    std::optional<std::string> payload;  // JSON text, or none
};
struct ClipboardRequest {
    std::string text;
};
using BridgeRequest = std::variant<InvokeRequest, EmitRequest, ClipboardRequest>;

// Reads one bridge message from its JSON text; nothing when it is not one of the three.
std::optional<BridgeRequest> parse_bridge_request(std::string_view json);

// The script that hands an event to the page's listeners. Both texts travel as JSON string
// literals, so no payload can break out of the call.
std::string deliver_event_script(std::string_view event, std::string_view payload_json);

// The user script installed into the page: the bridge with the page's settings (a JSON
// object text).
std::string bridge_user_script(std::string_view bridge_source, std::string_view settings_json);

}  // namespace corvane::shell::gtk
