/*
 * Tests for a usable display by opening a connection and closing it again.
 */
#include "app/x_display.h"

#include <X11/Xlib.h>

namespace corvane::app {

bool x_display_available() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XCloseDisplay(display);
    return true;
}

}  // namespace corvane::app
