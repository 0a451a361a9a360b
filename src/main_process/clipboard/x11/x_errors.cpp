#include "x_errors.h"

#include <algorithm>
#include <mutex>
#include <vector>

// After the standard headers: it defines min and max as macros.
#include <X11/Xlibint.h>

namespace corvane::clipboard::x11 {
namespace {

// Returning False tells Xlib the error was consumed; a request that waits for a reply
// still sees its failure.
Bool drop_error(Display*, XErrorEvent*, xError*) { return False; }

struct Survivors {
    std::mutex lock;
    std::vector<Display*> displays;
    XIOErrorHandler previous = nullptr;
};

// Never destroyed: connections are still forgotten by other static objects' destructors
// while the process exits.
Survivors& SURVIVORS() {
    static Survivors* const slot = new Survivors;
    return *slot;
}

// Returning lets Xlib go on to the display's exit handler (on_lost) instead of exiting.
int on_io_error(Display* display) {
    XIOErrorHandler previous = nullptr;
    {
        auto& s = SURVIVORS();
        std::lock_guard guard(s.lock);
        if (std::find(s.displays.begin(), s.displays.end(), display) != s.displays.end()) return 0;
        previous = s.previous;
    }
    return previous != nullptr ? previous(display) : 0;
}

}  // namespace

void ignore_protocol_errors(Display* display) {
    // Core errors are 1..17, extensions take codes up to 255.
    for (int code = 1; code < 256; ++code) XESetWireToError(display, code, drop_error);
}

void survive_connection_loss(Display* display, void (*on_lost)(Display*, void*), void* data) {
    auto& s = SURVIVORS();
    {
        std::lock_guard guard(s.lock);
        s.displays.push_back(display);
    }
    static std::once_flag install_once;
    std::call_once(install_once, [&s] {
        XIOErrorHandler previous = XSetIOErrorHandler(on_io_error);
        std::lock_guard guard(s.lock);
        s.previous = previous;
    });
    XSetIOErrorExitHandler(display, on_lost, data);
}

void forget_display(Display* display) {
    auto& s = SURVIVORS();
    std::lock_guard guard(s.lock);
    s.displays.erase(std::remove(s.displays.begin(), s.displays.end(), display), s.displays.end());
}

}  // namespace corvane::clipboard::x11
