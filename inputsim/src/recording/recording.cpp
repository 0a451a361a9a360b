/*
 * Stands in for a platform's posting functions: calls append to one process-wide record, which
 * take() hands out and empties. post_event first asks a replaceable filter, by default
 * quartz_can_post, and reports a refusal to its caller. The shared state also holds a simulated
 * pointer location that relative moves shift. Its fields are touched only under its mutex.
 */
#include "inputsim/recording.h"

#include <limits>
#include <mutex>
#include <utility>

#include "inputsim/pacing.h"

namespace inputsim::recording {
namespace {

struct State {
    std::mutex lock;
    std::vector<Recorded> record;
    std::optional<Point> location = Point{0, 0};
    std::function<bool(const SyntheticEvent&)> accepts = quartz_can_post;
    bool keeping = true;

    // The caller must hold lock. With keeping off the value is dropped, but callers behave the
    // same otherwise: a move still shifts location.
    template <class T>
    void keep(T&& what) {
        if (keeping) record.emplace_back(std::forward<T>(what));
    }
};

State& state() {
    static State s;
    return s;
}

bool fits_i32(std::int64_t v) {
    return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

std::vector<Recorded> take() {
    std::lock_guard guard(state().lock);
    return std::exchange(state().record, {});
}

void set_pointer_location(std::optional<Point> location) {
    std::lock_guard guard(state().lock);
    state().location = location;
}

void set_post_filter(std::function<bool(const SyntheticEvent&)> accepts) {
    std::lock_guard guard(state().lock);
    state().accepts = std::move(accepts);
}

bool quartz_can_post(const SyntheticEvent& event) {
    if (const auto* e = std::get_if<KeyPress>(&event)) return key_code(e->key).has_value();
    if (const auto* e = std::get_if<KeyRelease>(&event)) return key_code(e->key).has_value();
    const auto left_or_right = [](const PointerButton& b) {
        return std::holds_alternative<Button>(b) && std::get<Button>(b) != Button::Middle;
    };
    if (const auto* e = std::get_if<ButtonPress>(&event)) return left_or_right(e->button);
    if (const auto* e = std::get_if<ButtonRelease>(&event)) return left_or_right(e->button);
    // Both deltas must fit 32 bits: -2147483648 passes, 2147483648 is refused.
    if (const auto* e = std::get_if<Wheel>(&event)) return fits_i32(e->delta_x) && fits_i32(e->delta_y);
    return true;
}

void set_keeping(bool keep) {
    std::lock_guard guard(state().lock);
    state().keeping = keep;
}

void reset() {
    std::lock_guard guard(state().lock);
    state().record.clear();
    state().location = Point{0, 0};
    state().accepts = quartz_can_post;
    state().keeping = true;
}

}  // namespace inputsim::recording

namespace inputsim {

bool post_event(const SyntheticEvent& event) {
    auto& s = recording::state();
    std::lock_guard guard(s.lock);
    // The filter runs with the lock held, so one that calls take(), pointer_location() or another
    // locking function here would deadlock.
    if (!s.accepts(event)) return false;
    s.keep(event);
    return true;
}

void move_pointer_by(std::int32_t dx, std::int32_t dy) {
    // Comes before the lock, so time spent waiting here does not hold up threads that need the
    // state.
    wait_for_post_slot();
    auto& s = recording::state();
    std::lock_guard guard(s.lock);
    s.keep(recording::PointerMove{dx, dy});
    // An unset location stays unset. Otherwise a move by (5, -3) from (0, 0) leaves (5, -3), with
    // no screen edge to stop it.
    if (s.location) s.location = Point{s.location->x + dx, s.location->y + dy};
}

void post_scroll(std::int32_t h, std::int32_t v, ScrollUnit unit) {
    // One record per call; the pacing of the two halves is the platforms' business.
    wait_for_post_slot();
    auto& s = recording::state();
    std::lock_guard guard(s.lock);
    s.keep(recording::ScrollPost{h, v, unit});
}

std::optional<Point> pointer_location() {
    std::lock_guard guard(recording::state().lock);
    return recording::state().location;
}

}  // namespace inputsim
