/*
 * Drives and inspects other programs' windows through a single Xlib connection, held from open()
 * until the destructor. A caller first gets a window id from find_viewable and hands it to the
 * other methods, which ask the server anew on each call and cache nothing. Window pictures and the
 * icon both end in read_drawable, which turns server pixels into a Picture. Clicks and close
 * requests end in XSync, so the server has handled them on return, though the application may not
 * have reacted yet.
 */
#include "x_window_client.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstring>

namespace corvane::test {

// The error handler is process-wide in Xlib, so it also covers other connections in this process.
// Failures then show only as zero or null results, which the methods below check.
std::unique_ptr<XWindowClient> XWindowClient::open() {
    // Windows of other clients may go away between two requests about them (a closing
    // application); such a request then simply finds nothing instead of ending the process.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    // Null takes the display name from DISPLAY, which must be set by now.
    Display* display = XOpenDisplay(nullptr);
    if (!display) return nullptr;
    return std::unique_ptr<XWindowClient>(new XWindowClient(display));
}

XWindowClient::~XWindowClient() { XCloseDisplay(display_); }

// Looks only at direct children of the root, where top-level windows sit when no window manager
// reparents them. The title must match exactly, and the first match ends the search.
std::optional<unsigned long> XWindowClient::find_viewable(const std::string& title) {
    Window root_return, parent;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children, &count)) return std::nullopt;
    std::optional<unsigned long> found;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display_, children[i], &attributes) || attributes.map_state != IsViewable) continue;
        char* name = nullptr;
        if (XFetchName(display_, children[i], &name) && name) {
            if (title == name) found = children[i];
            XFree(name);
        }
    }
    if (children) XFree(children);
    return found;
}

XWindowClient::Geometry XWindowClient::geometry(unsigned long window) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, window, &attributes)) return {0, 0, 0, 0};
    // The attributes' own x and y are relative to the parent, so the window's origin is translated
    // to root coordinates instead.
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
}

std::optional<std::string> XWindowClient::string_property(unsigned long window, const std::string& name) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    const Atom property = XInternAtom(display_, name.c_str(), False);
    // The length counts 32-bit units, so at most 4096 bytes are read. A property that is not set
    // leaves data null.
    if (XGetWindowProperty(display_, window, property, 0, 1024, False, AnyPropertyType, &type, &format, &items, &after,
                           &data) != Success ||
        !data)
        return std::nullopt;
    // Text has format 8, so 13 items give 13 bytes. Building from a length keeps embedded NULs,
    // such as the one between the two strings of WM_CLASS.
    std::string value(reinterpret_cast<char*>(data), items * static_cast<unsigned long>(format / 8));
    XFree(data);
    return value;
}

std::optional<Picture> XWindowClient::icon(unsigned long window) {
    XWMHints* hints = XGetWMHints(display_, window);
    if (!hints) return std::nullopt;
    const bool has_pixmap = (hints->flags & IconPixmapHint) && hints->icon_pixmap;
    // Copied out before XFree releases the hints.
    const Pixmap pixmap = hints->icon_pixmap;
    XFree(hints);
    if (!has_pixmap) return std::nullopt;
    Window root;
    int x, y;
    unsigned width, height, border, depth;
    if (!XGetGeometry(display_, pixmap, &root, &x, &y, &width, &height, &border, &depth)) return std::nullopt;
    return read_drawable(pixmap, 0, 0, width, height);
}

std::pair<int, int> XWindowClient::screen_size() {
    return {DisplayWidth(display_, DefaultScreen(display_)), DisplayHeight(display_, DefaultScreen(display_))};
}

Picture XWindowClient::picture(unsigned long window) {
    const Geometry g = geometry(window);
    return read_drawable(window, 0, 0, static_cast<unsigned>(g.width), static_cast<unsigned>(g.height));
}

Picture XWindowClient::picture(unsigned long window, int x, int y, int width, int height) {
    return read_drawable(window, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
}

Picture XWindowClient::read_drawable(unsigned long drawable, int x, int y, unsigned width, unsigned height) {
    Picture picture;
    // Fails if the window is not viewable or the rectangle reaches outside it; the caller then
    // gets a default Picture.
    XImage* image = XGetImage(display_, drawable, x, y, width, height, AllPlanes, ZPixmap);
    if (!image) return picture;
    picture.width = static_cast<int>(width);
    picture.height = static_cast<int>(height);
    picture.pixels.reserve(static_cast<std::size_t>(width) * height);
    for (int row = 0; row < picture.height; ++row)
        for (int column = 0; column < picture.width; ++column) {
            // For 0x0aa8a7 the shifts and narrowing casts give 0x0a, 0xa8 and 0xa7.
            const unsigned long pixel = XGetPixel(image, column, row);  // TrueColor 24-bit: 0xRRGGBB
            picture.pixels.push_back({static_cast<std::uint8_t>(pixel >> 16), static_cast<std::uint8_t>(pixel >> 8),
                                      static_cast<std::uint8_t>(pixel)});
        }
    XDestroyImage(image);
    return picture;
}

void XWindowClient::click(int x, int y) {
    // The motion goes first because a fake button event lands wherever the pointer is.
    XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
}

void XWindowClient::request_close(unsigned long window) {
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    XSendEvent(display_, window, False, NoEventMask, &event);
    XSync(display_, False);
}

}  // namespace corvane::test
