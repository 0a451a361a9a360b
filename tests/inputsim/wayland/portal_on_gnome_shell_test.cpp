// The RemoteDesktop portal's backend on a real headless GNOME Shell whose one input source is
// German, where y and z swap places, @ is AltGr+q and " is Shift+2: characters go as key
// codes through the keymap the shell gives its clients, read by a window of the test's own.
// One shell for the program's cases (it takes seconds to start, and the dialog is answered
// once).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "headless_mutter.h"
#include "inputsim/backend.h"
#include "inputsim/simulate.h"
#include "mutter_hand.h"
#include "portal/portal_backend.h"
#include "portal_dialog.h"
#include "portal_reports.h"
#include "typed_text.h"
#include "wayland_watcher.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;
using inputsim::Key;
using inputsim::KeyPress;
using inputsim::KeyRelease;
using inputsim::portal::Permission;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr auto kEventTimeout = 5s;
constexpr auto kDialogTimeout = 20s;
constexpr auto kQuietPeriod = 200ms;

// The shell, the window, the hand that answers the dialog, and the allowed backend in use.
struct GermanGnome {
    std::unique_ptr<HeadlessMutter> shell;
    std::unique_ptr<WaylandWatcher> watcher;
    std::unique_ptr<MutterHand> hand;
    PermissionReports reports;
    std::shared_ptr<inputsim::Backend> backend;

    // Null with the reason in *error when any step fails.
    static std::unique_ptr<GermanGnome> start(std::string* error) {
        auto rig = std::make_unique<GermanGnome>();
        if (!(rig->shell = HeadlessMutter::start_gnome_shell("de", error))) return nullptr;
        const auto failed = [&](const std::string& why) {
            *error = why + "\n" + rig->shell->log();
            return nullptr;
        };
        if (!(rig->watcher = WaylandWatcher::open(rig->shell->socket(), error))) return failed(*error);
        // The hand's devices are the seat's first. The window has the keyboard's focus only
        // once the shell's start-up overview is closed, which the shell may open while the
        // window maps: it is closed again until the window has the focus.
        if (!(rig->hand = MutterHand::open(HeadlessMutter::kMonitor, rig->shell->runtime_dir(), error)))
            return failed(*error);
        const auto deadline = std::chrono::steady_clock::now() + kDialogTimeout;
        bool focused = false;
        while (!focused && std::chrono::steady_clock::now() < deadline) {
            rig->shell->close_overview();
            focused = rig->watcher->wait_for_devices(kQuietPeriod);
        }
        if (!focused) return failed("the window never had the keyboard's focus");
        rig->backend = inputsim::portal::start_portal("", rig->shell->socket(), rig->reports.listener(), error);
        if (!rig->backend) return failed(*error);
        if (!rig->reports.wait_for(Permission::Asking, kDialogTimeout)) return failed("the portal never asked");
        if (!rig->watcher->wait_for_keyboard_focus(false, kDialogTimeout))
            return failed("the dialog never took the focus");
        if (!allow_in_portal_dialog(*rig->hand, kDialogTimeout, error)) return failed(*error);
        if (!rig->reports.wait_for(Permission::Granted, kDialogTimeout))
            return failed("the dialog's answer never came");
        if (!rig->watcher->wait_for_keyboard_focus(true, kEventTimeout))
            return failed("the window never had the keyboard back");
        rig->watcher->collect_for(kQuietPeriod);  // the backend's warm-up Shift
        return rig;
    }
};

class PortalOnGermanGnomeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!HeadlessMutter::gnome_shell_installed()) return;
        std::string error;
        rig_ = GermanGnome::start(&error).release();
        if (!rig_) start_error_ = new std::string(error);
    }
    static void TearDownTestSuite() {
        inputsim::use_backend(nullptr);
        delete rig_;
        rig_ = nullptr;
    }

    void SetUp() override {
        if (!HeadlessMutter::gnome_shell_installed())
            GTEST_SKIP() << "gnome-shell, mutter, pipewire or the portal is not installed (scripts/setup)";
        ASSERT_TRUE(rig_) << *start_error_;
        inputsim::use_backend(rig_->backend);
    }
    void TearDown() override {
        if (HasFailure() && rig_) std::cerr << rig_->shell->log();
    }

    std::vector<std::string> characters(std::size_t n) {
        return collect_characters(*rig_->watcher, n, kEventTimeout);
    }

    static inline GermanGnome* rig_ = nullptr;
    static inline std::string* start_error_ = nullptr;
};

// The text as the remote input types a key message's character, each through the German
// keymap; what German has no key for (é, ñ) is refused, for the remote input's clipboard,
// and types nothing.
TEST_F(PortalOnGermanGnomeTest, TextArrivesExactlyAndWhatTheLayoutLacksIsRefused) {
    // The layout is German: the US position of Y types z.
    ASSERT_TRUE(inputsim::post_event(KeyPress{Key::KeyY}));
    ASSERT_TRUE(inputsim::post_event(KeyRelease{Key::KeyY}));
    ASSERT_THAT(characters(1), ElementsAre("z")) << "the shell's keymap is not German";

    const std::string typed = type_text_refusing("yz@\"#'é€ñ Hello, World! 1+1=2", U"éñ");
    EXPECT_EQ(typed, "yz@\"#'€ Hello, World! 1+1=2");
    EXPECT_THAT(characters(code_points(typed).size()), ElementsAreArray(characters_of(typed)));
    EXPECT_THAT(rig_->watcher->collect_typed(1, kQuietPeriod), ::testing::IsEmpty())
        << "a refused character typed something";
}

// Ctrl held by code, the letters as characters: each shortcut is the letter meant (Ctrl+z is
// undo), not the letter at its US position.
TEST_F(PortalOnGermanGnomeTest, ShortcutsArriveAsTheLettersMeant) {
    const auto shortcuts = type_shortcuts("zyacvqws");
    EXPECT_THAT(characters(shortcuts.size()), ElementsAreArray(shortcuts));
}

}  // namespace
}  // namespace corvane::test
