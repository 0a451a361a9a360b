// Reading window properties written by other clients: sizes come from the server and
// are checked against our limits, data is never taken to be NUL-terminated.
#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <optional>
#include <string>

namespace corvane::clipboard::x11 {

struct PropertyValue {
    Atom type = None;
    int format = 0;          // 8, 16 or 32
    std::string bytes;       // the 8-bit data; empty for other formats
    unsigned long first_item = 0;  // the first item of 32-bit data (an INCR size)
};

// Reads the whole property and deletes it. None when it is missing, cannot be read, or
// holds more than max_bytes.
std::optional<PropertyValue> take_property(Display* display, Window window, Atom property, std::size_t max_bytes);

}  // namespace corvane::clipboard::x11
