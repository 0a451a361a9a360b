#include "link/webrtc/ice_servers.h"

#include "link/webrtc/gobject_ref.h"

#include <glib.h>

#include <string_view>

namespace corvane::link::webrtc {
namespace {

struct ParsedUrl {
    std::string scheme;  // lower case
    std::string rest;    // host[:port][?query], "//" and user info removed
};

std::optional<ParsedUrl> parse(const std::string& url) {
    const auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    ParsedUrl parsed;
    for (char c : std::string_view(url).substr(0, colon)) parsed.scheme += static_cast<char>(g_ascii_tolower(c));
    std::string rest = url.substr(colon + 1);
    if (rest.starts_with("//")) rest.erase(0, 2);
    // User info in the URL itself is not ours to pass on; the entry's fields carry it.
    if (const auto at = rest.rfind('@'); at != std::string::npos) rest.erase(0, at + 1);
    if (rest.empty() || rest.front() == ':' || rest.front() == '?') return std::nullopt;
    parsed.rest = rest;
    return parsed;
}

std::string escape(const std::string& text) {
    // No characters allowed unescaped beyond the unreserved set: ':' and '@' in a user name or
    // credential must not change where the URL parser splits.
    return take_string(g_uri_escape_string(text.c_str(), nullptr, FALSE));
}

}  // namespace

std::string redact_url(const std::string& url) {
    const auto colon = url.find(':');
    if (colon == std::string::npos) return url;
    std::string rest = url.substr(colon + 1);
    const bool slashes = rest.starts_with("//");
    if (slashes) rest.erase(0, 2);
    const auto at = rest.rfind('@');
    if (at == std::string::npos) return url;
    return url.substr(0, colon + 1) + (slashes ? "//" : "") + "***@" + rest.substr(at + 1);
}

IceServerPlan plan_ice_servers(const std::vector<IceServer>& servers) {
    IceServerPlan plan;
    for (const IceServer& server : servers) {
        const std::string safe = redact_url(server.url);
        const auto parsed = parse(server.url);
        if (!parsed) {
            plan.notes.push_back("webrtc: ICE server \"" + safe + "\" unusable: not a URL with a host");
            continue;
        }
        if (parsed->scheme == "stun" || parsed->scheme == "stuns") {
            if (parsed->scheme == "stuns") {
                plan.notes.push_back("webrtc: ICE server " + safe + " unused: STUN over TLS is not supported");
            } else if (plan.stun_server) {
                plan.notes.push_back("webrtc: ICE server " + safe + " unused: only one STUN server can be set");
            } else {
                // webrtcbin takes host and port only; a query such as ?transport= would break it.
                plan.stun_server = "stun://" + parsed->rest.substr(0, parsed->rest.find('?'));
            }
        } else if (parsed->scheme == "turn" || parsed->scheme == "turns") {
            if (server.username.empty() || server.credential.empty()) {
                plan.notes.push_back("webrtc: ICE server " + safe + " unused: TURN needs a user name and a credential");
                continue;
            }
            plan.turn_servers.push_back(
                {parsed->scheme + "://" + escape(server.username) + ":" + escape(server.credential) + "@" + parsed->rest,
                 parsed->scheme + ":" + parsed->rest});
        } else {
            plan.notes.push_back("webrtc: ICE server " + safe + " unused: unknown scheme " + parsed->scheme);
        }
    }
    return plan;
}

}  // namespace corvane::link::webrtc
