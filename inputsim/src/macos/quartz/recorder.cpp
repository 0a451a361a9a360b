#include "quartz/quartz_recorder.h"

#include "quartz/standin_state.h"

namespace inputsim::quartz {

std::vector<RecordedEvent> created_events() {
    auto& s = standin_state();
    std::lock_guard guard(s.lock);
    return s.created;
}

std::vector<PostedEvent> posted_events() {
    auto& s = standin_state();
    std::lock_guard guard(s.lock);
    return s.posted;
}

ObjectCounts object_counts() {
    auto& s = standin_state();
    std::lock_guard guard(s.lock);
    return s.counts;
}

std::vector<CGEventSourceStateID> source_states() {
    auto& s = standin_state();
    std::lock_guard guard(s.lock);
    return s.source_states;
}

void set_pointer_location(std::optional<CGPoint> location) {
    auto& s = standin_state();
    std::lock_guard guard(s.lock);
    s.pointer_location = location;
}

void set_pressed_mouse_buttons(std::uint64_t mask) {
    auto& s = standin_state();
    std::lock_guard guard(s.lock);
    s.pressed_buttons = mask;
}

void set_double_click_interval(double seconds) {
    auto& s = standin_state();
    std::lock_guard guard(s.lock);
    s.double_click_interval = seconds;
}

void set_source_creation_fails(bool fails) {
    auto& s = standin_state();
    std::lock_guard guard(s.lock);
    s.source_creation_fails = fails;
}

void set_event_creation_fails(bool fails) {
    auto& s = standin_state();
    std::lock_guard guard(s.lock);
    s.event_creation_fails = fails;
}

// Handles that code still holds become stale here: releasing one afterwards counts as a misuse in
// the fresh counts. Call it once the previous test's objects are gone.
void reset() {
    auto& s = standin_state();
    std::lock_guard guard(s.lock);
    s.live.clear();
    s.created.clear();
    s.posted.clear();
    s.source_states.clear();
    s.counts = {};
    // These defaults repeat the initialisers in StandInState; change both together, or the first
    // test starts from a different state than the later ones.
    s.pointer_location = CGPoint{0, 0};
    s.pressed_buttons = 0;
    s.double_click_interval = 0.5;
    s.source_creation_fails = false;
    s.event_creation_fails = false;
}

}  // namespace inputsim::quartz
