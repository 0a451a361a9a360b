// Keeps a failed request on our own connection from ending the process.
#pragma once

#include <X11/Xlib.h>

namespace corvane::clipboard::x11 {

// Xlib's default error handler calls exit() on any protocol error, and a requestor
// window that vanishes before we write its property is an ordinary race here. The
// handler is process-wide and toolkits replace it, so instead we drop protocol errors
// per connection, before the global handler is asked.
void ignore_protocol_errors(Display* display);

}  // namespace corvane::clipboard::x11
