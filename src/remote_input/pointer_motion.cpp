#include "main_process/pointer_motion.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <utility>
#include <optional>

#include "inputsim/simulate.h"
#include "log/log.h"
#include "main_process/clock.h"
#include "main_process/records.h"

namespace corvane::main_process {
namespace {

constexpr std::uint64_t kMaxInterval = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

template <class T>
struct Guarded {
    std::mutex lock;
    T value;
};

struct Pair {
    double x = 0.0;
    double y = 0.0;
};
struct HalfStep {
    std::int32_t x = 0;
    std::int32_t y = 0;
};
struct MoveStats {
    Nanos last_report = 0;
    std::int32_t count = 0;
    std::int32_t too_fast_count = 0;
    std::int32_t too_slow_count = 0;
};

Guarded<Pair>& MOVE_REMAINDER() {
    static Guarded<Pair> slot;
    return slot;
}
Guarded<HalfStep>& HALF_STEP() {
    static Guarded<HalfStep> slot;
    return slot;
}
Guarded<std::optional<Nanos>>& LAST_MOVE_TIME() {
    static Guarded<std::optional<Nanos>> slot;
    return slot;
}
Guarded<std::uint64_t>& MOVE_INTERVAL() {
    static Guarded<std::uint64_t> slot{{}, kInitialMoveInterval};
    return slot;
}
Guarded<MoveStats>& MOVE_STATS() {
    static Guarded<MoveStats> slot;
    return slot;
}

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

std::int32_t saturate_to_i32(double v) {
    if (std::isnan(v)) return 0;
    if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

std::uint64_t average_interval(std::uint64_t average, std::uint64_t interval) {
    const double next = static_cast<double>(average) * 0.975 + static_cast<double>(interval) * 0.025;
    if (std::isnan(next)) return 0;
    if (next > 9.223372036854775e18) return kMaxInterval;
    return static_cast<std::uint64_t>(next);
}

void hand_out_half_step(EventOutcome& outcome, std::uint64_t average, std::int32_t x, std::int32_t y) {
    outcome.delay_ns = average / 2;
    outcome.residual_dx = x;
    outcome.residual_dy = y;
}

}  // namespace

void handle_move(std::int32_t dx, std::int32_t dy, EventOutcome& outcome) {
    const double speed = browser_settings().mouseSpeed;

    double whole_x = 0;
    double whole_y = 0;
    {
        auto& remainder = MOVE_REMAINDER();
        std::lock_guard guard(remainder.lock);
        whole_x = add_scaled(dx, speed, remainder.value.x);
        whole_y = add_scaled(dy, speed, remainder.value.y);
    }
    const std::int32_t x = saturate_to_i32(whole_x);
    const std::int32_t y = saturate_to_i32(whole_y);
    const std::int32_t half_x = x / 2;
    const std::int32_t half_y = y / 2;

    HalfStep previous;
    {
        auto& half = HALF_STEP();
        std::lock_guard guard(half.lock);
        previous = std::exchange(half.value, HalfStep{half_x, half_y});
    }

    // Posted before any bookkeeping so that the pointer reacts first. Computed in 64 bits:
    // a saturated step minus an opposite half step would overflow 32.
    inputsim::move_pointer_by(
        saturate_to_i32(static_cast<double>(static_cast<std::int64_t>(x) - previous.x)),
        saturate_to_i32(static_cast<double>(static_cast<std::int64_t>(y) - previous.y)));

    const Nanos now = now_ns();
    std::optional<Nanos> prev;
    {
        auto& last = LAST_MOVE_TIME();
        std::lock_guard guard(last.lock);
        prev = std::exchange(last.value, now);
    }
    // No history, or a wall clock that stepped back: start afresh, as a first move.
    if (!prev || *prev > now) {
        hand_out_half_step(outcome, move_interval(), half_x, half_y);
        return;
    }

    const std::uint64_t interval = now - *prev;
    auto& average = MOVE_INTERVAL();
    std::lock_guard interval_guard(average.lock);
    average.value = average_interval(average.value, interval);
    const double ratio = static_cast<double>(interval) / static_cast<double>(average.value);

    auto& stats = MOVE_STATS();
    std::lock_guard stats_guard(stats.lock);
    if (++stats.value.count % kMovesPerReport == 0) {
        log::line("Too fasts: {}, too slows: {}, avg: {}", stats.value.too_fast_count, stats.value.too_slow_count,
                  average.value);
        stats.value.count = 0;
        stats.value.too_fast_count = 0;
        stats.value.too_slow_count = 0;
        const Nanos t = now_ns();
        if (t >= stats.value.last_report && t - stats.value.last_report < kTooFastWindowNs) {
            log::line("TOO FAST ({})", t - stats.value.last_report);
            outcome.too_fast = true;
        }
        stats.value.last_report = t;
    }

    const bool late = ratio > 1.05;
    const bool early = ratio < 0.85;
    if (late || early) {
        ++(late ? stats.value.too_slow_count : stats.value.too_fast_count);
        std::lock_guard half_guard(HALF_STEP().lock);
        HALF_STEP().value = HalfStep{};
        return;
    }
    // In range, or NaN (an average and an interval of 0).
    hand_out_half_step(outcome, average.value, half_x, half_y);
}

void handle_mouse_idle() {
    {
        std::lock_guard guard(LAST_MOVE_TIME().lock);
        LAST_MOVE_TIME().value.reset();
    }
    std::lock_guard guard(HALF_STEP().lock);
    HALF_STEP().value = HalfStep{};
}

void reset_pointer_motion() {
    handle_mouse_idle();
    {
        std::lock_guard guard(MOVE_REMAINDER().lock);
        MOVE_REMAINDER().value = Pair{};
    }
    {
        std::lock_guard guard(MOVE_INTERVAL().lock);
        MOVE_INTERVAL().value = kInitialMoveInterval;
    }
    std::lock_guard guard(MOVE_STATS().lock);
    MOVE_STATS().value = MoveStats{};
}

std::uint64_t move_interval() {
    std::lock_guard guard(MOVE_INTERVAL().lock);
    return MOVE_INTERVAL().value;
}

}  // namespace corvane::main_process

