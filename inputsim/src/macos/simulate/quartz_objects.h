// Ownership of Quartz objects and the steps every post shares. Each source and event
// is released exactly once, whichever way a posting function leaves.
#pragma once

#include <memory>
#include <optional>
#include <type_traits>

#include "inputsim/backend.h"
#include "simulate/quartz_api.h"

namespace inputsim::macos {

struct CfRelease {
    void operator()(CFTypeRef object) const noexcept { CFRelease(object); }
};

using EventSource = std::unique_ptr<std::remove_pointer_t<CGEventSourceRef>, CfRelease>;
using Event = std::unique_ptr<std::remove_pointer_t<CGEventRef>, CfRelease>;

// Events are stamped as coming from the hardware state, as local devices' are.
EventSource create_hid_source();

// The pointer location seen by an empty event from source (which may be null).
std::optional<Point> location_from(CGEventSourceRef source);

// Posts at the HID tap, where local devices' events enter, and releases the event.
void post_at_hid_tap(Event event);

}  // namespace inputsim::macos
