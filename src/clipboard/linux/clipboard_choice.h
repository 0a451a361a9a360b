// Which clipboard this Linux desktop is served by, and the one line that says why. Pure:
// the facts (the session, what connecting to each clipboard gave) are gathered elsewhere.
#pragma once

#include <optional>
#include <string>

namespace corvane::clipboard::linux_clipboard {

enum class ClipboardKind { DataControl, X11Selection, None };

struct ClipboardFacts {
    bool wayland_session = false;
    std::string wayland_socket;
    // Why Wayland data control cannot be had; nothing when it is connected (or, outside a
    // Wayland session, was not tried).
    std::optional<std::string> data_control_error;
    std::string x_display;      // DISPLAY
    bool x_reachable = false;   // the X display opened just now
};

struct ClipboardChoice {
    ClipboardKind kind;
    std::string line;  // the start-up log line
    bool operator==(const ClipboardChoice&) const = default;
};

// Data control where the Wayland compositor offers it; otherwise the X11 selection (on
// Wayland through Xwayland, which GNOME mirrors to its own clipboard). An X display that
// cannot be opened now is still chosen, since it is tried again on use, but the line says
// that nothing can be reached. No DISPLAY and no data control: none.
ClipboardChoice choose_clipboard(const ClipboardFacts& facts);

}  // namespace corvane::clipboard::linux_clipboard
