// macOS input through Quartz: events created from a HID-state source and posted at the HID
// tap, where local devices' events enter. Off macOS it runs against our stand-in of the
// Quartz calls (quartz/), which records instead of posting.
#pragma once

#include <memory>

#include "inputsim/backend.h"

namespace inputsim::macos {

std::shared_ptr<Backend> make_quartz_backend();

}  // namespace inputsim::macos
