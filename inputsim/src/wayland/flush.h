// Sending on a Wayland connection without ever blocking the posting thread.
#pragma once

struct wl_display;

namespace inputsim::wayland {

// Flushes what was queued and reads (without waiting) whatever the compositor sent, so that
// its messages never pile up in the socket. False once the connection has failed.
bool flush_and_drain(wl_display* display);

// Waits, at most timeout_ms, until the compositor has handled everything sent so far.
// Needed before disconnecting: a compositor drops the unread requests of a client that hung up.
void settle(wl_display* display, int timeout_ms);

}  // namespace inputsim::wayland
