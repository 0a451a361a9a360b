// corvane --replay end to end: real input on a private X server, seen by an independent
// X client, and the replies the browser would get on standard output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include "x_watcher.h"

namespace corvane::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Finished {
    int status = -1;
    std::string output;
};

// Runs the binary with the given arguments and standard input, collecting standard output.
Finished run_corvane(const std::string& args, const std::string& input, const std::string& env = "") {
    // ctest runs each case as its own process, in parallel: one input file per process.
    const std::string input_file = ::testing::TempDir() + "replay_input_" + std::to_string(getpid()) + ".txt";
    std::ofstream(input_file) << input;
    const std::string command = env + "timeout 20 " + CORVANE_BINARY + " " + args + " < " + input_file + " 2>&1";
    Finished run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    std::array<char, 4096> buffer{};
    while (const std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) run.output.append(buffer.data(), n);
    run.status = pclose(pipe);
    std::remove(input_file.c_str());
    return run;
}

class ReplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        watcher_ = XWatcher::open();
        ASSERT_TRUE(watcher_);
        watcher_->warp(600, 400);
        watcher_->discard();
    }
    std::unique_ptr<XWatcher> watcher_;
};

TEST_F(ReplayTest, MessagesBecomeRealInputAndRepliesArePrinted) {
    const Finished run = run_corvane("--replay -",
                                "m,40,-10\n"
                                "mousedown,0\nmouseup,0\n"
                                "keydown,KeyA,a\r\nkeyup,KeyA,a\n"
                                "paste,hello, world\n"
                                "copy\n"
                                "bogus,1\n");
    ASSERT_EQ(run.status, 0) << run.output;

    // The move (40, -10) at once, then its look-ahead half step (20, -5) after the pause;
    // a next move would take the half step back.
    EXPECT_EQ(watcher_->pointer(), (XWatcher::Position{660, 385}));
    const auto seen = watcher_->collect(
        [](const std::vector<Watched>& events) {
            return std::count_if(events.begin(), events.end(),
                                 [](const Watched& e) { return e.kind == Watched::Kind::KeyUp; }) >= 3;
        },
        std::chrono::seconds(5));
    std::vector<std::string> keys_and_buttons;
    for (const auto& e : seen)
        if (e.kind != Watched::Kind::Motion) keys_and_buttons.push_back(to_string(e));
    // Button 1; KeyA (evdev 30 + 8); the paste chord Control (29 + 8) and V (47 + 8), all released.
    EXPECT_THAT(keys_and_buttons, ElementsAre(StartsWith("ButtonDown(1 "), StartsWith("ButtonUp(1 "),
                                              StartsWith("KeyDown(38 "), StartsWith("KeyUp(38 "),
                                              StartsWith("KeyDown(37 "), StartsWith("KeyDown(55 "),
                                              StartsWith("KeyUp(55 "), StartsWith("KeyUp(37 ")));

    EXPECT_THAT(run.output, HasSubstr("Pasted 5 characters!\n"));
    EXPECT_THAT(run.output, HasSubstr("reply: copycut,hello\n"));
    EXPECT_THAT(run.output, HasSubstr("Unknown event.name: bogus\n"));
}

// A stroke slow enough for the page to send "mouseidle" after every move goes as far as a
// quick one: the look-ahead posted for each move is taken back when the stroke rests.
TEST_F(ReplayTest, ASlowStrokeGoesAsFarAsAQuickOne) {
    const std::string speed =
        R"(browsersettings,{"mouseSpeed":1.5,"mouseAcceleration":true,"scrollSpeed":1,"scrollReversed":false})"
        "\n";
    std::string slow = speed;
    std::string quick = speed;
    for (int i = 0; i < 10; ++i) {
        slow += "m,10,0\nmouseidle\n";
        quick += "m,10,0\n";
    }
    quick += "mouseidle\n";
    for (const auto& [name, input] : {std::pair{"slow", slow}, std::pair{"quick", quick}}) {
        SCOPED_TRACE(name);
        watcher_->warp(600, 400);
        const Finished run = run_corvane("--replay -", input);
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(watcher_->pointer(), (XWatcher::Position{750, 400}));
    }
}

TEST(ReplayWithoutDisplay, SaysWhatIsMissing) {
    const Finished run = run_corvane("--replay -", "m,1,1\n", "env -u DISPLAY ");
    EXPECT_NE(run.status, 0);
    EXPECT_THAT(run.output, HasSubstr("cannot open the X display"));
}

TEST(ReplayArguments, AMissingFileIsReported) {
    const Finished run = run_corvane("--replay /nonexistent/messages.txt", "");
    EXPECT_NE(run.status, 0);
    EXPECT_THAT(run.output, HasSubstr("cannot open /nonexistent/messages.txt"));
}

}  // namespace
}  // namespace corvane::test
