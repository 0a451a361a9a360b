#include "flush.h"

#include <poll.h>
#include <wayland-client.h>

#include <cerrno>
#include <chrono>

#include "tunables.h"

namespace inputsim::wayland {

bool flush_and_drain(wl_display* display) {
    while (wl_display_prepare_read(display) != 0) {
        if (wl_display_dispatch_pending(display) < 0) return false;
    }
    // A full socket means the compositor is behind: wait for it, as XFlush would. Queuing
    // more instead would overflow the library's buffer, which ends the connection.
    while (wl_display_flush(display) < 0) {
        pollfd writable{wl_display_get_fd(display), POLLOUT, 0};
        if (errno != EAGAIN || poll(&writable, 1, tunables::kWaylandBehindTimeoutMs) <= 0) {
            wl_display_cancel_read(display);
            return false;
        }
    }
    pollfd readable{wl_display_get_fd(display), POLLIN, 0};
    if (poll(&readable, 1, 0) > 0) {
        if (wl_display_read_events(display) < 0) return false;
    } else {
        wl_display_cancel_read(display);
    }
    return wl_display_dispatch_pending(display) >= 0 && wl_display_get_error(display) == 0;
}

namespace {

void on_done(void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; }
constexpr wl_callback_listener kDoneListener = {on_done};

}  // namespace

void settle(wl_display* display, int timeout_ms) {
    bool done = false;
    wl_callback* callback = wl_display_sync(display);
    wl_callback_add_listener(callback, &kDoneListener, &done);
    // Fixed once, so a chatty compositor cannot extend the wait: with 250 ms allowed and 100 gone,
    // poll gets 150.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done && wl_display_get_error(display) == 0) {
        while (wl_display_prepare_read(display) != 0) wl_display_dispatch_pending(display);
        wl_display_flush(display);
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd readable{wl_display_get_fd(display), POLLIN, 0};
        if (left <= 0 || poll(&readable, 1, static_cast<int>(left)) <= 0) {
            wl_display_cancel_read(display);
            break;
        }
        if (wl_display_read_events(display) < 0) break;
        wl_display_dispatch_pending(display);
    }
    // After a timeout the callback is still pending; destroying it keeps a late answer from
    // writing to done, which dies with this call.
    wl_callback_destroy(callback);
}

}  // namespace inputsim::wayland
