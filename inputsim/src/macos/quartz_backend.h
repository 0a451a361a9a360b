// macOS input through Quartz: events created from a HID-state source and posted at the HID
// tap, where local devices' events enter. Off macOS it runs against our stand-in of the
// Quartz calls (quartz/), which records instead of posting.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "inputsim/backend.h"

namespace inputsim::macos {

// Where the backend says, once, what it cannot do on macOS (a key the platform lacks).
using LogLine = std::function<void(const std::string&)>;

std::shared_ptr<Backend> make_quartz_backend(LogLine log_line = {});

}  // namespace inputsim::macos
