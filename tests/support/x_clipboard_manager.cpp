#include "x_clipboard_manager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>

namespace corvane::test {
namespace {

using Clock = std::chrono::steady_clock;

Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

// Xlib's queue is checked first, because an event already read off the socket would not wake
// poll(). The second check matters too: readable bytes need not form an event, and XNextEvent()
// would then block without seeing stop_.
bool wait_readable(Display* d, std::chrono::milliseconds timeout) {
    if (XPending(d)) return true;
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    return poll(&p, 1, static_cast<int>(timeout.count())) > 0 && XPending(d);
}

// A property of None means the conversion was refused. Otherwise the data must already be in the
// property, since the requestor reads it on this event.
void reply(Display* d, const XSelectionRequestEvent& r, Atom property) {
    XSelectionEvent notify{};
    notify.type = SelectionNotify;
    notify.requestor = r.requestor;
    notify.selection = r.selection;
    notify.target = r.target;
    notify.time = r.time;
    notify.property = property;
    XSendEvent(d, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&notify));
    XFlush(d);
}

}  // namespace

std::unique_ptr<XClipboardManager> XClipboardManager::start(Mode mode) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return nullptr;
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d, atom(d, "CLIPBOARD_MANAGER"), w, CurrentTime);
    if (XGetSelectionOwner(d, atom(d, "CLIPBOARD_MANAGER")) != w) {
        XCloseDisplay(d);
        return nullptr;
    }
    std::unique_ptr<XClipboardManager> manager(new XClipboardManager(d, w, mode));
    manager->thread_ = std::thread([m = manager.get()] { m->serve(); });
    return manager;
}

XClipboardManager::~XClipboardManager() {
    // serve() sees this within about 20 ms, but save() does not look at it, so the join may also
    // wait out a save in progress.
    stop_ = true;
    thread_.join();
    // Closing the connection gives up every selection it owns.
    XCloseDisplay(display_);
}

std::optional<std::string> XClipboardManager::saved() const {
    std::lock_guard guard(lock_);
    return saved_;
}

void XClipboardManager::serve() {
    Display* d = display_;
    while (!stop_) {
        if (!wait_readable(d, std::chrono::milliseconds(20))) continue;
        XEvent e;
        XNextEvent(d, &e);
        if (e.type != SelectionRequest) continue;
        const XSelectionRequestEvent& r = e.xselectionrequest;
        if (r.selection == atom(d, "CLIPBOARD_MANAGER") && r.target == atom(d, "SAVE_TARGETS")) {
            ++save_requests_;
            if (mode_ != Mode::silent) save(&r);
        } else if (r.selection == atom(d, "CLIPBOARD")) {
            answer_clipboard(&r);
        } else {
            reply(d, r, None);
        }
    }
}

bool XClipboardManager::convert(unsigned long target, unsigned long property) {
    Display* d = display_;
    XConvertSelection(d, atom(d, "CLIPBOARD"), target, property, window_, CurrentTime);
    XFlush(d);
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < deadline) {
        if (!wait_readable(d, std::chrono::milliseconds(20))) continue;
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == SelectionNotify && e.xselection.requestor == window_) return e.xselection.property == property;
    }
    return false;
}

// Not incrementally: the tests' texts are small.
std::optional<std::string> XClipboardManager::take_text(unsigned long property) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<std::string> text;
    if (XGetWindowProperty(display_, window_, property, 0, 1L << 20, True, AnyPropertyType, &type, &format, &items,
                           &after, &data) == Success &&
        data && format == 8)
        text.emplace(reinterpret_cast<char*>(data), items);
    if (data) XFree(data);
    return text;
}

// The targets of an answered MULTIPLE list, by name ("None" where the owner gave none).
std::vector<std::string> XClipboardManager::take_pair_targets(unsigned long property) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<std::string> targets;
    if (XGetWindowProperty(display_, window_, property, 0, 64, True, AnyPropertyType, &type, &format, &items, &after,
                           &data) == Success &&
        data && format == 32) {
        const auto* pairs = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; i + 1 < items; i += 2) {
            char* name = pairs[i] == None ? nullptr : XGetAtomName(display_, pairs[i]);
            targets.emplace_back(name ? name : "None");
            if (name) XFree(name);
        }
    }
    if (data) XFree(data);
    return targets;
}

// Reads the owner's text, then owns CLIPBOARD.
void XClipboardManager::save(const void* request) {
    Display* d = display_;
    const auto& r = *static_cast<const XSelectionRequestEvent*>(request);
    const Atom utf8 = atom(d, "MANAGER_SAVED");
    std::optional<std::string> text;
    if (mode_ == Mode::saves) {
        if (convert(atom(d, "UTF8_STRING"), utf8)) text = take_text(utf8);
    } else {
        const Atom list = atom(d, "MANAGER_MULTIPLE"), latin1 = atom(d, "MANAGER_SAVED_LATIN1");
        const long pairs[] = {static_cast<long>(atom(d, "UTF8_STRING")), static_cast<long>(utf8),
                              static_cast<long>(XA_STRING),              static_cast<long>(latin1),
                              static_cast<long>(atom(d, "image/png")),   static_cast<long>(atom(d, "MANAGER_PNG"))};
        XChangeProperty(d, window_, list, atom(d, "ATOM_PAIR"), 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(pairs), 6);
        if (convert(atom(d, "MULTIPLE"), list)) {
            auto targets = take_pair_targets(list);
            text = take_text(utf8);
            auto latin1_text = take_text(latin1);
            std::lock_guard guard(lock_);
            multiple_targets_ = std::move(targets);
            saved_latin1_ = std::move(latin1_text);
        }
    }
    if (!text) return reply(d, r, None);
    {
        std::lock_guard guard(lock_);
        saved_ = text;
    }
    XSetSelectionOwner(d, atom(d, "CLIPBOARD"), window_, CurrentTime);
    reply(d, r, r.property);
}

std::optional<std::string> XClipboardManager::saved_latin1() const {
    std::lock_guard guard(lock_);
    return saved_latin1_;
}

std::vector<std::string> XClipboardManager::multiple_targets() const {
    std::lock_guard guard(lock_);
    return multiple_targets_;
}

void XClipboardManager::answer_clipboard(const void* request) {
    Display* d = display_;
    const auto& r = *static_cast<const XSelectionRequestEvent*>(request);
    const auto text = saved();
    // Even TARGETS is refused: UTF8_STRING is the one target served.
    if (!text || r.target != atom(d, "UTF8_STRING")) return reply(d, r, None);
    XChangeProperty(d, r.requestor, r.property, r.target, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text->data()), static_cast<int>(text->size()));
    reply(d, r, r.property);
}

}  // namespace corvane::test
