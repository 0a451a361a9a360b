// What the desktop does with each text the signaling server delivers: keep the ICE server
// list, answer the browser's offer, add the browser's candidates.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "link/session.h"

namespace corvane::link {

// Runs to completion before the connection reads its next frame. Every outcome ends in
// log lines (credentials masked) or in changes to the session and its outgoing queue.
boost::asio::awaitable<void> handle_signaling_message(Session& session, std::string text);

}  // namespace corvane::link
