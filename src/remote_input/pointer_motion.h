// Relative pointer motion with a half-step look-ahead: each move message moves the
// pointer at once by its step minus the half step handed out before, and hands out half
// of its own step to be applied half an interval later. The interval between messages is
// an exponential average; messages far off it get no look-ahead and are counted.
#pragma once

#include <cstdint>
#include <optional>

#include "remote_input/event_outcome.h"
#include "runtime/clock.h"
#include "remote_input/tunables.h"

namespace corvane::remote_input {

// Everything motion remembers between messages.
struct MotionState {
    double carry_x = 0.0;  // fractions of a pixel not posted yet, with the sign of the total
    double carry_y = 0.0;
    std::int32_t half_x = 0;  // the half step handed out by the last move
    std::int32_t half_y = 0;
    std::optional<runtime::Nanos> last_move;
    std::uint64_t interval = kInitialMoveInterval;  // exponential average between moves
    struct Stats {
        runtime::Nanos last_report = 0;
        std::int32_t count = 0;
        std::int32_t too_fast_count = 0;
        std::int32_t too_slow_count = 0;
    } stats;
};

// Every kMovesPerReport moves: the counts since the last report, and how soon this report
// came after the last one when that was within kTooFastWindowNs.
struct MotionReport {
    std::int32_t too_fast_count = 0;
    std::int32_t too_slow_count = 0;
    std::uint64_t average_interval = 0;
    std::optional<std::uint64_t> too_fast_after;
};

// What one move message does: the step posted at once, the half step handed out for later
// (when the message kept the rhythm), and the notice and report that fall due.
struct MotionStep {
    std::int32_t post_dx = 0;
    std::int32_t post_dy = 0;
    std::optional<std::uint64_t> half_step_delay_ns;
    std::int32_t residual_dx = 0;
    std::int32_t residual_dy = 0;
    bool too_fast = false;
    std::optional<MotionReport> report;
};

// The whole motion model for one message received at `now`: no clock, no posting, no log.
MotionStep step_motion(MotionState& state, std::int32_t dx, std::int32_t dy, double speed, runtime::Nanos now);

void handle_move(std::int32_t dx, std::int32_t dy, EventOutcome& outcome);
void handle_mouse_idle();

// For tests and benchmarks: the motion state as at process start.
void reset_pointer_motion();
std::uint64_t move_interval();

}  // namespace corvane::remote_input
