// Local ICE candidates on their way to the browser, through the signaling connection.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "link/session.h"
#include "link/webrtc/peer_connection.h"

namespace corvane::link {

// The signaling message text that carries one local candidate: the candidate line with
// "sdpMid" "", "sdpMLineIndex" 0 and "usernameFragment" null; nothing when the candidate
// line is not one.
std::optional<std::string> candidate_message_text(const webrtc::IceCandidate& candidate);

// Puts the candidate's signaling message on the session's outgoing queue; every failure
// ends in a log line.
boost::asio::awaitable<void> send_candidate(const Session& session, webrtc::IceCandidate candidate);

}  // namespace corvane::link
