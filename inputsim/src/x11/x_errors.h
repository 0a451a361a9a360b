// Keeps a failed request on our own connection from ending the process.
#pragma once

#include <X11/Xlib.h>

namespace inputsim::x11 {

// Xlib's default error handler calls exit() on any protocol error (a keycode the server
// rejects, for instance). The handler is process-wide and other toolkits replace it, so
// instead we drop protocol errors per connection, before the global handler is asked.
void ignore_protocol_errors(Display* display);

}  // namespace inputsim::x11
