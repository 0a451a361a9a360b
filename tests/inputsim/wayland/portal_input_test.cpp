// The RemoteDesktop portal's backend on a real headless mutter with xdg-desktop-portal and
// its GNOME backend: the test answers the desktop's dialog through mutter's own remote
// desktop interface, and a full-screen window of the test's own reads what arrives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "headless_mutter.h"
#include "inputsim/backend.h"
#include "inputsim/simulate.h"
#include "mutter_hand.h"
#include "portal_dialog.h"
#include "portal_reports.h"
#include "portal/portal_backend.h"
#include "replaying_program.h"
#include "typed_text.h"
#include "wayland_watcher.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;
using inputsim::portal::Permission;
using ::testing::ElementsAre;

constexpr auto kEventTimeout = 5s;
constexpr auto kDialogTimeout = 20s;

class PortalInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HeadlessMutter::installed())
            GTEST_SKIP() << "mutter, pipewire or the portal is not installed (scripts/setup)";
        std::string error;
        mutter_ = HeadlessMutter::start(&error);
        ASSERT_TRUE(mutter_) << error;
        watcher_ = WaylandWatcher::open(mutter_->socket(), &error);
        ASSERT_TRUE(watcher_) << error << "\n" << mutter_->log();
        // The hand's keyboard and pointer are the seat's first: once the window has both (and
        // the keyboard's focus), so does every window that maps later, the dialog too.
        hand_ = MutterHand::open(HeadlessMutter::kMonitor, mutter_->runtime_dir(), &error);
        ASSERT_TRUE(hand_) << error << "\n" << mutter_->log();
        ASSERT_TRUE(watcher_->wait_for_devices(kEventTimeout)) << mutter_->log();
    }
    void TearDown() override {
        inputsim::use_backend(nullptr);
        if (HasFailure() && mutter_) std::cerr << mutter_->log();
    }

    // Starts the backend and waits until the desktop's dialog is up.
    std::shared_ptr<inputsim::Backend> start_and_wait_for_dialog() {
        std::string error;
        auto backend = inputsim::portal::start_portal("", mutter_->socket(), reports_.listener(), &error);
        EXPECT_TRUE(backend) << error;
        EXPECT_TRUE(reports_.wait_for(Permission::Asking, kDialogTimeout));
        // The dialog takes the keyboard's focus from the test's window when it maps.
        EXPECT_TRUE(watcher_->wait_for_keyboard_focus(false, kDialogTimeout)) << "the dialog never took the focus";
        return backend;
    }

    // As a person does: "Allow remote interaction" switched on, then "Share" clicked.
    void allow_in_dialog() {
        std::string error;
        ASSERT_TRUE(allow_in_portal_dialog(*hand_, kDialogTimeout, &error)) << error;
    }

    std::unique_ptr<HeadlessMutter> mutter_;
    std::unique_ptr<WaylandWatcher> watcher_;
    std::unique_ptr<MutterHand> hand_;
    PermissionReports reports_;
};

