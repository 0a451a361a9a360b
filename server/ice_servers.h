// The ICE server list each peer receives right after it registers: fixed entries from a
// file or flags, plus TURN servers whose credentials are made per registration from a
// secret shared with the TURN server (the REST-style "use-auth-secret" scheme: user name
// "<expiry unix time>:<user>", credential base64(HMAC-SHA1(secret, user name))), so no
// long-lived TURN password is ever handed out.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "wire/signaling_records.h"

namespace corvane::server {

struct TurnSecret {
    std::vector<std::string> urls;  // turn:/turns: URLs that accept credentials from `secret`
    std::string secret;
    std::string user = "corvane";
    std::chrono::seconds lifetime{std::chrono::hours(12)};
};

struct IceConfig {
    std::vector<wire::MyRTCIceServer> fixed;  // sent as they are
    std::vector<TurnSecret> turn;                    // credentials made per registration
};

// A JSON array of {"urls": URL or [URL...], "username": ..., "credential": ...}; username
// and credential may be left out for STUN. Throws std::runtime_error naming the problem.
std::vector<wire::MyRTCIceServer> read_ice_config(std::string_view json_text);

// user name and credential for one TURN server at `now`.
wire::MyRTCIceServer turn_credentials(const TurnSecret& turn, const std::string& url,
                                             std::chrono::system_clock::time_point now);

// The entries for one registration at `now`, fixed ones first.
std::vector<wire::MyRTCIceServer> ice_servers_for(const IceConfig& config,
                                                         std::chrono::system_clock::time_point now);

// {"key":"iceServers","value":"[{\"urls\":...,\"username\":...,\"credential\":...}]"}
std::string ice_servers_message(const std::vector<wire::MyRTCIceServer>& servers);

}  // namespace corvane::server
