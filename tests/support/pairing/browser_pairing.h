// Plays the browser page's signaling part for tests and harnesses: the offer of the
// browser rig goes to the desktop through the test signaling server, and the desktop's
// answer and candidates, found in the envelopes it sent, go back to the browser.
#pragma once

#include <chrono>
#include <string>

#include "browser_peer.h"
#include "test_signaling_server.h"

namespace corvane::test {

// Pairs over the desktop's connection number `connection`; true once the browser's data
// channel is open.
bool pair_browser(TestSignalingServer& server, std::size_t connection, BrowserPeer& browser,
                  const std::string& pairing_id, std::chrono::milliseconds limit);

}  // namespace corvane::test