// Everything remote input posts, in the order posted, though the portal handles each call on
// a thread of its own. The hand puts the pointer at a known place on the window first; its
// pointer and the portal's move the seat's one cursor.
TEST_F(PortalInputTest, AllowedInTheDialogEverythingReachesTheWindowInOrder) {
    auto backend = start_and_wait_for_dialog();
    ASSERT_TRUE(backend);
    EXPECT_FALSE(backend->post(inputsim::KeyPress{inputsim::Key::KeyA})) << "posted before it was allowed";
    allow_in_dialog();
    const auto granted = reports_.wait_for(Permission::Granted, kDialogTimeout);
    ASSERT_TRUE(granted) << mutter_->log();
    EXPECT_EQ(*granted, "input: remote interaction allowed through the RemoteDesktop portal (pointer and keyboard)");
    inputsim::use_backend(backend);
    ASSERT_TRUE(watcher_->wait_for_keyboard_focus(true, kEventTimeout));
    const auto ends_with = [](std::vector<std::string> tail) {
        return [tail = std::move(tail)](const std::vector<std::string>& events) {
            return events.size() >= tail.size() && std::equal(tail.rbegin(), tail.rend(), events.rbegin());
        };
    };

    // Relative motion, unaccelerated, from where the hand put the pointer. The first move
    // comes behind the hand's move and whatever is left of the backend's warm-up (a Shift,
    // and a null move where "Share" was, sent as the dialog closed, so the dialog or the
    // window may have had them): once it is here, nothing earlier is still on its way.
    ASSERT_TRUE(hand_->move_to(300, 200));
    inputsim::move_pointer_by(12, -7);
    auto first = watcher_->collect(ends_with({"motion 312 193"}), kEventTimeout);
    std::erase_if(first, [](const std::string& e) {
        return (e.starts_with("motion ") && e != "motion 312 193") || e == "key 42 down" || e == "key 42 up" ||
               e == "mods 1" || e == "mods 0";
    });
    EXPECT_THAT(first, ElementsAre("motion 312 193"));
    inputsim::move_pointer_by(-40, 25);
    EXPECT_THAT(watcher_->collect(1, kEventTimeout), ElementsAre("motion 272 218"));

    // Buttons back to back, each pair in order.
    for (const inputsim::Button b : {inputsim::Button::Left, inputsim::Button::Middle, inputsim::Button::Right}) {
        EXPECT_TRUE(inputsim::post_event(inputsim::ButtonPress{b}));
        EXPECT_TRUE(inputsim::post_event(inputsim::ButtonRelease{b}));
    }
    EXPECT_THAT(watcher_->collect(6, kEventTimeout),
                ElementsAre("button 272 down", "button 272 up", "button 274 down", "button 274 up", "button 273 down",
                            "button 273 up"));

    // Wheel steps: mutter makes one event of 10 units per step. Pixels: continuous (its
    // finger source), positive dx scrolling left as on every platform.
    inputsim::scroll_lines(0, 2);
    const std::vector<std::string> step_down{"axis-source 0", "axis-source 0", "axis-discrete 0 1", "axis 0 10"};
    auto two_steps = step_down;
    two_steps.insert(two_steps.end(), step_down.begin(), step_down.end());
    EXPECT_EQ(watcher_->collect(two_steps.size(), kEventTimeout), two_steps);
    inputsim::scroll_lines(1, 0);
    EXPECT_THAT(watcher_->collect(4, kEventTimeout),
                ElementsAre("axis-source 0", "axis-source 0", "axis-discrete 1 -1", "axis 1 -10"));
    inputsim::scroll_pixels(10, -30);
    EXPECT_THAT(watcher_->collect(4, kEventTimeout),
                ElementsAre("axis-source 1", "axis 1 -10", "axis-source 1", "axis 0 -30"));

    // Keys by physical code, with the modifier they hold.
    for (const inputsim::SyntheticEvent& event : std::vector<inputsim::SyntheticEvent>{
             inputsim::KeyPress{inputsim::Key::ControlLeft}, inputsim::KeyPress{inputsim::Key::KeyA},
             inputsim::KeyRelease{inputsim::Key::KeyA}, inputsim::KeyRelease{inputsim::Key::ControlLeft}})
        EXPECT_TRUE(inputsim::post_event(event));
    const std::vector<std::string> typed{"key 29 down", "mods 4", "key 30 down", "key 30 up", "key 29 up", "mods 0"};
    EXPECT_EQ(watcher_->collect(typed.size(), kEventTimeout), typed);
    EXPECT_THAT(reports_.kinds(), ElementsAre(Permission::Asking, Permission::Granted));
}

