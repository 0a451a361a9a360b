#include "connection.h"

#include <X11/extensions/XTest.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "tunables.h"
#include "x_errors.h"

namespace inputsim::x11 {
namespace {

using Clock = std::chrono::steady_clock;

// A missing server is looked for again at most this often: each attempt costs a
// connect() and posts come every few milliseconds.
constexpr auto kRetryInterval = tunables::kReconnectInterval;

struct Connection {
    std::mutex lock;
    Display* display = nullptr;
    // Connections whose server went away. Xlib leaves such a display locked for the
    // thread that met the loss, so closing it from any other thread would wait forever;
    // they are kept (one small allocation per lost server) and never touched again.
    std::vector<Display*> abandoned;
    std::atomic<bool> lost{false};
    Clock::time_point next_attempt{};
};

Connection& CONNECTION() {
    // Never destroyed: a backend that ends during the process's exit (the one in use is
    // a static too) still gives its spare keycodes back through it.
    static Connection& slot = *new Connection;
    return slot;
}

// A lost server only means that input goes nowhere for now: mark the connection and
// open a new one later.
void on_connection_lost(Display*, void* data) { static_cast<Connection*>(data)->lost = true; }

Display* open_display(Connection& c) {
    // Several threads of this process talk X (the clipboard thread, a toolkit); Xlib
    // must be told before its first connection.
    static std::once_flag threads_once;
    std::call_once(threads_once, [] { XInitThreads(); });

    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return nullptr;
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
        XCloseDisplay(display);
        return nullptr;
    }
    survive_connection_loss(display, on_connection_lost, &c);
    ignore_protocol_errors(display);
    return display;
}

Display* current_display(Connection& c) {
    if (c.display != nullptr && c.lost) {
        forget_display(c.display);
        c.abandoned.push_back(c.display);
        c.display = nullptr;
        c.lost = false;
        c.next_attempt = Clock::now() + kRetryInterval;
    }
    if (c.display == nullptr && Clock::now() >= c.next_attempt) {
        c.display = open_display(c);
        if (c.display == nullptr) c.next_attempt = Clock::now() + kRetryInterval;
    }
    return c.display;
}

}  // namespace

LockedDisplay::LockedDisplay() : guard_(CONNECTION().lock), display_(current_display(CONNECTION())) {}

}  // namespace inputsim::x11
