// Every fixed tunable of the signaling server, with its reason. What an operator may change
// (connection caps, rates, the registration and idle limits, the port) is an option with its
// default in server_options.h and command_line.h instead.
#pragma once

#include <chrono>
#include <cstddef>

namespace corvane::server {

using namespace std::chrono_literals;

// --- Peers' input --------------------------------------------------------------------

// A signaling message (an offer with its candidates is a few KiB); anything larger is
// refused with "message too big".
inline constexpr std::size_t kMaxMessageBytes = 64 * 1024;

// Largest HTTP request head we read; the page's requests are a few hundred bytes.
inline constexpr std::size_t kMaxRequestHead = 8 * 1024;

// Frames are read in pieces of this size, so a message over the limit is refused after
// at most this much more.
inline constexpr std::size_t kReadPiece = 16 * 1024;

// Beast's bound on the WebSocket upgrade itself; the registration timeout still bounds the
// whole of TLS, upgrade and registration.
inline constexpr auto kWebSocketHandshakeLimit = 10s;

// The pieces of a small TLS write are gathered in place up to this size (no allocation per
// message): a small signaling message with its frame header.
inline constexpr std::size_t kGatheredInPlaceBytes = 320;

// --- Accepting and draining ----------------------------------------------------------

// At the limits with no connection quiet enough to make room, a connection that leaves
// frees a slot too: the accept loop looks again this often.
inline constexpr auto kRoomRecheck = 50ms;

// After a failed accept (out of descriptors, for example) the loop waits this long instead
// of spinning.
inline constexpr auto kAcceptRetryPause = 100ms;

// While draining, the count of open connections is looked at this often.
inline constexpr auto kDrainRecheck = 20ms;

// corvane-signal on SIGTERM or SIGINT: the peers get their Close and this long to answer
// before the process ends.
inline constexpr std::chrono::milliseconds kStopDrainLimit = 5s;

// The server inside corvane is stopped as corvane quits: its peers get their Close and
// kEmbeddedDrainLimit to answer, and the stop as a whole is given up on after
// kEmbeddedStopLimit, so that a stuck drain cannot hold corvane's exit.
inline constexpr std::chrono::milliseconds kEmbeddedDrainLimit = 2s;
inline constexpr auto kEmbeddedStopLimit = 4s;

// glibc keeps freed memory for reuse; once this many connections have come or gone the
// free pages go back to the system, looked at every kMemoryTrimCheck.
inline constexpr std::size_t kMemoryTrimTurnover = 256;
inline constexpr auto kMemoryTrimCheck = 2s;

// --- Logging -------------------------------------------------------------------------

// A flood's refusals and drops are logged at most once per kind this often, with a count
// of those held back.
inline constexpr auto kLogThrottleInterval = 10s;

// --- Certificates --------------------------------------------------------------------

// Long enough to forget about, short of the limits browsers place on certificates that
// chain to a root the user added. A server certificate is remade this long before it ends.
inline constexpr long kCaDays = 3650;
inline constexpr long kServerDays = 825;
inline constexpr long kRenewBeforeDays = 30;

// How often at most a handshake looks whether a certificate given with --cert/--key was
// renewed (two stat calls): a renewal is served within about this long of its end, and a
// busy server pays for the look once a second, a quiet one not at all.
inline constexpr std::chrono::milliseconds kCertificateFileLook = 1000ms;

// An address comes with several kernel notices: the certificate is remade once they have
// been quiet this long.
inline constexpr std::chrono::milliseconds kAddressSettle = 250ms;

// --- Redis ---------------------------------------------------------------------------

// A Redis that stops answering (paused, or its host gone without a word) counts as a broken
// connection within this, instead of holding registrations for good.
inline constexpr std::chrono::milliseconds kCommandDeadline{1500};

// A quiet link sends PING this often, so that a Redis that stopped answering is noticed.
inline constexpr auto kRedisPingAfter = 5s;

// A lost Redis is connected to again this often.
inline constexpr auto kRedisReconnectPause = 1s;

// At shutdown the registry's last commands (releasing its addresses) get this long.
inline constexpr std::chrono::milliseconds kRedisFlushLimit = 2s;

}  // namespace corvane::server