// Characters through mutter's own layout (plain mutter has only US: see the README): each
// one typed as itself, a shortcut keeps its letter, Caps Lock capitalises nothing twice, and
// a character the layout has no key for is refused, for the remote input's clipboard (mutter
// drops a keysym it has no key for and still answers the call).
TEST_F(PortalInputTest, CharactersArriveAsThemselvesThroughTheCompositorsLayout) {
    auto backend = start_and_wait_for_dialog();
    ASSERT_TRUE(backend);
    allow_in_dialog();
    ASSERT_TRUE(reports_.wait_for(Permission::Granted, kDialogTimeout)) << mutter_->log();
    inputsim::use_backend(backend);
    ASSERT_TRUE(watcher_->wait_for_keyboard_focus(true, kEventTimeout));
    watcher_->collect_for(200ms);  // the backend's warm-up Shift

    const auto characters = [this](std::size_t n) { return collect_characters(*watcher_, n, kEventTimeout); };
    const std::string typed = type_text_refusing("yz@\"#'é€ñ Hello, World! 1+1=2", U"éñ");
    EXPECT_THAT(characters(code_points(typed).size()), ::testing::ElementsAreArray(characters_of(typed)));

    const auto shortcuts = type_shortcuts("zyacvqws");
    EXPECT_THAT(characters(shortcuts.size()), ::testing::ElementsAreArray(shortcuts));

    // Caps Lock on, and a Shift held meanwhile: neither changes what arrives.
    ASSERT_TRUE(inputsim::post_event(inputsim::KeyPress{inputsim::Key::CapsLock}));
    ASSERT_TRUE(inputsim::post_event(inputsim::KeyRelease{inputsim::Key::CapsLock}));
    type_text("aA1@");
    ASSERT_TRUE(inputsim::post_event(inputsim::KeyPress{inputsim::Key::ShiftLeft}));
    type_text("a1");
    ASSERT_TRUE(inputsim::post_event(inputsim::KeyRelease{inputsim::Key::ShiftLeft}));
    ASSERT_TRUE(inputsim::post_event(inputsim::KeyPress{inputsim::Key::CapsLock}));
    ASSERT_TRUE(inputsim::post_event(inputsim::KeyRelease{inputsim::Key::CapsLock}));
    EXPECT_THAT(characters(8), ElementsAre("<Caps_Lock>", "a", "A", "1", "@", "a", "1", "<Caps_Lock>"));
}

TEST_F(PortalInputTest, ARefusalIsReportedOnceAndNothingPosts) {
    auto backend = start_and_wait_for_dialog();
    ASSERT_TRUE(backend);
    // The dialog has the keyboard's focus: Escape closes it as "Cancel" does.
    ASSERT_TRUE(hand_->tap(kKeyEscape));
    const auto refused = reports_.wait_for(Permission::Refused, kDialogTimeout);
    ASSERT_TRUE(refused) << mutter_->log();
    EXPECT_EQ(*refused,
              "input: remote interaction was refused in the desktop's dialog; nothing can post until corvane starts "
              "again");
    inputsim::use_backend(backend);
    EXPECT_FALSE(inputsim::post_event(inputsim::ButtonPress{inputsim::Button::Left}));
    inputsim::move_pointer_by(10, 10);
    // Not asked again: once the window has the focus back, no second dialog takes it, and
    // no other report comes.
    EXPECT_TRUE(watcher_->wait_for_keyboard_focus(true, kEventTimeout));
    EXPECT_FALSE(watcher_->wait_for_keyboard_focus(false, 1s));
    EXPECT_THAT(reports_.kinds(), ElementsAre(Permission::Asking, Permission::Refused));
}

}  // namespace
}  // namespace corvane::test

namespace corvane::test {
namespace {

// The whole program on GNOME: the portal is chosen (mutter offers nothing of its own), the
// dialog opens, and a refusal is said on the terminal once.
TEST_F(PortalInputTest, TheProgramChoosesThePortalAndSaysWhenItIsRefused) {
    ReplayingProgram program(CORVANE_BINARY, mutter_->socket());
    EXPECT_TRUE(program.wait_for_line_starting("input: the RemoteDesktop portal (the compositor on " +
                                                   mutter_->socket() + " offers no virtual pointer",
                                               kDialogTimeout))
        << program.output();
    EXPECT_TRUE(program.wait_for_line_starting("input: asking for remote interaction in the desktop's dialog",
                                               kDialogTimeout))
        << program.output();
    ASSERT_TRUE(watcher_->wait_for_keyboard_focus(false, kDialogTimeout)) << "the dialog never took the focus";
    ASSERT_TRUE(hand_->tap(kKeyEscape));
    const std::string refused =
        "input: remote interaction was refused in the desktop's dialog; nothing can post until corvane starts again";
    EXPECT_TRUE(program.wait_for_line_starting("corvane: " + refused, kDialogTimeout)) << program.output();
    program.close_input();
    EXPECT_EQ(program.wait_for_exit(10s), 0) << program.output();
    EXPECT_TRUE(program.has_line(refused)) << program.output();
}

}  // namespace
}  // namespace corvane::test
