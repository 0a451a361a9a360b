// Stands in for the Objective-C shims over NSEvent: pressedMouseButtons,
// doubleClickInterval and the system-defined events.
#include "quartz/standin_state.h"
#include "simulate/pressed_buttons.h"
#include "simulate/system_defined_event.h"

namespace inputsim::macos {

std::uint64_t pressed_mouse_buttons() {
    auto& s = quartz::standin_state();
    std::lock_guard guard(s.lock);
    return s.pressed_buttons;
}

double double_click_interval_seconds() {
    auto& s = quartz::standin_state();
    std::lock_guard guard(s.lock);
    return s.double_click_interval;
}

CGEventRef create_system_defined_event(const SystemDefinedEvent& event) {
    auto& s = quartz::standin_state();
    std::lock_guard guard(s.lock);
    if (s.event_creation_fails) return nullptr;
    quartz::RecordedEvent recorded;
    recorded.kind = quartz::EventKind::SystemDefined;
    recorded.type = quartz::kSystemDefinedEventType;
    recorded.modifier_flags = event.modifier_flags;
    recorded.subtype = event.subtype;
    recorded.data1 = event.data1;
    recorded.data2 = event.data2;
    return quartz::add_event(s, recorded);
}

}  // namespace inputsim::macos
