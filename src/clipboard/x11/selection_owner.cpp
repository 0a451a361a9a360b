#include "selection_owner.h"

#include <X11/Xatom.h>
#include <poll.h>

#include <algorithm>

#include "tunables.h"
#include "text_encoding.h"

namespace corvane::clipboard::x11 {
namespace {

struct ProbeMatch {
    Window window;
    Atom atom;
};

// Xlib runs this predicate while it holds the display, so it must not call Xlib itself.
Bool is_probe(Display*, XEvent* e, XPointer arg) {
    const auto* m = reinterpret_cast<const ProbeMatch*>(arg);
    return e->type == PropertyNotify && e->xproperty.window == m->window && e->xproperty.atom == m->atom;
}

}  // namespace

SelectionOwner::SelectionOwner(const Connection& connection) : c_(connection) {
    // Requestors cap what they accept in one property at the server's request size; a
    // little is kept back for the request header.
    const long max_request_bytes = XMaxRequestSize(c_.display) * 4;
    // XMaxRequestSize counts four-byte units: 65535 units give 262140 bytes and a threshold of
    // 262040. The same number picks between one write and INCR, and bounds each INCR piece.
    incr_threshold_ = static_cast<std::size_t>(std::max(4096L, max_request_bytes - 100));
}

// ICCCM forbids CurrentTime for ownership: the time of a property change on our own
// window is the server's current time.
std::optional<Time> SelectionOwner::server_time() {
    // Appending zero elements leaves the property's content alone but still raises PropertyNotify,
    // provided the window has PropertyChangeMask selected.
    XChangeProperty(c_.display, c_.window, c_.atoms.timestamp_probe, XA_INTEGER, 32, PropModeAppend, nullptr, 0);
    XFlush(c_.display);
    ProbeMatch match{c_.window, c_.atoms.timestamp_probe};
    const auto deadline = Clock::now() + kTimestampTimeout;
    for (;;) {
        XEvent e;
        // Only our probe is taken out of the queue; every other event keeps its place.
        if (XCheckIfEvent(c_.display, &e, is_probe, reinterpret_cast<XPointer>(&match))) return e.xproperty.time;
        // Recomputed on each pass, so unrelated events that wake poll cannot stretch the total
        // wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd p{ConnectionNumber(c_.display), POLLIN, 0};
        poll(&p, 1, static_cast<int>(left));
    }
}

bool SelectionOwner::take(std::string text) {
    // Without a server time the claim still goes ahead, and owned_since_ becomes CurrentTime,
    // which switches off the age check on requests.
    const Time time = server_time().value_or(CurrentTime);
    XSetSelectionOwner(c_.display, c_.atoms.clipboard, c_.window, time);
    // XSetSelectionOwner reports nothing back, and the server ignores a claim whose time is older
    // than the last ownership change, so only this round trip shows who owns it.
    if (XGetSelectionOwner(c_.display, c_.atoms.clipboard) != c_.window) return false;
    text_ = std::make_shared<const std::string>(std::move(text));
    owned_since_ = time;
    return true;
}

// The pointer is good only until the text is next replaced or dropped; copy the string to keep it
// longer.
const std::string* SelectionOwner::current_text() {
    if (text_ && XGetSelectionOwner(c_.display, c_.atoms.clipboard) != c_.window) text_.reset();
    return text_.get();
}

void SelectionOwner::on_selection_clear(const XSelectionClearEvent& event) {
    if (event.selection != c_.atoms.clipboard || event.window != c_.window) return;
    // Transfers already under way keep their own copy and finish.
    text_.reset();
}

void SelectionOwner::on_selection_request(const XSelectionRequestEvent& request) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = c_.display;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    // None means refusal. The reply goes out either way, so a refused requestor need not wait for
    // its own timeout.
    reply.property = None;
    // Obsolete clients leave the property out and expect the target's name to be used.
    const Atom property = request.property != None ? request.property : request.target;
    // A request dated before our claim was meant for the previous owner: owned since 5000, we
    // refuse 4990 and accept 5000.
    const bool current = request.time == CurrentTime || owned_since_ == CurrentTime || request.time >= owned_since_;
    if (request.selection == c_.atoms.clipboard && request.owner == c_.window && text_ && current &&
        answer(request, property)) {
        reply.property = property;
    }
    XSendEvent(c_.display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
}

bool SelectionOwner::answer(const XSelectionRequestEvent& request, Atom property) {
    if (request.target == c_.atoms.multiple) return answer_multiple(request, property);
    return answer_one(request, request.target, property);
}

// The requestor's property lists (target, property) pairs; each is answered in its own
// property, and a target we cannot give is set to None in the list (ICCCM 2.6.2).
bool SelectionOwner::answer_multiple(const XSelectionRequestEvent& request, Atom property) {
    // Obsolete clients' MULTIPLE without a property names no pairs.
    if (request.property == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const int read = XGetWindowProperty(c_.display, request.requestor, property, 0, kMaxMultiplePairs * 2, False,
                                        AnyPropertyType, &type, &format, &items, &after, &data);
    std::vector<Atom> pairs;
    // Format-32 data comes as longs, whatever their size on the wire.
    if (read == Success && data && format == 32 && after == 0 && items % 2 == 0) {
        const auto* atoms = reinterpret_cast<const unsigned long*>(data);
        pairs.assign(atoms, atoms + items);
    }
    if (data) XFree(data);
    if (pairs.empty()) return false;
    for (std::size_t i = 0; i < pairs.size(); i += 2) {
        const Atom target = pairs[i], into = pairs[i + 1];
        // MULTIPLE inside MULTIPLE, or a pair without a property, is not given.
        if (target == c_.atoms.multiple || into == None || !answer_one(request, target, into)) pairs[i] = None;
    }
    std::vector<long> values(pairs.begin(), pairs.end());
    XChangeProperty(c_.display, request.requestor, property, type == None ? c_.atoms.atom_pair : type, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(values.data()),
                    static_cast<int>(values.size()));
    return true;
}

bool SelectionOwner::answer_one(const XSelectionRequestEvent& request, Atom target, Atom property) {
    const Atoms& a = c_.atoms;
    if (target == a.targets) {
        const Atom targets[] = {a.targets, a.timestamp, a.utf8_string, a.text_plain_utf8,
                                a.text,    XA_STRING,   a.multiple};
        XChangeProperty(c_.display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(targets), std::size(targets));
        return true;
    }
    if (target == a.timestamp) {
        const long time = static_cast<long>(owned_since_);
        XChangeProperty(c_.display, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&time), 1);
        return true;
    }
    if (target == a.utf8_string || target == a.text_plain_utf8) return send_text(request, property, target, text_);
    if (target == a.text) return send_text(request, property, a.utf8_string, text_);
    if (target == XA_STRING)
        return send_text(request, property, XA_STRING, std::make_shared<const std::string>(utf8_to_latin1(*text_)));
    return false;  // anything else: refused
}

bool SelectionOwner::send_text(const XSelectionRequestEvent& request, Atom property, Atom type,
                               std::shared_ptr<const std::string> data) {
    if (data->size() <= incr_threshold_) {
        XChangeProperty(c_.display, request.requestor, property, type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(data->data()), static_cast<int>(data->size()));
        return true;
    }
    // Checked before anything is written to the requestor's window, so a refusal leaves no
    // property or event selection behind.
    if (transfers_.size() >= kMaxIncrTransfers) return false;
    // The requestor deletes the property each time it has read a piece; we hear of that
    // through its PropertyNotify events, which we have to ask for on its window.
    XSelectInput(c_.display, request.requestor, PropertyChangeMask);
    const long size = static_cast<long>(data->size());
    XChangeProperty(c_.display, request.requestor, property, c_.atoms.incr, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&size), 1);
    // No text is sent yet: the first piece waits until the requestor deletes the INCR property.
    transfers_.push_back(Transfer{request.requestor, property, type, std::move(data), 0, false,
                                  Clock::now() + kIncrStallTimeout});
    return true;
}

