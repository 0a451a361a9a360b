// Shared state of the Quartz stand-in: the live objects and everything recorded.
// Internal to the stand-in; tests go through quartz_recorder.h.
#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>
#include <variant>

#include "quartz/quartz_recorder.h"

struct QuartzStandInEventSource {
    CGEventSourceStateID state;
};

struct QuartzStandInEvent {
    inputsim::quartz::RecordedEvent recorded;
};

namespace inputsim::quartz {

using LiveObject =
    std::variant<std::unique_ptr<QuartzStandInEventSource>, std::unique_ptr<QuartzStandInEvent>>;

struct StandInState {
    std::mutex lock;

    // Objects are looked up here before every use, so a stale handle is counted as a
    // misuse instead of being dereferenced.
    std::unordered_map<const void*, LiveObject> live;

    std::vector<RecordedEvent> created;
    std::vector<PostedEvent> posted;
    std::vector<CGEventSourceStateID> source_states;
    ObjectCounts counts;

    std::optional<CGPoint> pointer_location = CGPoint{0, 0};
    std::uint64_t pressed_buttons = 0;
    double double_click_interval = 0.5;
    bool source_creation_fails = false;
    bool event_creation_fails = false;
};

StandInState& standin_state();

// Makes recorded a live event of the stand-in and counts it; s.lock is held.
CGEventRef add_event(StandInState& s, const RecordedEvent& recorded);

}  // namespace inputsim::quartz
