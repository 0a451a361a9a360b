// Quartz events carry the click count ("click state") that applications read to tell a
// double-click from two clicks; a synthetic event has none unless we count. A press
// continues the count of the previous one when it is the same button, within the
// system's double-click interval and close to it; its release carries the same count.
#pragma once

#include <chrono>
#include <cstdint>

#include "simulate/quartz_api.h"
#include "tunables.h"

namespace inputsim::macos {

inline constexpr double kDoubleClickDistance = tunables::kDoubleClickDistance;

class ClickCounter {
public:
    using Clock = std::chrono::steady_clock;

    // The count for a press at `at`, `now`, with the system's interval in seconds.
    std::int64_t press(std::uint32_t button, CGPoint at, Clock::time_point now, double interval_seconds);
    // The count a release of `button` carries: its press's, or 1.
    std::int64_t release(std::uint32_t button) const;

private:
    bool pressed_before_ = false;
    std::uint32_t button_ = 0;
    CGPoint at_{0, 0};
    Clock::time_point when_{};
    std::int64_t count_ = 0;
};

}  // namespace inputsim::macos
