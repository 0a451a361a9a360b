/*
 * Picks the clipboard of this desktop from the environment and routes the public clipboard
 * functions to it. The first call of any of them runs choose, which tries Wayland data control,
 * then probes X if that failed, and lets choose_clipboard decide. The result is kept for the whole
 * process, so a later change of session or compositor does not alter the choice.
 */
#include "clipboard/linux/linux_clipboard.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "backend_choice.h"
#include "clipboard/clipboard.h"
#include "clipboard/wayland/data_control_clipboard.h"
#include "clipboard/x11/x11_clipboard.h"
#include "clipboard_choice.h"

// Last, and its None macro undone: our enums have a None too.
#include <X11/Xlib.h>
#undef None

namespace corvane::clipboard {
namespace {

struct Chosen {
    linux_clipboard::ClipboardChoice choice{linux_clipboard::ClipboardKind::None, ""};
    std::unique_ptr<wayland::DataControlClipboard> data_control;
};

// An unset variable and an empty one both come back as "", so later checks need only test for
// empty.
std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Opens the display named by DISPLAY and closes it at once. The answer affects only the log line,
// not which kind is chosen.
bool x_display_opens() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    XCloseDisplay(display);
    return true;
}

Chosen choose() {
    const inputsim::linux_input::SessionFacts session{env("XDG_SESSION_TYPE"), env("WAYLAND_DISPLAY"),
                                                      env("DISPLAY"), std::nullopt};
    linux_clipboard::ClipboardFacts facts;
    facts.wayland_session = inputsim::linux_input::is_wayland_session(session);
    facts.wayland_socket = inputsim::linux_input::wayland_socket(session);
    facts.x_display = session.x_display;
    Chosen chosen;
    if (facts.wayland_session) {
        std::string error;
        chosen.data_control = wayland::DataControlClipboard::connect(facts.wayland_socket, &error);
        // The error is recorded exactly when connect gave null. So kind DataControl implies a
        // non-null data_control, and the switches below dereference it without a check.
        if (!chosen.data_control) facts.data_control_error = error;
    }
    if (!chosen.data_control && !facts.x_display.empty()) facts.x_reachable = x_display_opens();
    chosen.choice = linux_clipboard::choose_clipboard(facts);
    return chosen;
}

// Never destroyed: a worker still finishing at exit may read or set the clipboard.
const Chosen& chosen() {
    // Initialisation of a function's static is thread-safe: callers arriving during the first
    // choose wait for it and then share its result.
    static const Chosen* const instance = new Chosen(choose());
    return *instance;
}

}  // namespace

std::string start_clipboard() { return chosen().choice.line; }

void read_text(std::function<void(TextRead)> done) {
    const Chosen& c = chosen();
    switch (c.choice.kind) {
    case linux_clipboard::ClipboardKind::DataControl:
        // Its read waits for the owner within its own limit; a thread of its own keeps the
        // caller free. Data control does not tell a silent owner from an empty clipboard.
        std::thread([&c, done = std::move(done)] {
            // The detached thread may hold c by reference because the Chosen behind it is never
            // freed.
            auto text = c.data_control->get_text();
            done(text ? TextRead{TextRead::Outcome::text, std::move(*text)} : TextRead{TextRead::Outcome::no_text, {}});
        }).detach();
        return;
    case linux_clipboard::ClipboardKind::X11Selection: return x11::read_text(std::move(done));
    case linux_clipboard::ClipboardKind::None: break;
    }
    // With no clipboard the answer is known at once, so done runs on the caller's thread before
    // this returns.
    done(TextRead{TextRead::Outcome::no_answer, {}});
}

std::optional<std::string> get_text() {
    const Chosen& c = chosen();
    switch (c.choice.kind) {
    case linux_clipboard::ClipboardKind::DataControl: return c.data_control->get_text();
    case linux_clipboard::ClipboardKind::X11Selection: return x11::get_text();
    case linux_clipboard::ClipboardKind::None: break;
    }
    return std::nullopt;
}

bool set_text(const std::string& text) {
    const Chosen& c = chosen();
    switch (c.choice.kind) {
    case linux_clipboard::ClipboardKind::DataControl: return c.data_control->set_text(text);
    case linux_clipboard::ClipboardKind::X11Selection: return x11::set_text(text);
    case linux_clipboard::ClipboardKind::None: break;
    }
    return false;
}

}  // namespace corvane::clipboard
