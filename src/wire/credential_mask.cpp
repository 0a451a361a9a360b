#include "wire/credential_mask.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "wire/signaling_json.h"
#include "wire/tunables.h"

namespace corvane::wire {
namespace {

// ordered_json keeps the members where the sender put them, so a masked text reads like
// the one received.
using Json = nlohmann::ordered_json;

constexpr std::string_view kCredentialMember = "credential";
constexpr std::string_view kTooDeep = "...";

bool mask_tree(Json& node, int depth);

bool set_mask(Json& node) {
    if (node.is_string() && node.get_ref<const std::string&>() == kCredentialMask) return false;
    node = kCredentialMask;
    return true;
}

// A string that is itself a JSON object or array gets the same treatment as the tree
// around it. In an ICE server list the array form of an entry puts the credential third.
bool mask_embedded_text(std::string& text, bool ice_server_list, int depth) {
    Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_structured()) return false;
    bool changed = false;
    if (ice_server_list && parsed.is_array())
        for (auto& entry : parsed)
            if (entry.is_array() && entry.size() >= 3) changed |= set_mask(entry[2]);
    changed |= mask_tree(parsed, depth + 1);
    if (changed) text = write_json(parsed);
    return changed;
}

bool mask_tree(Json& node, int depth) {
    if (depth > kMaxCredentialMaskDepth) {
        if (node.is_structured()) node = kTooDeep;
        return false;
    }
    bool changed = false;
    if (node.is_object()) {
        for (auto& [name, value] : node.items())
            changed |= name == kCredentialMember ? set_mask(value) : mask_tree(value, depth + 1);
    } else if (node.is_array()) {
        for (auto& element : node) changed |= mask_tree(element, depth + 1);
    } else if (node.is_string()) {
        changed |= mask_embedded_text(node.get_ref<std::string&>(), false, depth);
    }
    return changed;
}

// The value of an "iceServers" message, in either form of the signaling message.
Json* ice_servers_value(Json& message) {
    if (message.is_object()) {
        auto key = message.find("key");
        auto value = message.find("value");
        if (key != message.end() && value != message.end() && *key == kIceServersKey && value->is_string())
            return &*value;
    } else if (message.is_array() && message.size() >= 2 && message[0] == kIceServersKey && message[1].is_string()) {
        return &message[1];
    }
    return nullptr;
}

}  // namespace

std::string mask_credentials(std::string_view signaling_text) {
    try {
        Json message = Json::parse(signaling_text, nullptr, /*allow_exceptions=*/false);
        if (message.is_discarded()) return std::string(signaling_text);
        bool changed = false;
        if (Json* value = ice_servers_value(message))
            changed |= mask_embedded_text(value->get_ref<std::string&>(), true, 0);
        changed |= mask_tree(message, 0);
        return changed ? write_json(message) : std::string(signaling_text);
    } catch (const std::exception&) {
        // A log line must never take the connection down with it.
        return std::string(signaling_text);
    }
}

std::string mask_ice_servers_text(std::string_view ice_servers_text) {
    std::string text(ice_servers_text);
    try {
        mask_embedded_text(text, true, 0);
    } catch (const std::exception&) {
        return std::string(ice_servers_text);
    }
    return text;
}

std::string ice_servers_for_log(const std::vector<MyRTCIceServer>& servers) {
    std::string out = "[";
    for (const auto& server : servers) {
        if (out.size() > 1) out += ", ";
        fmt::format_to(std::back_inserter(out), "MyRTCIceServer {{ urls: {}, username: {}, credential: \"{}\" }}",
                       write_json(Json(server.urls)), write_json(Json(server.username)), kCredentialMask);
    }
    out += "]";
    return out;
}

}  // namespace corvane::wire
