/*
 * Turns the page's JSON messages into typed requests and builds the JavaScript text that runs in
 * the page. A message becomes a request only when its kind is known and the members that kind
 * needs are strings.
 */
#include "shell/gtk/page_bridge.h"

#include <nlohmann/json.hpp>

namespace corvane::shell::gtk {
namespace {

std::optional<std::string> string_member(const nlohmann::json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

std::optional<BridgeRequest> parse_bridge_request(std::string_view json) {
    // With exceptions off, malformed text gives a discarded value, which fails the object check
    // just as an array or number does.
    const auto message = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
    if (!message.is_object()) return std::nullopt;
    const auto kind = string_member(message, "kind");
    if (!kind) return std::nullopt;
    if (*kind == "invoke") {
        auto command = string_member(message, "command");
        if (!command) return std::nullopt;
        return InvokeRequest{std::move(*command)};
    }
    if (*kind == "emit") {
        auto event = string_member(message, "event");
        if (!event) return std::nullopt;
        const auto payload = message.find("payload");
        // A missing or null payload means none, while a bare object such as {"a":1} rejects the
        // message: payloads arrive as JSON text inside a string.
        if (payload == message.end() || payload->is_null()) return EmitRequest{std::move(*event), std::nullopt};
        if (!payload->is_string()) return std::nullopt;
        return EmitRequest{std::move(*event), payload->get<std::string>()};
    }
    if (*kind == "clipboard") {
        auto text = string_member(message, "text");
        if (!text) return std::nullopt;
        return ClipboardRequest{std::move(*text)};
    }
    return std::nullopt;
}

std::string deliver_event_script(std::string_view event, std::string_view payload_json) {
    // Bytes that are not UTF-8 become U+FFFD instead of failing the whole event.
    const auto quote = [](std::string_view text) {
        return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    // The guard makes the script do nothing while the page has not defined the function. A payload
    // {"a":1} is passed as the string "{\"a\":1}", not as an object.
    return "window.__corvaneDeliver && window.__corvaneDeliver(" + quote(event) + ", " + quote(payload_json) + ");";
}

std::string bridge_user_script(std::string_view bridge_source, std::string_view settings_json) {
    // The source must end in a function expression for the added parentheses to call it; the
    // settings go in unquoted, as the argument itself.
    return std::string(bridge_source) + "(" + std::string(settings_json) + ");\n";
}

}  // namespace corvane::shell::gtk
