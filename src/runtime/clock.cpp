#include "main_process/clock.h"

#include <chrono>
#include <mutex>

namespace corvane::main_process {
namespace {

struct ClockSlot {
    std::mutex lock;
    std::function<Nanos()> clock;
};

ClockSlot& slot() {
    static ClockSlot s;
    return s;
}

}  // namespace

Nanos now_ns() {
    {
        std::lock_guard guard(slot().lock);
        if (slot().clock) return slot().clock();
    }
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<Nanos>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
}

void set_clock(std::function<Nanos()> clock) {
    std::lock_guard guard(slot().lock);
    slot().clock = std::move(clock);
}

}  // namespace corvane::main_process
