/*
 * Acts as both ends of a CLIPBOARD transfer, with one X connection for reading and another for
 * owning. read() runs on the caller's thread and uses only the reader connection, while serve()
 * answers requests on the owner connection from its own thread, so a read can be answered by this
 * same object. own() and disown() also use the owner connection, and therefore stop the serving
 * thread first. The content served is moved into that thread, leaving the stop flag as the state
 * shared with it.
 */
#include "x_selection_peer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

namespace corvane::test {
namespace {

using Clock = std::chrono::steady_clock;

Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

std::string atom_name(Display* d, Atom a) {
    char* name = a == None ? nullptr : XGetAtomName(d, a);
    std::string out = name ? name : "";
    if (name) XFree(name);
    return out;
}

// Takes a deadline rather than a duration, so that repeated waits in one loop share a single time
// limit.
bool wait_readable(Display* d, Clock::time_point deadline) {
    if (XPending(d)) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    return poll(&p, 1, static_cast<int>(left)) > 0;
}

// Whole property, deleted after reading (which also drives INCR).
std::optional<XSelectionPeer::Reply> take(Display* d, Window w, Atom property, int* format_out) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so 1L << 26 allows 256 MiB. Passing True deletes the
    // property once it has been read to its end, which tells an INCR sender to write the next
    // piece.
    if (XGetWindowProperty(d, w, property, 0, 1L << 26, True, AnyPropertyType, &type, &format, &items, &after,
                           &data) != Success) {
        return std::nullopt;
    }
    XSelectionPeer::Reply reply;
    reply.type = atom_name(d, type);
    if (format == 8 && data) reply.bytes.assign(reinterpret_cast<char*>(data), items);
    if (format == 32 && data && type == XA_ATOM)
        for (unsigned long i = 0; i < items; ++i) reply.atoms.push_back(atom_name(d, reinterpret_cast<Atom*>(data)[i]));
    // Xlib hands format 32 items over as longs, whatever the size of long. The first one becomes
    // decimal text: an INTEGER property holding 42 gives bytes "42".
    if (format == 32 && data && items > 0 && type != XA_ATOM)
        reply.bytes = std::to_string(reinterpret_cast<unsigned long*>(data)[0]);
    if (data) XFree(data);
    *format_out = format;
    return reply;
}

}  // namespace

std::unique_ptr<XSelectionPeer> XSelectionPeer::open() {
    Display* reader = XOpenDisplay(nullptr);
    Display* owner = XOpenDisplay(nullptr);
    if (!reader || !owner) {
        if (reader) XCloseDisplay(reader);
        if (owner) XCloseDisplay(owner);
        return nullptr;
    }
    const Window rw = XCreateSimpleWindow(reader, DefaultRootWindow(reader), 0, 0, 1, 1, 0, 0, 0);
    // Without this mask no PropertyNotify would arrive, and read() would wait in vain for the
    // pieces of an INCR transfer.
    XSelectInput(reader, rw, PropertyChangeMask);
    const Window ow = XCreateSimpleWindow(owner, DefaultRootWindow(owner), 0, 0, 1, 1, 0, 0, 0);
    XSync(reader, False);
    XSync(owner, False);
    return std::unique_ptr<XSelectionPeer>(new XSelectionPeer(reader, owner, rw, ow));
}

XSelectionPeer::~XSelectionPeer() {
    stop_serving();
    XCloseDisplay(reader_);
    XCloseDisplay(owner_);
}

std::optional<XSelectionPeer::Reply> XSelectionPeer::read(const std::string& target,
                                                          std::chrono::milliseconds timeout) {
    Display* d = reader_;
    const Atom property = atom(d, "PEER_SELECTION");
    const Atom incr = atom(d, "INCR");
    XConvertSelection(d, atom(d, "CLIPBOARD"), atom(d, target.c_str()), property, reader_window_, CurrentTime);
    XFlush(d);
    // One limit for the whole transfer: the pieces of an INCR reply do not extend it.
    const auto deadline = Clock::now() + timeout;
    std::optional<Reply> incremental;
    while (wait_readable(d, deadline)) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == SelectionNotify && !incremental) {
            if (e.xselection.property == None) return std::nullopt;
            int format = 0;
            auto reply = take(d, reader_window_, property, &format);
            // A type other than INCR means that the content came in one property, so the read is
            // complete.
            if (!reply || atom(d, reply->type.c_str()) != incr) return reply;
            incremental = Reply{};  // deleting the INCR property started the transfer
        } else if (e.type == PropertyNotify && incremental && e.xproperty.atom == property &&
                   e.xproperty.state == PropertyNewValue) {
            int format = 0;
            auto piece = take(d, reader_window_, property, &format);
            if (!piece) return std::nullopt;
            incremental->type = piece->type;
            // A zero-length piece ends the transfer: pieces "ab", "cd" and "" return "abcd".
            if (piece->bytes.empty()) return incremental;
            incremental->bytes += piece->bytes;
        }
    }
    return std::nullopt;
}

bool XSelectionPeer::own(std::string bytes, std::set<std::string> targets) {
    stop_serving();
    const Atom clipboard = atom(owner_, "CLIPBOARD");
    XSetSelectionOwner(owner_, clipboard, owner_window_, CurrentTime);
    // XSetSelectionOwner() reports no result, so the server is asked who owns the selection now.
    // On failure no thread is left running.
    if (XGetSelectionOwner(owner_, clipboard) != owner_window_) return false;
    // The previous stop_serving() may have left this true, and the new thread would then exit at
    // once.
    stop_ = false;
    server_ = std::thread([this, bytes = std::move(bytes), targets = std::move(targets)]() mutable {
        serve(std::move(bytes), std::move(targets));
    });
    return true;
}

void XSelectionPeer::disown() {
    stop_serving();
    XSetSelectionOwner(owner_, atom(owner_, "CLIPBOARD"), None, CurrentTime);
    // The round trip ensures that the server has processed the release before disown() returns.
    XSync(owner_, False);
}

void XSelectionPeer::stop_serving() {
    // Makes the call harmless before the first own() and when repeated, since a joined thread is
    // no longer joinable.
    if (!server_.joinable()) return;
    stop_ = true;
    server_.join();
}

void XSelectionPeer::serve(std::string bytes, std::set<std::string> targets) {
    Display* d = owner_;
    while (!stop_) {
        if (!wait_readable(d, Clock::now() + std::chrono::milliseconds(20))) continue;
        XEvent e;
        XNextEvent(d, &e);
        // With an empty set the request is consumed without a reply, so the requestor runs into
        // its timeout. That differs from a target missing from a non-empty set: with
        // {"UTF8_STRING"}, a request for TARGETS is refused at once through property None.
        if (e.type != SelectionRequest || targets.empty()) continue;
        const XSelectionRequestEvent& r = e.xselectionrequest;
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.requestor = r.requestor;
        reply.selection = r.selection;
        reply.target = r.target;
        reply.time = r.time;
        reply.property = None;
        if (targets.count(atom_name(d, r.target))) {
            XChangeProperty(d, r.requestor, r.property, r.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
            reply.property = r.property;
        }
        XSendEvent(d, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(d);
    }
}

}  // namespace corvane::test
