/*
 * Stands in for the inputsim platform: pointer moves only shift a stored position and leave a time
 * stamp, and the harness collects the stamps afterwards. Both sides meet in one State behind one
 * mutex. start_stamping has to run before the traffic, because the capacity is zero until then and
 * no stamp would be kept. Taking a list leaves it empty and without its reserved room, so another
 * run needs another start.
 */
#include "stamped_input.h"

#include <mutex>
#include <utility>

#include "inputsim/pacing.h"
#include "inputsim/platform.h"
#include "inputsim/simulate.h"

namespace corvane::bench {
namespace {

struct State {
    std::mutex lock;
    std::vector<WallTime> stamps;
    std::vector<WallTime> arrivals;
    std::size_t capacity = 0;
    std::size_t moves = 0;
    inputsim::Point location{0, 0};
};

State& state() {
    static State s;
    return s;
}

}  // namespace

void start_stamping(std::size_t capacity) {
    std::lock_guard guard(state().lock);
    state().stamps.clear();
    state().stamps.reserve(capacity);
    state().arrivals.clear();
    state().arrivals.reserve(capacity);
    state().capacity = capacity;
    state().moves = 0;
}

std::vector<WallTime> take_stamps() {
    std::lock_guard guard(state().lock);
    return std::exchange(state().stamps, {});
}

void stamp_arrival() {
    // Read before the lock, so that waiting for the mutex does not shift the stamp.
    const auto now = std::chrono::system_clock::now();
    std::lock_guard guard(state().lock);
    if (state().arrivals.size() < state().capacity) state().arrivals.push_back(now);
}

std::vector<WallTime> take_arrivals() {
    std::lock_guard guard(state().lock);
    return std::exchange(state().arrivals, {});
}

std::size_t moves_seen() {
    std::lock_guard guard(state().lock);
    return state().moves;
}

}  // namespace corvane::bench

namespace inputsim {

bool post_event(const SyntheticEvent&) { return true; }

void move_pointer_by(std::int32_t dx, std::int32_t dy) {
    // Comes before the clock is read, so the time spent waiting for a slot is part of the stamp.
    wait_for_post_slot();
    // Taken before the lock: the time the platform would post the event.
    const auto now = std::chrono::system_clock::now();
    auto& s = corvane::bench::state();
    std::lock_guard guard(s.lock);
    s.location = Point{s.location.x + dx, s.location.y + dy};
    // A move without a horizontal step still shifts the position but is neither counted nor
    // stamped.
    if (dx == 0) return;
    ++s.moves;
    if (s.stamps.size() < s.capacity) s.stamps.push_back(now);
}

void post_scroll(std::int32_t, std::int32_t, ScrollUnit) { wait_for_post_slot(); }

std::optional<Point> pointer_location() {
    std::lock_guard guard(corvane::bench::state().lock);
    return corvane::bench::state().location;
}

}  // namespace inputsim
