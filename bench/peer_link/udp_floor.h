// The floor under the peer link's latency: round trips of a small datagram between two
// UDP sockets on loopback in this process, one of them echoing from its own thread.
#pragma once

#include <chrono>
#include <vector>

namespace corvane::bench {

// `count` round trips of a 16-byte datagram, one after another; empty when a socket
// call fails.
std::vector<std::chrono::nanoseconds> udp_round_trips(int count);

}  // namespace corvane::bench
