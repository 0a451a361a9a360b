// Every tunable of the Wayland data-control clipboard, with its reason.
#pragma once

#include <chrono>
#include <cstddef>

namespace corvane::clipboard::wayland {

// An owner that takes longer than this to hand its text over is not waited for.
inline constexpr std::chrono::seconds kReadTimeout{1};

// A reader that takes no data for this long is given up on (it would hold our thread).
inline constexpr std::chrono::milliseconds kWriteTimeout{1000};

// No clipboard text of a phone's paste comes near this; a hostile owner is cut off here.
inline constexpr std::size_t kMaxTextBytes = std::size_t{64} << 20;

// An owner's text is read from its pipe in pieces of this many bytes.
inline constexpr std::size_t kReadChunkBytes = 64 * 1024;

}  // namespace corvane::clipboard::wayland
