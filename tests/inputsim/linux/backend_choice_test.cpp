// Which backend a session gets, and the one line that says why.
#include <gtest/gtest.h>

#include "backend_choice.h"

namespace inputsim::linux_input {
namespace {

using Globals = std::optional<std::vector<std::string>>;

// The wlroots choice rests on the pointer and keyboard managers together; the other entries play
// no part in the expected log line.
const Globals kWlroots = std::vector<std::string>{"wl_compositor", "wl_seat", "zwlr_virtual_pointer_manager_v1",
                                                  "zwp_virtual_keyboard_manager_v1", "zwlr_data_control_manager_v1"};
const Globals kKwin = std::vector<std::string>{"wl_compositor", "wl_seat", "org_kde_kwin_fake_input"};
// Offers none of the input globals that the other lists have, so the portal is the one backend
// left to choose.
const Globals kMutter = std::vector<std::string>{"wl_compositor", "wl_seat", "xdg_wm_base"};
// A virtual pointer alone cannot type.
const Globals kPointerOnly = std::vector<std::string>{"wl_seat", "zwlr_virtual_pointer_manager_v1"};

// The expected precedence: an X11 session type beats a set WAYLAND_DISPLAY; without a session type
// WAYLAND_DISPLAY means Wayland, and DISPLAY alone means X11. Within Wayland the compositor's own
// devices come before the portal, and XTest is not a fallback even with DISPLAY set.
TEST(BackendChoice, SessionAndOfferedGlobalsDecideTheBackendAndItsLogLine) {
    struct Case {
        const char* what;
        // In order: session type, WAYLAND_DISPLAY, DISPLAY, offered globals, whether the portal
        // answers. Missing globals in a Wayland session mean the compositor could not be reached,
        // unlike a list without usable entries. A row that leaves out the last value counts as
        // having no portal.
        SessionFacts facts;
        BackendKind kind;
        std::string line;
    };
    // A Wayland session type with an empty socket name falls back to wayland-0, and the log line
    // shows that filled-in name.
    const Case cases[] = {
        {"X11 session", {"x11", "", ":0", std::nullopt}, BackendKind::XTest,
         "input: XTest on X display :0 (X11 session)"},
        {"no session type, only DISPLAY (Xvfb, ssh -X)", {"", "", ":99", std::nullopt}, BackendKind::XTest,
         "input: XTest on X display :99 (X11 session)"},
        {"X11 session wins over a stray WAYLAND_DISPLAY", {"x11", "wayland-1", ":0", std::nullopt},
         BackendKind::XTest, "input: XTest on X display :0 (X11 session)"},
        {"sway", {"wayland", "wayland-1", ":0", kWlroots}, BackendKind::Wlroots,
         "input: wlroots virtual pointer and keyboard on wayland-1 (the compositor offers "
         "zwlr_virtual_pointer_manager_v1 and zwp_virtual_keyboard_manager_v1)"},
        {"WAYLAND_DISPLAY without a session type", {"", "wayland-3", "", kWlroots}, BackendKind::Wlroots,
         "input: wlroots virtual pointer and keyboard on wayland-3 (the compositor offers "
         "zwlr_virtual_pointer_manager_v1 and zwp_virtual_keyboard_manager_v1)"},
        {"KDE Plasma", {"wayland", "wayland-0", ":1", kKwin}, BackendKind::KwinFakeInput,
         "input: KWin fake input on wayland-0 (the compositor offers org_kde_kwin_fake_input)"},
        {"Wayland session type, default socket", {"wayland", "", "", kKwin}, BackendKind::KwinFakeInput,
         "input: KWin fake input on wayland-0 (the compositor offers org_kde_kwin_fake_input)"},
        {"GNOME: the portal, last", {"wayland", "wayland-0", ":0", kMutter, true}, BackendKind::Portal,
         "input: the RemoteDesktop portal (the compositor on wayland-0 offers no virtual pointer and keyboard and no "
         "KWin fake input)"},
        {"sway with a portal running: its own devices first", {"wayland", "wayland-1", ":0", kWlroots, true},
         BackendKind::Wlroots,
         "input: wlroots virtual pointer and keyboard on wayland-1 (the compositor offers "
         "zwlr_virtual_pointer_manager_v1 and zwp_virtual_keyboard_manager_v1)"},
        {"GNOME without the portal: never XTest into Xwayland", {"wayland", "wayland-0", ":0", kMutter, false},
         BackendKind::None,
         "input: nothing can post: the Wayland compositor on wayland-0 offers no virtual pointer and keyboard "
         "and no KWin fake input, and no RemoteDesktop portal answers on the session bus; XTest would only reach "
         "X11 programs through Xwayland"},
        {"virtual pointer without keyboard", {"wayland", "wayland-2", "", kPointerOnly}, BackendKind::None,
         "input: nothing can post: the Wayland compositor on wayland-2 offers no virtual pointer and keyboard "
         "and no KWin fake input, and no RemoteDesktop portal answers on the session bus; XTest would only reach "
         "X11 programs through Xwayland"},
        {"compositor unreachable", {"wayland", "wayland-9", ":0", std::nullopt}, BackendKind::None,
         "input: nothing can post: cannot connect to the Wayland compositor on wayland-9"},
        {"no display at all", {"tty", "", "", std::nullopt}, BackendKind::None,
         "input: nothing can post: no Wayland compositor and no X display (neither WAYLAND_DISPLAY nor DISPLAY "
         "is set)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // nullopt means no backend was forced. Kind and line are compared together, so a change of
        // log wording fails here just as a wrong backend does.
        EXPECT_EQ(choose_backend(c.facts, std::nullopt), (BackendChoice{c.kind, c.line}));
    }
}

TEST(BackendChoice, ANamedBackendIsTakenWhateverTheSession) {
    struct Case {
        const char* name;
        BackendKind kind;
        std::string line;
    };
    // Forced lines give the option as the reason and leave out the display and the globals, which
    // had no say.
    const Case cases[] = {
        {"x11", BackendKind::XTest, "input: XTest (forced by --input-backend)"},
        {"wlroots", BackendKind::Wlroots, "input: wlroots virtual pointer and keyboard (forced by --input-backend)"},
        {"kwin", BackendKind::KwinFakeInput, "input: KWin fake input (forced by --input-backend)"},
        {"portal", BackendKind::Portal, "input: the RemoteDesktop portal (forced by --input-backend)"},
    };
    // With these facts and no portal the automatic choice would be None, so a backend returned
    // below can only come from the name.
    const SessionFacts gnome{"wayland", "wayland-0", ":0", kMutter};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto kind = backend_named(c.name);
        // Stops the test on a mismatch: an empty kind passed on would ask for the automatic choice
        // and blur the failure.
        ASSERT_EQ(kind, c.kind);
        EXPECT_EQ(choose_backend(gnome, kind), (BackendChoice{c.kind, c.line}));
    }
    // An unrecognised name gives nullopt, the same value choose_backend reads as not forced, so a
    // caller has to catch it before choosing.
    EXPECT_EQ(backend_named("xtest2"), std::nullopt);
    EXPECT_EQ(backend_named(""), std::nullopt);
    EXPECT_EQ(backend_names(), (std::vector<std::string>{"x11", "wlroots", "kwin", "portal"}));
}

}  // namespace
}  // namespace inputsim::linux_input
