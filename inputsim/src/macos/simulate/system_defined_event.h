// NSEvent's system-defined events, the kind macOS keyboards send for their media and
// brightness keys. AppKit builds them (an Objective-C call); this plain function is the
// only door to it, so the posting code stays C++.
#pragma once

#include <cstdint>

#include "simulate/quartz_api.h"

namespace inputsim::macos {

struct SystemDefinedEvent {
    std::uint64_t modifier_flags = 0;
    std::int16_t subtype = 0;
    std::int64_t data1 = 0;
    std::int64_t data2 = 0;
};

// The Quartz event of a system-defined NSEvent with these fields, owned by the caller
// (released with CFRelease); null when AppKit made none.
CGEventRef create_system_defined_event(const SystemDefinedEvent& event);

}  // namespace inputsim::macos
