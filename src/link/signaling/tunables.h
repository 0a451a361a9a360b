// Every tunable of this module, with its reason.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace corvane::link::signaling {

using namespace std::chrono_literals;

// Texts waiting for the signaling connection: a whole pairing's answer and candidates fit
// many times over; a producer finding it full is told so instead of growing memory.
inline constexpr std::size_t kOutgoingQueueCapacity = 250;

// The connect as a whole (name, TCP, TLS, upgrade, registration): a server that accepts a
// connection but never answers would otherwise hold the session with no word of why. A
// loaded server over a slow mobile link still completes the handshakes in a few seconds.
inline constexpr std::chrono::milliseconds kConnectLimit = 10s;

// A close soon is asked for when the peer connection is up; the pause lets the last
// candidates reach the browser through the server before the connection goes. Items queued
// meanwhile still go out; a close now (asked for at every end of the link) or a stop ends it.
inline constexpr auto kClosePause = 10s;

// After a lost server, each pass reports it again and waits this long (a queued item cuts
// it short).
inline constexpr auto kDisconnectedPause = 2000ms;

// Frames from the server are untrusted input; signaling texts are a few KiB.
inline constexpr std::size_t kMaxFrameBytes = 1 << 20;

// Beast's keep-alive: a connection quiet for half this long is pinged (every 10 s, so that NAT
// and proxies keep it open), and nothing at all from the server (no frame, no pong) for the
// whole of it means it is gone (a host that vanished sends no reset): the connection is then
// ended as a lost server.
inline constexpr std::chrono::milliseconds kIdleLimit = 20s;

// The opening handshake is bounded by kConnectLimit; a server that never answers our close
// frame must not hold the task forever.
inline constexpr auto kClosingHandshakeLimit = 5s;

}  // namespace corvane::link::signaling
