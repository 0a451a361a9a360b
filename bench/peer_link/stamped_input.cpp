#include "stamped_input.h"

#include <mutex>
#include <thread>
#include <utility>

#include "inputsim/backend.h"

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

// The pacing the product had before: posts at least `interval` apart, a later one sleeping
// for the rest under the lock, the first one too (the slot started when it was made).
struct HeldSlot {
    std::mutex lock;
    std::chrono::nanoseconds interval{0};
    std::chrono::system_clock::time_point last = std::chrono::system_clock::now();

    void wait() {
        std::lock_guard guard(lock);
        if (interval.count() == 0) return;
        const auto elapsed = std::chrono::system_clock::now() - last;
        if (elapsed < interval) std::this_thread::sleep_for(std::min(interval - elapsed, interval));
        last = std::chrono::system_clock::now();
    }
};

HeldSlot& held_slot() {
    static HeldSlot slot;
    return slot;
}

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

namespace {

// Posts nothing; stamps the time the platform would post each move.
class StampingBackend final : public inputsim::Backend {
public:
    bool post(const inputsim::SyntheticEvent&) override { return true; }

    void move_by(std::int32_t dx, std::int32_t dy) override {
        held_slot().wait();
        // Taken before the lock: the time the platform would post the event.
        const auto now = std::chrono::system_clock::now();
        auto& s = state();
        std::lock_guard guard(s.lock);
        s.location = inputsim::Point{s.location.x + dx, s.location.y + dy};
        // A run of k "m,1,0" messages that waited together is one move by k: each of them
        // was posted now.
        for (std::int32_t i = 0; i < dx; ++i) {
            ++s.moves;
            if (s.stamps.size() < s.capacity) s.stamps.push_back(now);
        }
    }

    void scroll(inputsim::ScrollAxis, std::int64_t, inputsim::ScrollUnit) override { held_slot().wait(); }

    std::optional<inputsim::Point> pointer_location() override {
        std::lock_guard guard(state().lock);
        return state().location;
    }
};

}  // namespace

void hold_posts_apart(std::chrono::nanoseconds interval) {
    auto& slot = held_slot();
    std::lock_guard guard(slot.lock);
    slot.interval = interval;
    slot.last = std::chrono::system_clock::now();
}

void use_stamping_backend() { inputsim::use_backend(std::make_shared<StampingBackend>()); }

}  // namespace corvane::bench
