// Turns the ICE server list into what webrtcbin accepts: one STUN URL and any number of TURN
// URLs with the user name and credential inside. Pure, so the rules are tested without a pipeline.
#pragma once

#include "link/webrtc/peer_connection.h"

#include <optional>
#include <string>
#include <vector>

namespace corvane::link::webrtc {

struct TurnServer {
    std::string url;          // turn[s]://user:credential@host:port?query (escaped); never logged
    std::string description;  // the same server without user name or credential, for the log
};

struct IceServerPlan {
    std::optional<std::string> stun_server;  // stun://host:port
    std::vector<TurnServer> turn_servers;
    std::vector<std::string> notes;  // one log line per entry not used, free of credentials
};

IceServerPlan plan_ice_servers(const std::vector<IceServer>& servers);

// The URL without any user-info part, safe to log.
std::string redact_url(const std::string& url);

}  // namespace corvane::link::webrtc
