#include "property_io.h"

#include <X11/Xutil.h>

#include "tunables.h"

namespace corvane::clipboard::x11 {
namespace {

struct XFreeGuard {
    unsigned char* data = nullptr;
    ~XFreeGuard() {
        if (data != nullptr) XFree(data);
    }
};

}  // namespace

std::optional<PropertyValue> take_property(Display* display, Window window, Atom property, std::size_t max_bytes) {
    PropertyValue value;
    long offset = 0;  // in 32-bit units, as the protocol counts
    for (;;) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long bytes_after = 0;
        XFreeGuard data;
        if (XGetWindowProperty(display, window, property, offset, kPropertyReadChunk / 4, False, AnyPropertyType,
                               &type, &format, &items, &bytes_after, &data.data) != Success ||
            type == None) {
            return std::nullopt;
        }
        value.type = type;
        value.format = format;
        if (format == 32) {
            // Xlib hands 32-bit items over as longs.
            if (items > 0 && data.data != nullptr) value.first_item = reinterpret_cast<unsigned long*>(data.data)[0];
            break;
        }
        if (format != 8) break;  // not text; the caller refuses it by its format
        if (value.bytes.size() + items + bytes_after > max_bytes) {
            XDeleteProperty(display, window, property);
            return std::nullopt;
        }
        if (items > 0 && data.data != nullptr) value.bytes.append(reinterpret_cast<const char*>(data.data), items);
        if (bytes_after == 0) break;
        // We asked for a multiple of 4 bytes and more follow, so items is one too.
        offset += static_cast<long>(items / 4);
        if (items == 0) return std::nullopt;  // a server that makes no progress
    }
    XDeleteProperty(display, window, property);
    return value;
}

}  // namespace corvane::clipboard::x11
