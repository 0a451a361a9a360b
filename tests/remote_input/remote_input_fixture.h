// Remote input against the recording platform, a captured log and a hand-driven clock.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "inputsim/pacing.h"
#include "inputsim/recording.h"
#include "log/log.h"
#include "status/connection_status.h"
#include "clipboard/memory/memory_clipboard.h"
#include "runtime/clock.h"
#include "remote_input/pointer_motion.h"
#include "remote_input/records.h"

namespace corvane::remote_input {

// Shared base that gives each test the same start: no pacing between posts, an empty recording and
// clipboard, fresh motion state and neutral settings.
class RemoteInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        inputsim::set_post_interval(std::chrono::nanoseconds(0));
        inputsim::recording::reset();
        log::set_capture([this](std::string_view line) { lines_.emplace_back(line); });
        runtime::set_clock([this] { return clock_ns_; });
        reset_pointer_motion();
        clipboard::clear_memory_clipboard();
        apply_browser_settings(R"({"mouseSpeed":1,"mouseAcceleration":true,"scrollSpeed":1,"scrollReversed":false})");
        // Must stay last, so that lines logged by the steps above do not show up in a test's first
        // take_lines.
        lines_.clear();
    }
    // The capture and the clock both hold this fixture's address, so they have to be removed
    // before it is destroyed.
    void TearDown() override {
        log::set_capture(nullptr);
        runtime::set_clock(nullptr);
        status::set_event_sink(nullptr);
    }

    std::vector<std::string> take_lines() { return std::exchange(lines_, {}); }
    std::vector<inputsim::recording::Recorded> take_posts() { return inputsim::recording::take(); }

    // Stands still unless a test changes it.
    runtime::Nanos clock_ns_ = 1'700'000'000'000'000'000ULL;
    std::vector<std::string> lines_;
};

}  // namespace corvane::remote_input
