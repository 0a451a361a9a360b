/*
 * Picks the one input backend that fits the session and words a log line giving the reason. A
 * forced backend wins outright; otherwise the session is classed as Wayland or not, and a Wayland
 * session goes through its own list of preferences. The functions only read the facts they are
 * given and open no connection themselves, so the caller must have gathered those facts
 * beforehand.
 */
#include "backend_choice.h"

#include <algorithm>
#include <array>
#include <utility>

namespace inputsim::linux_input {
namespace {

// Both name functions read this table, so a new row is listed and accepted together. None has no
// row and so cannot be chosen by name.
constexpr std::array<std::pair<std::string_view, BackendKind>, 4> kNames = {{
    {"x11", BackendKind::XTest},
    {"wlroots", BackendKind::Wlroots},
    {"kwin", BackendKind::KwinFakeInput},
    {"portal", BackendKind::Portal},
}};

constexpr std::string_view kVirtualPointer = "zwlr_virtual_pointer_manager_v1";
constexpr std::string_view kVirtualKeyboard = "zwp_virtual_keyboard_manager_v1";
constexpr std::string_view kFakeInput = "org_kde_kwin_fake_input";

std::string describe(BackendKind kind) {
    switch (kind) {
    case BackendKind::XTest: return "XTest";
    case BackendKind::Wlroots: return "wlroots virtual pointer and keyboard";
    case BackendKind::KwinFakeInput: return "KWin fake input";
    case BackendKind::Portal: return "the RemoteDesktop portal";
    case BackendKind::None: return "none";
    }
    return "?";
}

bool offers(const std::vector<std::string>& globals, std::string_view name) {
    return std::find(globals.begin(), globals.end(), name) != globals.end();
}

BackendChoice nothing(std::string why) { return {BackendKind::None, "input: nothing can post: " + why}; }

// Tries wlroots, then KWin, then the portal; the first match wins, so a compositor that offers
// both protocol families gets wlroots.
BackendChoice choose_on_wayland(const SessionFacts& facts) {
    const std::string socket = wayland_socket(facts);
    // Unset globals mean the connection failed, and the choice ends here without considering the
    // portal. An empty list means connected with nothing offered, and that case goes on to the
    // portal check.
    if (!facts.wayland_globals)
        return nothing("cannot connect to the Wayland compositor on " + socket);
    const auto& globals = *facts.wayland_globals;
    // Both protocols are required, since one carries the pointer and the other the keyboard; a
    // compositor with just one of them falls through to the next checks.
    if (offers(globals, kVirtualPointer) && offers(globals, kVirtualKeyboard))
        return {BackendKind::Wlroots, "input: wlroots virtual pointer and keyboard on " + socket +
                                          " (the compositor offers zwlr_virtual_pointer_manager_v1 and "
                                          "zwp_virtual_keyboard_manager_v1)"};
    if (offers(globals, kFakeInput))
        return {BackendKind::KwinFakeInput,
                "input: KWin fake input on " + socket + " (the compositor offers org_kde_kwin_fake_input)"};
    if (facts.remote_desktop_portal)
        return {BackendKind::Portal, "input: the RemoteDesktop portal (the compositor on " + socket +
                                         " offers no virtual pointer and keyboard and no KWin fake input)"};
    return nothing("the Wayland compositor on " + socket +
                   " offers no virtual pointer and keyboard and no KWin fake input, and no RemoteDesktop portal "
                   "answers on the session bus; XTest would only reach X11 programs through Xwayland");
}

}  // namespace

std::vector<std::string> backend_names() {
    std::vector<std::string> names;
    for (const auto& [name, kind] : kNames) names.emplace_back(name);
    return names;
}

// The match is exact and case-sensitive: "kwin" is found, "KWin" gives nullopt.
std::optional<BackendKind> backend_named(std::string_view name) {
    for (const auto& [n, kind] : kNames)
        if (n == name) return kind;
    return std::nullopt;
}

bool is_wayland_session(const SessionFacts& facts) {
    if (facts.session_type == "wayland") return true;
    if (facts.session_type == "x11") return false;
    // Any other session type, such as an empty one or "tty", is decided by whether a Wayland
    // display is named.
    return !facts.wayland_display.empty();
}

std::string wayland_socket(const SessionFacts& facts) {
    // wayland-0 is the conventional default socket name, needed when the session type says
    // "wayland" but no display is set.
    return facts.wayland_display.empty() ? "wayland-0" : facts.wayland_display;
}

BackendChoice choose_backend(const SessionFacts& facts, std::optional<BackendKind> forced) {
    // A forced kind is returned without checking that the session supports it; forcing None counts
    // as not forcing.
    if (forced && *forced != BackendKind::None)
        return {*forced, "input: " + describe(*forced) + " (forced by --input-backend)"};
    // Comes before the X display test because a Wayland session often has one too, through
    // Xwayland, where XTest would miss native Wayland programs.
    if (is_wayland_session(facts)) return choose_on_wayland(facts);
    if (!facts.x_display.empty())
        return {BackendKind::XTest, "input: XTest on X display " + facts.x_display + " (X11 session)"};
    return nothing("no Wayland compositor and no X display (neither WAYLAND_DISPLAY nor DISPLAY is set)");
}

}  // namespace inputsim::linux_input
