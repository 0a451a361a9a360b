// Sending on a Wayland connection without ever blocking the posting thread.
#pragma once

struct wl_display;

namespace inputsim::wayland {

// Flushes what was queued and reads (without waiting) whatever the compositor sent, so that
// its messages never pile up in the socket. False once the connection has failed.
bool flush_and_drain(wl_display* display);

}  // namespace inputsim::wayland
