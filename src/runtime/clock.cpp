#include "runtime/clock.h"

#include <chrono>
#include <optional>

#include "runtime/slot.h"

namespace corvane::runtime {
namespace {

Slot<std::function<Nanos()>>& CLOCK() {
    static Slot<std::function<Nanos()>> slot;
    return slot;
}

}  // namespace

Nanos now_ns() {
    // Called under the lock: copying the function would cost an allocation per message.
    const auto replaced = CLOCK().update([](auto& clock) { return clock ? std::optional(clock()) : std::nullopt; });
    if (replaced) return *replaced;
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<Nanos>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
}

void set_clock(std::function<Nanos()> clock) { CLOCK().set(std::move(clock)); }

}  // namespace corvane::runtime
