#include "inputsim/pacing.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace inputsim {
namespace {

using Clock = std::chrono::system_clock;

struct LastPostTime {
    std::mutex lock;
    Clock::time_point value = Clock::now();  // so the very first paced post waits too
};

LastPostTime& LAST_POST_TIME() {
    static LastPostTime slot;
    return slot;
}

std::atomic<std::int64_t>& interval_ns() {
    static std::atomic<std::int64_t> ns{kDefaultPostInterval.count()};
    return ns;
}

}  // namespace

void wait_for_post_slot() {
    auto& slot = LAST_POST_TIME();
    std::lock_guard guard(slot.lock);
    const auto interval = std::chrono::nanoseconds(interval_ns().load(std::memory_order_relaxed));
    const auto elapsed = Clock::now() - slot.value;
    // A wall clock that stepped back gives a negative elapsed time: wait the full interval
    // at most, never longer.
    if (elapsed < interval) std::this_thread::sleep_for(std::min(interval - elapsed, interval));
    slot.value = Clock::now();
}

void set_post_interval(std::chrono::nanoseconds interval) {
    interval_ns().store(interval.count(), std::memory_order_relaxed);
}

std::chrono::nanoseconds post_interval() {
    return std::chrono::nanoseconds(interval_ns().load(std::memory_order_relaxed));
}

}  // namespace inputsim
