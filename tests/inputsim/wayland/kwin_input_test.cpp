// The KWin fake input backend on a real headless KWin: what inputsim posts is what a
// full-screen window of the test's own receives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "headless_kwin.h"
#include "inputsim/backend.h"
#include "inputsim/simulate.h"
#include "kwin/kwin_backend.h"
#include "wayland_watcher.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using inputsim::Button;
using inputsim::ButtonPress;
using inputsim::ButtonRelease;
using inputsim::Key;
using inputsim::KeyPress;
using inputsim::KeyRelease;

constexpr auto kEventTimeout = 5s;
constexpr auto kQuietPeriod = 200ms;

// One KWin for the binary's cases: it takes seconds to start.
class KwinInputTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!HeadlessKwin::installed()) return;
        std::string error;
        kwin_ = HeadlessKwin::start(std::filesystem::read_symlink("/proc/self/exe"), &error).release();
        if (!kwin_) start_error_ = new std::string(error);
    }
    static void TearDownTestSuite() {
        delete kwin_;
        kwin_ = nullptr;
    }

    void SetUp() override {
        if (!HeadlessKwin::installed()) GTEST_SKIP() << "kwin_wayland is not installed (apt-get install kwin-wayland)";
        ASSERT_TRUE(kwin_) << *start_error_;
        std::string error;
        watcher_ = WaylandWatcher::open(kwin_->socket(), &error);
        ASSERT_TRUE(watcher_) << error << "\n" << kwin_->log();
        backend_ = inputsim::wayland::connect_kwin(kwin_->socket(), &error);
        ASSERT_TRUE(backend_) << error << "\n" << kwin_->log();
        inputsim::use_backend(backend_);
        ASSERT_TRUE(watcher_->wait_for_devices(kEventTimeout)) << "the seat never gave the window its devices\n"
                                                               << kwin_->log();
        inputsim::move_pointer_by(-100000, -100000);
        watcher_->collect_for(kQuietPeriod);
    }
    void TearDown() override {
        inputsim::use_backend(nullptr);
    }

    static inline HeadlessKwin* kwin_ = nullptr;
    static inline std::string* start_error_ = nullptr;
    std::unique_ptr<WaylandWatcher> watcher_;
    std::shared_ptr<inputsim::Backend> backend_;
};

TEST_F(KwinInputTest, PointerMovesClicksAndScrollsReachTheWindow) {
    inputsim::move_pointer_by(5, 3);
    EXPECT_THAT(watcher_->collect(1, kEventTimeout), ElementsAre("motion 5 3"));
    inputsim::move_pointer_by(120, 45);
    EXPECT_THAT(watcher_->collect(1, kEventTimeout), ElementsAre("motion 125 48"));

    for (const Button b : {Button::Left, Button::Middle, Button::Right}) {
        EXPECT_TRUE(inputsim::post_event(ButtonPress{b}));
        EXPECT_TRUE(inputsim::post_event(ButtonRelease{b}));
    }
    EXPECT_THAT(watcher_->collect(6, kEventTimeout),
                ElementsAre("button 272 down", "button 272 up", "button 274 down", "button 274 up",
                            "button 273 down", "button 273 up"));

    inputsim::scroll_lines(0, 2);
    inputsim::scroll_pixels(-7, 0);
    EXPECT_THAT(watcher_->collect_for(kQuietPeriod * 2), ElementsAre("axis 0 30", "axis 1 7"));
}

TEST_F(KwinInputTest, KeysArriveByPhysicalCodeWithTheModifiersTheyHold) {
    const inputsim::SyntheticEvent posts[] = {
        KeyPress{Key::ControlLeft}, KeyPress{Key::KeyV}, KeyRelease{Key::KeyV}, KeyRelease{Key::ControlLeft},
        KeyPress{Key::KeyA},        KeyRelease{Key::KeyA},
    };
    for (const auto& e : posts) EXPECT_TRUE(inputsim::post_event(e)) << inputsim::to_string(e);
    const std::vector<std::string> expected = {"key 29 down", "mods 4", "key 47 down", "key 47 up",
                                               "key 29 up",   "mods 0", "key 30 down", "key 30 up"};
    EXPECT_THAT(watcher_->collect(expected.size(), kEventTimeout), ElementsAreArray(expected));
}

}  // namespace
}  // namespace corvane::test
