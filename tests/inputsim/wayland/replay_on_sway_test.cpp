// corvane --replay on a Wayland session (headless sway, no X display): the program picks
// the wlroots backend, says so once, and the messages become input in the test's window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <unistd.h>

#include "headless_sway.h"
#include "inputsim/backend.h"
#include "page_key_messages.h"
#include "wayland_watcher.h"
#include "wlroots/wlroots_backend.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Runs the program with standard input from a file, collecting standard output and error.
std::string run_corvane(const std::string& env, const std::string& args, const std::string& input) {
    const std::string input_file = ::testing::TempDir() + "replay_wayland_" + std::to_string(getpid()) + ".txt";
    std::ofstream(input_file) << input;
    const std::string command =
        "env -u DISPLAY " + env + " timeout 20 " + CORVANE_BINARY + " " + args + " < " + input_file + " 2>&1";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 4096> buffer{};
        while (const std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
        output += "\nexit status " + std::to_string(pclose(pipe));
    }
    std::remove(input_file.c_str());
    return output;
}

class ReplayOnSway : public ::testing::Test {
protected:
    void SetUp() override { start(""); }
    void start(const std::string& sway_config) {
        if (!HeadlessSway::installed()) GTEST_SKIP() << "sway is not installed (apt-get install sway)";
        std::string error;
        sway_ = HeadlessSway::start(&error, sway_config);
        ASSERT_TRUE(sway_) << error;
        watcher_ = WaylandWatcher::open(sway_->socket(), &error);
        ASSERT_TRUE(watcher_) << error;
        // The seat has a pointer and a keyboard only while some device exists: devices of the
        // test's own keep them, so that the window holds both before the program posts.
        seat_devices_ = inputsim::wayland::connect_wlroots(sway_->socket(), &error);
        ASSERT_TRUE(seat_devices_) << error;
        ASSERT_TRUE(watcher_->wait_for_devices(3s));
    }
    std::string session() const { return "XDG_SESSION_TYPE=wayland WAYLAND_DISPLAY=" + sway_->socket(); }

    std::unique_ptr<HeadlessSway> sway_;
    std::unique_ptr<WaylandWatcher> watcher_;
    std::shared_ptr<inputsim::Backend> seat_devices_;
};

TEST_F(ReplayOnSway, MessagesBecomeInputInTheWindowThroughTheChosenBackend) {
    const std::string output = run_corvane(session(), "--replay -",
                                           "m,40,-10\n"
                                           "mousedown,0\nmouseup,0\n"
                                           "mousedown,2\nmouseup,2\n"
                                           "keydown,ShiftLeft,Shift\nkeydown,KeyA,A\nkeyup,KeyA,A\nkeyup,ShiftLeft,Shift\n"
                                           "wheel,1,0,3\n");
    EXPECT_THAT(output, HasSubstr("input: wlroots virtual pointer and keyboard on " + sway_->socket() +
                                  " (the compositor offers zwlr_virtual_pointer_manager_v1 and "
                                  "zwp_virtual_keyboard_manager_v1)\n"));
    EXPECT_THAT(output, HasSubstr("exit status 0")) << output;

    // The program's devices are gone with it; what they delivered stays recorded.
    const auto seen = watcher_->collect(
        [](const std::vector<std::string>& events) {
            return std::count(events.begin(), events.end(), "axis-discrete 0 -3") == 1;
        },
        5s);
    std::vector<std::string> without_motion;
    bool moved = false;
    for (const auto& e : seen) {
        if (e.rfind("motion ", 0) == 0) moved = true;
        else without_motion.push_back(e);
    }
    EXPECT_TRUE(moved) << output;
    EXPECT_THAT(without_motion,
                ElementsAre("button 272 down", "button 272 up", "button 273 down", "button 273 up", "key 42 down",
                            "mods 1", "key 30 down", "key 30 up", "key 42 up", "mods 0", "axis-source 0",
                            "axis-discrete 0 -3", "axis 0 -45"))
        << output;
}

TEST_F(ReplayOnSway, ForcedBackendAndANamelessOneAreReported) {
    // XTest forced on a Wayland session without an X display: said once, nothing crashes.
    std::string output = run_corvane(session(), "--input-backend x11 --replay -", "mousedown,0\nmouseup,0\n");
    EXPECT_THAT(output, HasSubstr("input: XTest (forced by --input-backend)\n"));
    EXPECT_THAT(output, HasSubstr("exit status 0")) << output;
    EXPECT_THAT(watcher_->collect_for(150ms), ElementsAre());

    output = run_corvane(session(), "--input-backend bogus --replay -", "");
    EXPECT_THAT(output, HasSubstr("--input-backend"));
    EXPECT_THAT(output, ::testing::Not(HasSubstr("exit status 0")));
}

// A person typing on the phone, on a desktop whose compositor has a German layout and whose
// session asks libxkbcommon for a French one: what the window reads is what was typed,
// characters off the US layout included, without going through the clipboard.
class ReplayOnGermanSway : public ReplayOnSway {
protected:
    void SetUp() override { start("input * xkb_layout de\n"); }
};

TEST_F(ReplayOnGermanSway, TheTextAndShortcutsArriveAsTyped) {
    const std::vector<std::string> messages = corvane::test::text_and_shortcut_messages();
    std::string input;
    for (const auto& m : messages) input += m + "\n";

    const std::string output = run_corvane(session() + " XKB_DEFAULT_LAYOUT=fr", "--replay -", input);
    EXPECT_THAT(output, HasSubstr("exit status 0")) << output;
    EXPECT_THAT(output, ::testing::Not(HasSubstr("Pasted"))) << output;

    const std::string text = "yz@\"#'é€ñ Hello, World! 1+1=2";
    std::string typed;
    std::vector<std::string> shortcuts;
    const auto presses = std::count_if(messages.begin(), messages.end(),
                                       [](const std::string& m) { return m.rfind("keydown,", 0) == 0; });
    for (const auto& entry : watcher_->collect_typed(static_cast<std::size_t>(presses), 5s)) {
        if (entry.rfind("Ctrl+", 0) == 0) shortcuts.push_back(entry);
        else if (entry.rfind("<", 0) != 0) typed += entry;
    }
    EXPECT_EQ(typed, text) << output;
    EXPECT_THAT(shortcuts, ElementsAre("Ctrl+z", "Ctrl+y", "Ctrl+a", "Ctrl+c", "Ctrl+v", "Ctrl+q", "Ctrl+w", "Ctrl+s"));
}

}  // namespace
}  // namespace corvane::test
