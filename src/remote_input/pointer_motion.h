// Relative pointer motion with a half-step look-ahead: each move message moves the
// pointer at once by its step minus the half step handed out before, and hands out half
// of its own step to be applied half an interval later. The interval between messages is
// an exponential average; messages far off it get no look-ahead and are counted. Times are
// when each message arrived, not when it is handled, so that a backlog neither hides nor
// distorts the rhythm. Moves that waited together are posted as one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "remote_input/event_outcome.h"
#include "remote_input/records.h"
#include "remote_input/tunables.h"
#include "runtime/clock.h"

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

// One move message and when it arrived.
struct Move {
    std::int32_t dx = 0;
    std::int32_t dy = 0;
    runtime::Nanos arrived = 0;
};

// The whole motion model for moves that waited together, oldest first: each counts toward
// the rhythm at its own arrival, and their deltas are summed (fractions carried) into one
// step. Several moves hand out no half step: the pointer is behind, and the look-ahead's
// pause would only add to that. No clock, no posting, no log.
MotionStep step_motion(MotionState& state, std::span<const Move> moves, double speed);
// One message received at `now`.
MotionStep step_motion(MotionState& state, std::int32_t dx, std::int32_t dy, double speed, runtime::Nanos now);

// Posts the step of moves that waited together (at least one), at the browser's speed.
void handle_moves(MotionState& state, const BrowserSettings& settings, std::span<const Move> moves,
                  EventOutcome& outcome);
// The stroke has ended: the history is cleared and the half step posted for the last move
// is taken back.
void handle_mouse_idle(MotionState& state);
// The half step handed out last was not posted (the next move was already waiting): the
// next move must not take it back.
void drop_half_step(MotionState& state);

}  // namespace corvane::remote_input
