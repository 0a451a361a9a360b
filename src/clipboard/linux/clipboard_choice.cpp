/*
 * Turns the gathered facts into one choice and its log line, with no system calls of its own. The
 * checks run from best to worst and return at the first match, so each later one relies on what
 * the earlier ones ruled out.
 */
#include "clipboard_choice.h"

namespace corvane::clipboard::linux_clipboard {

ClipboardChoice choose_clipboard(const ClipboardFacts& facts) {
    if (facts.wayland_session && !facts.data_control_error)
        return {ClipboardKind::DataControl, "clipboard: Wayland data control on " + facts.wayland_socket};
    // Past the first return, a Wayland session is sure to have an error, so dereferencing it here
    // and below is valid. Outside Wayland the prefix stays empty.
    const std::string no_data_control =
        facts.wayland_session ? *facts.data_control_error + "; " : std::string{};
    if (facts.x_display.empty())
        return {ClipboardKind::None, "clipboard: none can be reached: " + no_data_control +
                                         "no X display (DISPLAY is not set); copy and paste will not work"};
    if (!facts.x_reachable)
        return {ClipboardKind::X11Selection,
                "clipboard: none can be reached: " + no_data_control + "the X display " + facts.x_display +
                    " cannot be opened; copy and paste will not work until it can"};
    if (facts.wayland_session)
        return {ClipboardKind::X11Selection, "clipboard: the X11 selection on " + facts.x_display +
                                                 " through Xwayland (" + *facts.data_control_error + ")"};
    return {ClipboardKind::X11Selection, "clipboard: the X11 selection on " + facts.x_display + " (X11 session)"};
}

}  // namespace corvane::clipboard::linux_clipboard
