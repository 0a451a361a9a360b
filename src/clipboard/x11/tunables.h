// Every tunable of the X11 clipboard, with its reason.
#pragma once

#include <chrono>
#include <cstddef>

namespace corvane::clipboard::x11 {

using namespace std::chrono_literals;

// Reading another client's selection: an owner that is busy or hung (a toolkit thread
// stuck in a long call) must not stall remote input for longer than this.
inline constexpr auto kReadTimeout = 1s;

// An incremental read that keeps making progress gets kReadTimeout more after each piece,
// but never more than this in all.
inline constexpr auto kReadTransferLimit = 10s;

// Taking ownership needs two round trips to our own thread and the server.
inline constexpr auto kSetTimeout = 1s;

// A server timestamp for taking ownership is asked for with an empty property change;
// the answer is a round trip away.
inline constexpr auto kTimestampTimeout = 500ms;

// An incremental transfer to a requestor that stops deleting the property (it exited
// or gave up) is dropped after this long without progress.
inline constexpr auto kIncrStallTimeout = 5s;

// Clipboard text travels over a data channel to a phone; beyond this it is refused both
// ways rather than buffered without bound.
inline constexpr std::size_t kMaxTextBytes = std::size_t{16} << 20;

// Outgoing incremental transfers served at once; more requestors are refused.
inline constexpr std::size_t kMaxIncrTransfers = 8;

// Pairs read from one MULTIPLE request: a clipboard manager asks for a handful of targets;
// a longer list is refused.
inline constexpr long kMaxMultiplePairs = 64;

// Reads of our own window's property are done in pieces of this many bytes.
inline constexpr long kPropertyReadChunk = 1 << 20;

// At exit, the clipboard manager is given this long to take our text (it reads it from us
// meanwhile): a manager that hangs must not hold the process's exit for longer.
inline constexpr auto kManagerSaveTimeout = 2s;

// A missing X server is looked for again at most this often: each attempt is a connect().
inline constexpr auto kRetryInterval = 1s;

}  // namespace corvane::clipboard::x11
