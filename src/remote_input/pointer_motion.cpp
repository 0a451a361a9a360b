#include "remote_input/pointer_motion.h"

#include <cmath>
#include <limits>
#include <utility>
#include <optional>

#include "inputsim/saturate.h"
#include "inputsim/simulate.h"
#include "log/log.h"
#include "runtime/clock.h"
#include "remote_input/records.h"

namespace corvane::remote_input {
namespace {

constexpr std::uint64_t kMaxInterval = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// delta × speed + carry with one rounding; the carry keeps the fraction with the sign of
// the total. A non-finite total (an absurd speed) would leave NaN in the carry and freeze
// the pointer for the rest of the process, so the carry restarts from zero then.
double add_scaled(double delta, double speed, double& carry) {
    const double total = std::fma(delta, speed, carry);
    const double whole = std::trunc(total);
    carry = total - whole;
    if (!std::isfinite(carry)) carry = 0.0;
    return whole;
}

std::uint64_t average_interval(std::uint64_t average, std::uint64_t interval) {
    const double next = static_cast<double>(average) * 0.975 + static_cast<double>(interval) * 0.025;
    if (std::isnan(next)) return 0;
    if (next > 9.223372036854775e18) return kMaxInterval;
    return static_cast<std::uint64_t>(next);
}

void hand_out_half_step(MotionStep& step, std::uint64_t average, std::int32_t x, std::int32_t y) {
    step.half_step_delay_ns = average / 2;
    step.residual_dx = x;
    step.residual_dy = y;
}

enum class Rhythm { Afresh, Kept, Broken };

// Counts one move arriving at `now` toward the rhythm, with the report falling due.
Rhythm note_arrival(MotionState& state, runtime::Nanos now, MotionStep& step) {
    const std::optional<runtime::Nanos> previous = std::exchange(state.last_move, now);
    // No history, or a wall clock that stepped back: start afresh, as a first move.
    if (!previous || *previous > now) return Rhythm::Afresh;

    const std::uint64_t interval = now - *previous;
    state.interval = average_interval(state.interval, interval);
    const double ratio = static_cast<double>(interval) / static_cast<double>(state.interval);

    MotionState::Stats& stats = state.stats;
    if (++stats.count % kMovesPerReport == 0) {
        MotionReport report{stats.too_fast_count, stats.too_slow_count, state.interval, std::nullopt};
        stats.count = 0;
        stats.too_fast_count = 0;
        stats.too_slow_count = 0;
        if (now >= stats.last_report && now - stats.last_report < kTooFastWindowNs) {
            report.too_fast_after = now - stats.last_report;
            step.too_fast = true;
        }
        stats.last_report = now;
        step.report = report;
    }

    const bool late = ratio > 1.05;
    const bool early = ratio < 0.85;
    if (late || early) {
        ++(late ? stats.too_slow_count : stats.too_fast_count);
        return Rhythm::Broken;
    }
    // In range, or NaN (an average and an interval of 0).
    return Rhythm::Kept;
}

}  // namespace

MotionStep step_motion(MotionState& state, std::span<const Move> moves, double speed) {
    MotionStep step;
    if (moves.empty()) return step;
    // Whole deltas summed in a double stay exact far beyond any run the inbox can hold.
    double sum_x = 0.0;
    double sum_y = 0.0;
    Rhythm rhythm = Rhythm::Afresh;
    for (const Move& move : moves) {
        sum_x += move.dx;
        sum_y += move.dy;
        rhythm = note_arrival(state, move.arrived, step);
    }
    const std::int32_t x = inputsim::saturate_to_i32(add_scaled(sum_x, speed, state.carry_x));
    const std::int32_t y = inputsim::saturate_to_i32(add_scaled(sum_y, speed, state.carry_y));
    // In 64 bits: a saturated step minus an opposite half step would overflow 32.
    step.post_dx = inputsim::saturate_to_i32(static_cast<double>(static_cast<std::int64_t>(x) - state.half_x));
    step.post_dy = inputsim::saturate_to_i32(static_cast<double>(static_cast<std::int64_t>(y) - state.half_y));
    state.half_x = 0;
    state.half_y = 0;
    if (moves.size() > 1 || rhythm == Rhythm::Broken) return step;
    state.half_x = x / 2;
    state.half_y = y / 2;
    hand_out_half_step(step, state.interval, state.half_x, state.half_y);
    return step;
}

MotionStep step_motion(MotionState& state, std::int32_t dx, std::int32_t dy, double speed, runtime::Nanos now) {
    const Move move{dx, dy, now};
    return step_motion(state, std::span(&move, 1), speed);
}

void handle_moves(MotionState& state, const BrowserSettings& settings, std::span<const Move> moves,
                  EventOutcome& outcome) {
    const MotionStep step = step_motion(state, moves, settings.mouseSpeed);
    inputsim::move_pointer_by(step.post_dx, step.post_dy);
    if (step.report) {
        log::line("Too fasts: {}, too slows: {}, avg: {}", step.report->too_fast_count, step.report->too_slow_count,
                  step.report->average_interval);
        if (step.report->too_fast_after) log::line("TOO FAST ({})", *step.report->too_fast_after);
    }
    outcome.too_fast = outcome.too_fast || step.too_fast;
    if (step.half_step_delay_ns) {
        outcome.delay_ns = *step.half_step_delay_ns;
        outcome.residual_dx = step.residual_dx;
        outcome.residual_dy = step.residual_dy;
    }
}

void drop_half_step(MotionState& state) {
    state.half_x = 0;
    state.half_y = 0;
}

void handle_mouse_idle(MotionState& state) {
    // A half step still outstanding was posted by the last move's follow-up (one that was
    // overtaken is dropped instead): the stroke has ended, so the look-ahead is taken back
    // and the pointer has travelled exactly the finger's distance, however slowly it moved.
    state.last_move.reset();
    const std::int32_t back_x = -std::exchange(state.half_x, 0);
    const std::int32_t back_y = -std::exchange(state.half_y, 0);
    if (back_x != 0 || back_y != 0) inputsim::move_pointer_by(back_x, back_y);
}

}  // namespace corvane::remote_input
