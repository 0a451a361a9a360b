// What the signaling handler does with the browser's offer and candidates: answer the
// offer on the current peer connection and add the browser's candidates to it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

namespace corvane::link {

class PeerLink;

// Reads the offer from the message value, sets it as the remote description, queues the
// answer for the browser, sets it as the local description and forwards the candidates
// gathered so far. A value that is not a description, a missing connection or a failed
// step is logged and ends the handling; no answer is queued then.
boost::asio::awaitable<void> answer_offer(std::shared_ptr<PeerLink> link, std::string value);

// Reads a candidate from the message value and adds it to the connection.
boost::asio::awaitable<void> add_remote_candidate(std::shared_ptr<PeerLink> link, std::string value);

}  // namespace corvane::link
