// Every tunable of this module, with its reason.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace corvane::link {

using namespace std::chrono_literals;

// The back-off between failed connection attempts starts here and doubles. It never grows
// past the longest wait, so that a restarted server has the desktop registered again within
// 1 s of accepting connections (the wait plus one connection, a few ms on a near server); a
// failed attempt costs one refused connection, about one a second while the server is away.
inline constexpr std::chrono::milliseconds kFirstBackoff = 250ms;
inline constexpr std::chrono::milliseconds kLongestBackoff = 900ms;

// How long a stopped connection task may take to end before the session goes on without
// it: longer than its closing handshake may take (5 s), and a restart never waits for ever.
inline constexpr std::chrono::milliseconds kStoppedTaskLimit = 7s;

// A page trickles its candidates right behind its offer; those that come before the peer
// connection is made are kept with the offer. A browser gathers a few per network interface
// (host, server-reflexive, relayed): this leaves room for many interfaces and bounds what a
// server can make the desktop keep.
inline constexpr std::size_t kMaxEarlyCandidates = 32;

// Messages waiting for their turn are capped in bytes, so that a flooding peer cannot
// exhaust memory; beyond the cap a message is dropped with a log line, except a key-up or
// button-up, for which waiting motion (then anything else) makes room.
inline constexpr std::size_t kMaxWaitingMessageBytes = 8 * 1024 * 1024;

// How often a channel looks for the clipboard's answer to a copy: well within what a person
// notices, and no more than 50 looks a second while an owner takes its time.
inline constexpr auto kClipboardReplyPoll = 20ms;

// A page that offers the heartbeat sends a beat every second (four a second on the motion
// channel); after this long without any message the browser is taken to be gone (frozen,
// out of reach) and the link ends, so that nothing it held stays pressed. On the reliable
// channel alone a beat lost once and lost again on its retransmission arrives about 3 s
// late (the retransmission timer waits 1 s, then 2 s), and every beat behind it waits for
// it: the limit outlasts that, and with the poll a phone that is gone is still noticed
// within 3.5 s.
inline constexpr std::chrono::milliseconds kHeartbeatLimit = 3300ms;
// How often the silence is looked at: the link ends at most this much after the limit.
inline constexpr std::chrono::milliseconds kSilencePoll = 100ms;

}  // namespace corvane::link
