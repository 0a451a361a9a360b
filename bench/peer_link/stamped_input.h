// An input backend for the latency harness: posts nothing, and keeps the wall-clock time
// of every pointer move that carries a horizontal step, the immediate part of an
// "m,1,0" message (its follow-up half step is zero).
#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

namespace corvane::bench {

using WallTime = std::chrono::system_clock::time_point;

// Puts the stamping backend in use (inputsim::use_backend).
void use_stamping_backend();
// Makes the stamping backend hold posts at least `interval` apart, as the product's pacing
// did before it posted every move at once (0: posts go at once, as the product's do).
void hold_posts_apart(std::chrono::nanoseconds interval);
// Keeps room for `capacity` stamps up front so that stamping never allocates; stamps
// beyond it are counted but not kept.
void start_stamping(std::size_t capacity);
std::vector<WallTime> take_stamps();
// Arrivals of move messages on our runtime, kept the same way (see stamping_connection.h).
void stamp_arrival();
std::vector<WallTime> take_arrivals();
std::size_t moves_seen();

}  // namespace corvane::bench