bool SelectionOwner::on_property_notify(const XPropertyEvent& event) {
    // Our own writes to the requestor's property come back as PropertyNewValue and must not
    // advance the transfer.
    if (event.state != PropertyDelete) return false;
    const auto it = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& t) {
        return t.requestor == event.window && t.property == event.atom;
    });
    if (it == transfers_.end()) return false;
    if (it->finished) {
        end_transfer(static_cast<std::size_t>(it - transfers_.begin()));
        return true;
    }
    // With a threshold of 262040, a text of 600000 bytes goes out as 262040, 262040, 75920 and
    // then 0 bytes; the fifth deletion ends the transfer. The offset never passes the size, so the
    // subtraction cannot wrap.
    const std::size_t piece = std::min(incr_threshold_, it->data->size() - it->offset);
    // A zero-length piece tells the requestor that the transfer is complete.
    XChangeProperty(c_.display, it->requestor, it->property, it->type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(it->data->data() + it->offset), static_cast<int>(piece));
    it->offset += piece;
    it->finished = piece == 0;
    it->deadline = Clock::now() + kIncrStallTimeout;
    return true;
}

void SelectionOwner::end_transfer(std::size_t index) {
    // Copied first, because the erase destroys or overwrites this element.
    const Window requestor = transfers_[index].requestor;
    transfers_.erase(transfers_.begin() + static_cast<std::ptrdiff_t>(index));
    // The event mask belongs to the window, not to one property, so it stays while another
    // transfer to the same requestor needs it.
    const bool still_used =
        std::any_of(transfers_.begin(), transfers_.end(), [&](const Transfer& t) { return t.requestor == requestor; });
    if (!still_used) XSelectInput(c_.display, requestor, NoEventMask);
}

void SelectionOwner::expire(Clock::time_point now) {
    // Walking backwards, an erase shifts only entries that were already checked.
    for (std::size_t i = transfers_.size(); i-- > 0;)
        if (transfers_[i].deadline <= now) end_transfer(i);
}

// Earliest deadline of the running transfers, or nothing when there are none, so the caller knows
// how long it may sleep before calling expire.
std::optional<Clock::time_point> SelectionOwner::next_deadline() const {
    std::optional<Clock::time_point> next;
    for (const auto& t : transfers_)
        if (!next || t.deadline < *next) next = t.deadline;
    return next;
}

}  // namespace corvane::clipboard::x11
