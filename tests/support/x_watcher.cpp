#include "x_watcher.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <xkbcommon/xkbcommon.h>

#include <thread>

namespace corvane::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kMapTimeout = std::chrono::seconds(5);

const char* kind_name(Watched::Kind kind) {
    switch (kind) {
    case Watched::Kind::Motion: return "Motion";
    case Watched::Kind::ButtonDown: return "ButtonDown";
    case Watched::Kind::ButtonUp: return "ButtonUp";
    case Watched::Kind::KeyDown: return "KeyDown";
    case Watched::Kind::KeyUp: return "KeyUp";
    }
    return "?";
}

std::string keysym_name(Display* d, unsigned keycode) {
    const KeySym sym = XkbKeycodeToKeysym(d, static_cast<KeyCode>(keycode), 0, 0);
    // libxkbcommon names every keysym without the allocation XKeysymToString makes for
    // Unicode ones.
    char name[64] = {};
    if (sym == NoSymbol || xkb_keysym_get_name(static_cast<xkb_keysym_t>(sym), name, sizeof name) <= 0) return "";
    return name;
}

std::optional<Watched> translate(Display* d, const XEvent& e) {
    switch (e.type) {
    case MotionNotify:
        return Watched{Watched::Kind::Motion, 0, e.xmotion.x_root, e.xmotion.y_root, e.xmotion.time, {}};
    case ButtonPress:
    case ButtonRelease:
        return Watched{e.type == ButtonPress ? Watched::Kind::ButtonDown : Watched::Kind::ButtonUp,
                       e.xbutton.button, e.xbutton.x_root, e.xbutton.y_root, e.xbutton.time, {}};
    case KeyPress:
    case KeyRelease: {
        Watched w{e.type == KeyPress ? Watched::Kind::KeyDown : Watched::Kind::KeyUp, e.xkey.keycode,
                  e.xkey.x_root, e.xkey.y_root, e.xkey.time, keysym_name(d, e.xkey.keycode)};
        w.state = e.xkey.state;
        if (e.type == KeyPress) {
            XKeyEvent key = e.xkey;
            char bytes[32];
            KeySym sym = NoSymbol;
            XLookupString(&key, bytes, sizeof bytes, &sym, nullptr);
            char name[64] = {};
            if (sym != NoSymbol && xkb_keysym_get_name(static_cast<xkb_keysym_t>(sym), name, sizeof name) > 0)
                w.typed = name;
            char utf8[8] = {};
            if (xkb_keysym_to_utf8(static_cast<xkb_keysym_t>(sym), utf8, sizeof utf8) > 0 &&
                static_cast<unsigned char>(utf8[0]) >= 0x20)
                w.text = utf8;
        }
        return w;
    }
    case MappingNotify: {
        // As every application does: its copy of the keymap follows the server's.
        XMappingEvent mapping = e.xmapping;
        XRefreshKeyboardMapping(&mapping);
        return std::nullopt;
    }
    default: return std::nullopt;
    }
}

}  // namespace

// A press of keycode 38 with keysym a at 10,20 becomes "KeyDown(38 a at 10,20)"; without a keysym
// the name and its space are left out.
std::string to_string(const Watched& event) {
    std::string s = std::string(kind_name(event.kind)) + "(" + std::to_string(event.detail);
    if (!event.keysym.empty()) s += " " + event.keysym;
    return s + " at " + std::to_string(event.x) + "," + std::to_string(event.y) + ")";
}

std::unique_ptr<XWatcher> XWatcher::open() {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return nullptr;
    const int screen = DefaultScreen(d);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;  // no window manager may move or decorate it
    attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                            PointerMotionMask | StructureNotifyMask;
    const Window w = XCreateWindow(d, RootWindow(d, screen), 0, 0, DisplayWidth(d, screen),
                                   DisplayHeight(d, screen), 0, CopyFromParent, InputOutput, CopyFromParent,
                                   CWOverrideRedirect | CWEventMask, &attributes);
    XMapRaised(d, w);
    XSync(d, False);
    auto watcher = std::unique_ptr<XWatcher>(new XWatcher(d, w));
    const auto deadline = Clock::now() + kMapTimeout;
    bool mapped = false;
    while (!mapped && watcher->wait_readable(deadline)) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == MapNotify) mapped = true;
        }
    }
    if (!mapped) return nullptr;
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    // As an application does when it starts: its copy of the keymap is read now, and
    // from then on kept up to date by the keymap's change reports.
    XkbKeycodeToKeysym(d, 38, 0, 0);
    XSync(d, False);
    return watcher;
}

XWatcher::~XWatcher() {
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
}

bool XWatcher::wait_readable(Clock::time_point deadline) {
    // XPending() also flushes buffered requests, and finds events already taken off the socket,
    // for which poll() would not wake.
    if (XPending(display_)) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{ConnectionNumber(display_), POLLIN, 0};
    return poll(&p, 1, static_cast<int>(left)) > 0;
}

void XWatcher::read_pending(std::vector<Watched>& out) {
    while (XPending(display_)) {
        XEvent e;
        XNextEvent(display_, &e);
        if (auto w = translate(display_, e)) out.push_back(std::move(*w));
    }
}

std::vector<Watched> XWatcher::collect(const std::function<bool(const std::vector<Watched>&)>& done,
                                       std::chrono::milliseconds timeout) {
    std::vector<Watched> out;
    const auto deadline = Clock::now() + timeout;
    // Events already queued are read before the first test of done(), so they count even with a
    // zero timeout. Each pass drains the whole queue and done() sees everything gathered so far,
    // so a call for 2 events may return 5.
    read_pending(out);
    while (!done(out) && wait_readable(deadline)) read_pending(out);
    return out;
}

std::vector<Watched> XWatcher::collect(std::size_t n, std::chrono::milliseconds timeout) {
    return collect([n](const std::vector<Watched>& seen) { return seen.size() >= n; }, timeout);
}

std::vector<Watched> XWatcher::collect_for(std::chrono::milliseconds period) {
    // The condition is never met, so the call lasts the full period even when events arrive early.
    return collect([](const std::vector<Watched>&) { return false; }, period);
}

void XWatcher::discard() {
    // False keeps the queued events, which read_pending() then removes.
    XSync(display_, False);
    std::vector<Watched> dropped;
    read_pending(dropped);
}

std::optional<XWatcher::Position> XWatcher::pointer() {
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    // XQueryPointer() returns False when the pointer is on another screen than the given window.
    if (!XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rx, &ry, &wx, &wy, &mask))
        return std::nullopt;
    return Position{rx, ry};
}

void XWatcher::warp(int x, int y) {
    // With the root window as destination, x and y are absolute. The move can itself produce a
    // Motion event, which a later collect call would return unless discard() runs first.
    XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
    XSync(display_, False);
}

}  // namespace corvane::test
