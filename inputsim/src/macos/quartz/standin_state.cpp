#include "quartz/standin_state.h"

namespace inputsim::quartz {

StandInState& standin_state() {
    static StandInState state;
    return state;
}

CGEventRef add_event(StandInState& s, const RecordedEvent& recorded) {
    auto event = std::make_unique<QuartzStandInEvent>(QuartzStandInEvent{recorded});
    CGEventRef ref = event.get();
    s.live.emplace(ref, std::move(event));
    s.created.push_back(recorded);
    ++s.counts.events_created;
    return ref;
}

}  // namespace inputsim::quartz
