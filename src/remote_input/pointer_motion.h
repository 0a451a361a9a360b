// Relative pointer motion with a half-step look-ahead: each move message moves the
// pointer at once by its step minus the half step handed out before, and hands out half
// of its own step to be applied half an interval later. The interval between messages is
// an exponential average; messages far off it get no look-ahead and are counted.
#pragma once

#include <cstdint>

#include "main_process/event_outcome.h"

namespace corvane::main_process {

void handle_move(std::int32_t dx, std::int32_t dy, EventOutcome& outcome);
void handle_mouse_idle();

inline constexpr std::uint64_t kInitialMoveInterval = 16'666'666;  // a sixtieth of a second
inline constexpr int kMovesPerReport = 1000;
inline constexpr std::uint64_t kTooFastWindowNs = 500'000'000;

// For tests and benchmarks: the motion state as at process start.
void reset_pointer_motion();
std::uint64_t move_interval();

}  // namespace corvane::main_process
