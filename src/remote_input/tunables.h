// Every tunable of this module, with its reason.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace corvane::remote_input {

// After "copy" or "cut" (the page has just sent the copy chord), the clipboard is read this
// much later, so that the focused application has put its selection there.
inline constexpr std::uint64_t kClipboardReplyDelayNs = 50'000'000;

// Pointer motion, before the first interval is measured: a 60 Hz display's frame.
inline constexpr std::uint64_t kInitialMoveInterval = 16'666'666;
// Moves are counted against the rhythm per this many, and the counts logged.
inline constexpr int kMovesPerReport = 1000;
// That many moves within half a second is more than any display sends: the page is told
// "toofast" so that it can send less.
inline constexpr std::uint64_t kTooFastWindowNs = 500'000'000;

// Gives the receiving application time to see the modifier before the key, and the new
// clipboard owner before the paste request.
inline constexpr auto kChordPause = std::chrono::milliseconds(20);

}  // namespace corvane::remote_input
