// The program's clipboard on a real headless sway: corvane --replay, fed one message at a
// time, chooses data control; a paste from the phone reaches what another Wayland program
// (wl-clipboard's wl-paste) reads, and a copy answers with what another program
// (wl-copy) put there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include "eventually.h"
#include "headless_sway.h"
#include "inputsim/backend.h"
#include "replaying_program.h"
#include "wayland_watcher.h"
#include "wlroots/wlroots_backend.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

class ProgramClipboardOnSway : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HeadlessSway::installed()) GTEST_SKIP() << "sway is not installed (apt-get install sway)";
        if (!command_output("sh -c 'command -v wl-paste wl-copy'"))
            GTEST_SKIP() << "wl-clipboard is not installed (apt-get install wl-clipboard)";
        std::string error;
        sway_ = HeadlessSway::start(&error);
        ASSERT_TRUE(sway_) << error;
        watcher_ = WaylandWatcher::open(sway_->socket(), &error);
        ASSERT_TRUE(watcher_) << error;
        // Devices of the test's own keep the seat's keyboard, so that the window has the
        // keyboard's focus before the program types the paste chord.
        seat_devices_ = inputsim::wayland::connect_wlroots(sway_->socket(), &error);
        ASSERT_TRUE(seat_devices_) << error;
        ASSERT_TRUE(watcher_->wait_for_devices(3s));
    }

    std::string wayland(const std::string& command) const {
        return "env -u DISPLAY WAYLAND_DISPLAY=" + sway_->socket() + " " + command;
    }

    std::unique_ptr<HeadlessSway> sway_;
    std::unique_ptr<WaylandWatcher> watcher_;
    std::shared_ptr<inputsim::Backend> seat_devices_;
};

TEST_F(ProgramClipboardOnSway, PasteReachesOtherProgramsAndCopyReadsTheirs) {
    ReplayingProgram program(CORVANE_BINARY, sway_->socket());
    const std::string pasted = "héllo from the phone ✓";
    ASSERT_TRUE(program.send("paste," + pasted));
    ASSERT_TRUE(eventually([&] { return program.has_line("Pasted 22 characters!"); }, 10s)) << program.output();
    EXPECT_TRUE(program.has_line("clipboard: Wayland data control on " + sway_->socket())) << program.output();
    // Another program reads the text while ours still owns it.
    EXPECT_EQ(command_output(wayland("wl-paste --no-newline")), pasted);
    // The paste chord reached the focused window.
    EXPECT_THAT(watcher_->collect(6, 3s), ElementsAre("key 29 down", "mods 4", "key 47 down", "key 47 up",
                                                     "key 29 up", "mods 0"));

    // Another program owns the clipboard now; the phone's copy gets its text.
    ASSERT_TRUE(command_output(wayland("wl-copy 'from the desktop, ünïcode'")));
    ASSERT_TRUE(program.send("copy"));
    EXPECT_TRUE(eventually([&] { return program.has_line("reply: copycut,from the desktop, ünïcode"); }, 5s))
        << program.output();

    program.close_input();
    EXPECT_EQ(program.wait_for_exit(10s), 0) << program.output();
}

}  // namespace
}  // namespace corvane::test
