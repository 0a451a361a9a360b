#include "motion_recorder.h"

#include <X11/Xlib.h>
#include <poll.h>
#include <time.h>

#include <utility>

namespace corvane::bench {

std::unique_ptr<MotionRecorder> MotionRecorder::open() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return nullptr;
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = PointerMotionMask | ButtonPressMask;
    const Window window = XCreateWindow(display, RootWindow(display, screen), 0, 0,
                                        static_cast<unsigned>(DisplayWidth(display, screen)),
                                        static_cast<unsigned>(DisplayHeight(display, screen)), 0, CopyFromParent,
                                        InputOnly, CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    XMapRaised(display, window);
    XSync(display, False);
    return std::unique_ptr<MotionRecorder>(new MotionRecorder(display, window));
}

MotionRecorder::MotionRecorder(_XDisplay* display, unsigned long window) : display_(display), window_(window) {
    reader_ = std::thread([this] { run(); });
}

MotionRecorder::~MotionRecorder() {
    // The reader sees the flag within one 20 ms poll timeout when idle; it must be joined before
    // the connection it uses is closed.
    stop_ = true;
    reader_.join();
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
}

void MotionRecorder::warp(int x, int y) {
    // A connection of its own: the reader thread owns display_.
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, x, y);
    XSync(display, False);
    XCloseDisplay(display);
}

std::vector<MotionStamp> MotionRecorder::take() {
    std::lock_guard guard(lock_);
    return std::exchange(seen_, {});
}

std::vector<MotionStamp> MotionRecorder::take_presses() {
    std::lock_guard guard(lock_);
    return std::exchange(presses_, {});
}

void MotionRecorder::run() {
    pollfd descriptor{ConnectionNumber(display_), POLLIN, 0};
    while (!stop_) {
        if (XPending(display_) == 0) {
            poll(&descriptor, 1, 20);
            continue;
        }
        XEvent event;
        XNextEvent(display_, &event);
        const auto now = std::chrono::system_clock::now();
        if (event.type != MotionNotify && event.type != ButtonPress) continue;
        const bool press = event.type == ButtonPress;
        const unsigned long server_ms = press ? event.xbutton.time : event.xmotion.time;
        // The server stamps events in milliseconds of CLOCK_MONOTONIC: map that onto the wall
        // clock through a reading of both, so that a reader that falls behind does not count.
        timespec monotonic{};
        clock_gettime(CLOCK_MONOTONIC, &monotonic);
        const auto monotonic_ms = static_cast<long long>(monotonic.tv_sec) * 1000 + monotonic.tv_nsec / 1000000;
        const auto behind = std::chrono::milliseconds(monotonic_ms - static_cast<long long>(server_ms));
        std::lock_guard guard(lock_);
        if (press)
            presses_.push_back({now, now - behind, event.xbutton.x_root, event.xbutton.y_root});
        else
            seen_.push_back({now, now - behind, event.xmotion.x_root, event.xmotion.y_root});
    }
}

}  // namespace corvane::bench
