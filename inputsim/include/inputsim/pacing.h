// Paced posts (pointer moves, scroll events) are spaced at least one post interval
// apart, process-wide, so that the receiving event system never sees a burst.
#pragma once

#include <chrono>

namespace inputsim {

inline constexpr std::chrono::nanoseconds kDefaultPostInterval = std::chrono::milliseconds(4);

// Blocks until the post interval has passed since the previous paced post, then claims
// the slot. The lock is held across the sleep, which is what spaces posts from any thread.
void wait_for_post_slot();

// Tests and benchmarks that are not about pacing set this to zero.
void set_post_interval(std::chrono::nanoseconds interval);
std::chrono::nanoseconds post_interval();

}  // namespace inputsim
