#include "x_errors.h"

#include <X11/Xlibint.h>

namespace corvane::clipboard::x11 {
namespace {

// Returning False tells Xlib the error was consumed; a request that waits for a reply
// still sees its failure.
Bool drop_error(Display*, XErrorEvent*, xError*) { return False; }

}  // namespace

void ignore_protocol_errors(Display* display) {
    // Core errors are 1..17, extensions take codes up to 255.
    for (int code = 1; code < 256; ++code) XESetWireToError(display, code, drop_error);
}

}  // namespace corvane::clipboard::x11
