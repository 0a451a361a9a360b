// Every X11 input test runs against the binary's private Xvfb and reads the effect
// through an independent client, never through the code under test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "wheel.h"
#include "xtest_backend.h"
#include "x_watcher.h"

namespace x11test {

using namespace std::chrono_literals;
using corvane::test::Watched;

inline constexpr auto kEventTimeout = 3s;
// How long "nothing arrives" is watched for.
inline constexpr auto kQuietPeriod = 150ms;

class X11InputTest : public ::testing::Test {
protected:
    void SetUp() override {
        inputsim::use_backend(inputsim::x11::make_xtest_backend());
        watcher_ = corvane::test::XWatcher::open();
        ASSERT_TRUE(watcher_) << "no X server on DISPLAY";
        inputsim::x11::reset_pixel_carries();
        watcher_->warp(640, 400);
        watcher_->discard();
    }

    std::unique_ptr<corvane::test::XWatcher> watcher_;
};

}  // namespace x11test
