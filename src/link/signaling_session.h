// The signaling session: connects to the signaling server under the pairing id, waits for
// the ICE server list, runs one peer link, and starts over until it is told to stop.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <string>

#include "runtime/blocking_channel.h"
#include "runtime/done_channel.h"

namespace corvane::link {

// Returns after a stop request (seen before a connection attempt, or while connecting,
// waiting for the ICE server list or waiting for the connection's task) or after a peer
// link ended with "CTRLC".
boost::asio::awaitable<void> process_datachannel_messages(std::string pairing_id,
                                                          runtime::BlockingReceiver<bool> stop,
                                                          runtime::DoneReceiver async_stop);

// The wait before connection attempt number `attempt` (counted from 0): none for the
// first, then 250 ms doubling with each failed attempt, at most 1.5 s.
std::chrono::milliseconds backoff_delay(std::uint64_t attempt);

// The signaling server's wss URL; set from the command line at start-up.
std::string signaling_url();
void set_signaling_url(std::string url);

}  // namespace corvane::link
