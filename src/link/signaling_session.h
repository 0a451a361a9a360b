// The signaling session: connects to the signaling server under the pairing id, waits for
// the ICE server list, runs one peer link, and starts over until it is told to stop.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <string>

#include "link/session.h"
#include "runtime/async_stop_channel.h"

namespace corvane::link {

// Returns after the worker's stop (seen before a connection attempt, or while connecting,
// waiting for the ICE server list, running the peer link or waiting for the connection's
// task) or after a peer link that ended with an interrupt. Every wait is cut short by the
// stop itself, never by looking at it now and then.
boost::asio::awaitable<void> process_datachannel_messages(LinkSettings settings, std::string pairing_id,
                                                          runtime::StopReceiver stop);

// The wait before connection attempt number `attempt` (counted from 0): none for the
// first, then 250 ms doubling with each failed attempt, at most 1.5 s.
std::chrono::milliseconds backoff_delay(std::uint64_t attempt);

}  // namespace corvane::link
