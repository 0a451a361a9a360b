/*
 * Asks the clipboard manager to take over our text and then runs a small event loop of its own
 * until the answer comes. The loop must keep dispatching, because the manager fetches the text
 * from us before it replies.
 */
#include "clipboard_manager.h"

#include <X11/Xatom.h>
#include <poll.h>

#include <algorithm>
#include <iterator>

#include "tunables.h"

namespace corvane::clipboard::x11 {

bool save_to_clipboard_manager(const Connection& c, const std::function<void(XEvent&)>& dispatch,
                               const std::function<bool()>& connected) {
    if (XGetSelectionOwner(c.display, c.atoms.clipboard_manager) == None) return false;
    // Only the text targets: TARGETS and TIMESTAMP describe our ownership, which ends here.
    const Atom targets[] = {c.atoms.utf8_string, c.atoms.text_plain_utf8, XA_STRING};
    // Written before the request, as the manager reads the list of targets from this property.
    XChangeProperty(c.display, c.window, c.atoms.save_list, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(targets), static_cast<int>(std::size(targets)));
    XConvertSelection(c.display, c.atoms.clipboard_manager, c.atoms.save_targets, c.atoms.save_list, c.window,
                      CurrentTime);
    XFlush(c.display);

    const auto deadline = Clock::now() + kManagerSaveTimeout;
    while (connected()) {
        // XPending flushes our answers and reads whatever the server has sent.
        while (connected() && XPending(c.display) > 0) {
            XEvent event;
            XNextEvent(c.display, &event);
            const XSelectionEvent& reply = event.xselection;
            if (event.type == SelectionNotify && reply.requestor == c.window &&
                reply.selection == c.atoms.clipboard_manager && reply.target == c.atoms.save_targets) {
                // A reply without a property is the manager's refusal.
                return reply.property != None;
            }
            dispatch(event);
        }
        // Rounded up, so 0.4 ms left still waits 1 ms instead of ending early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || !connected()) break;
        pollfd p{ConnectionNumber(c.display), POLLIN, 0};
        // Waits at most 100 ms at a time so that connected is checked again even when no event
        // arrives.
        poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
    }
    return false;
}

}  // namespace corvane::clipboard::x11
