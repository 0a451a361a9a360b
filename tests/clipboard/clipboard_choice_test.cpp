// Which clipboard a session gets, and the one line that says why.
#include <gtest/gtest.h>

#include "clipboard_choice.h"

namespace corvane::clipboard::linux_clipboard {
namespace {

// Used both as an input fact and inside the expected lines, so the reason must reach the user's
// line word for word.
const std::string kNoDataControl =
    "the Wayland compositor on wayland-0 offers no data control (zwlr_data_control_manager_v1)";

TEST(ClipboardChoice, SessionAndWhatCouldBeReachedDecideTheClipboardAndItsLine) {
    struct Case {
        const char* what;
        ClipboardFacts facts;
        ClipboardChoice choice;
    };
    // The facts go by position: whether the session is Wayland, the Wayland display, why data
    // control is missing (nullopt if no reason is known), the X display, and whether that display
    // could be opened. The last two cases differ only in the X display's name: ":5" that cannot be
    // opened still gives X11Selection, so a later use can try again, while an empty name gives
    // None.
    const Case cases[] = {
        {"sway or KWin", {true, "wayland-1", std::nullopt, ":0", false},
         {ClipboardKind::DataControl, "clipboard: Wayland data control on wayland-1"}},
        {"GNOME: Xwayland's selection, which it mirrors", {true, "wayland-0", kNoDataControl, ":0", true},
         {ClipboardKind::X11Selection, "clipboard: the X11 selection on :0 through Xwayland (" + kNoDataControl + ")"}},
        {"X11 session", {false, "wayland-0", std::nullopt, ":1", true},
         {ClipboardKind::X11Selection, "clipboard: the X11 selection on :1 (X11 session)"}},
        {"Wayland without data control or Xwayland", {true, "wayland-0", kNoDataControl, "", false},
         {ClipboardKind::None, "clipboard: none can be reached: " + kNoDataControl +
                                   "; no X display (DISPLAY is not set); copy and paste will not work"}},
        {"X display that does not open yet: tried again on use", {false, "wayland-0", std::nullopt, ":5", false},
         {ClipboardKind::X11Selection, "clipboard: none can be reached: the X display :5 cannot be opened; copy "
                                       "and paste will not work until it can"}},
        {"nothing at all", {false, "wayland-0", std::nullopt, "", false},
         {ClipboardKind::None,
          "clipboard: none can be reached: no X display (DISPLAY is not set); copy and paste will not work"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Compares the whole choice, so a right kind with a wrong line fails too.
        EXPECT_EQ(choose_clipboard(c.facts), c.choice);
    }
}

}  // namespace
}  // namespace corvane::clipboard::linux_clipboard
