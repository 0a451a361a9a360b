// Keeps failures on our own connection from ending the process.
#pragma once

#include <X11/Xlib.h>

namespace inputsim::x11 {

// Shared by every connection of ours to the X server (input posting, the clipboard thread).
// Xlib's default error handler calls exit() on any protocol error (a keycode the server
// rejects, a requestor window that vanished). The handler is process-wide and other toolkits replace it, so
// instead we drop protocol errors per connection, before the global handler is asked.
void ignore_protocol_errors(Display* display);

// Xlib's default reaction to a lost server is exit(). For a display registered here,
// on_lost runs instead and the calls in progress return; the connection is then dead and
// must be forgotten with forget_display and not used again. Other displays keep the handler
// that was installed before ours. A toolkit that installs its own handler later (GTK
// does, and exits) decides for everyone: its window is gone with the server anyway.
void survive_connection_loss(Display* display, void (*on_lost)(Display*, void*), void* data);
void forget_display(Display* display);

}  // namespace inputsim::x11
