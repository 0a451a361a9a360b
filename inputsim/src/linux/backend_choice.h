// Which backend posts input on this Linux desktop, and the one line that says why. Pure:
// the facts are gathered elsewhere (environment, the compositor's globals).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace inputsim::linux_input {

enum class BackendKind { XTest, Wlroots, KwinFakeInput, Portal, None };

struct SessionFacts {
    std::string session_type;     // XDG_SESSION_TYPE
    std::string wayland_display;  // WAYLAND_DISPLAY
    std::string x_display;        // DISPLAY
    // The interfaces the Wayland compositor offers; none when it could not be reached or
    // this is no Wayland session.
    std::optional<std::vector<std::string>> wayland_globals;
    // Whether xdg-desktop-portal offers RemoteDesktop on the session bus (asked only when
    // the compositor offers nothing of its own).
    bool remote_desktop_portal = false;
};

struct BackendChoice {
    BackendKind kind;
    std::string reason;  // the start-up log line
    bool operator==(const BackendChoice&) const = default;
};

// The names --input-backend accepts, and their backends.
std::vector<std::string> backend_names();
std::optional<BackendKind> backend_named(std::string_view name);

// True when the session is Wayland: XDG_SESSION_TYPE says so, or it names no X11 session
// and WAYLAND_DISPLAY is set.
bool is_wayland_session(const SessionFacts& facts);
// The socket a Wayland client connects to (WAYLAND_DISPLAY, else the default wayland-0).
std::string wayland_socket(const SessionFacts& facts);

// X11 sessions post through XTest; Wayland sessions through what the compositor offers,
// wlroots' virtual devices first, then KWin's fake input, and last the RemoteDesktop portal
// (which asks the user first). Never XTest on Wayland: it would only reach X11 programs
// through Xwayland. forced overrides the choice.
BackendChoice choose_backend(const SessionFacts& facts, std::optional<BackendKind> forced);

}  // namespace inputsim::linux_input
