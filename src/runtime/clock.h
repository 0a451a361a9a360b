// The wall clock as nanoseconds since the Unix epoch, replaceable for tests.
#pragma once

#include <cstdint>
#include <functional>

namespace corvane::runtime {

// 64 bits of nanoseconds reach the year 2554.
using Nanos = std::uint64_t;

Nanos now_ns();

// An empty function restores the system clock.
void set_clock(std::function<Nanos()> clock);

}  // namespace corvane::runtime
