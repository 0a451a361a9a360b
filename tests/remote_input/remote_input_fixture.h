// Remote input of one phone (a value of the fixture's own, fresh for each test) against the
// recording platform, a captured log and a hand-driven clock.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "inputsim/recording.h"
#include "log/log.h"
#include "status/connection_status.h"
#include "clipboard/memory/memory_clipboard.h"
#include "runtime/clock.h"
#include "remote_input/dispatcher.h"
#include "remote_input/phone_state.h"

namespace corvane::remote_input {

class RemoteInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        inputsim::recording::reset();
        log::set_capture([this](std::string_view line) { lines_.emplace_back(line); });
        runtime::set_clock([this] { return clock_ns_; });
        clipboard::clear_memory_clipboard();
        lines_.clear();
    }
    void TearDown() override {
        log::set_capture(nullptr);
        runtime::set_clock(nullptr);
        status::set_event_sink(nullptr);
    }

    // The fixture's phone, as its data channel's consumer would drive it.
    EventOutcome dispatch_message(std::string_view text) { return remote_input::dispatch_message(phone_, text); }
    void apply_browser_settings(std::string_view json) { remote_input::apply_browser_settings(phone_.settings, json); }
    void apply_browser_info(std::string_view json) { remote_input::apply_browser_info(phone_.info, json); }
    const BrowserSettings& browser_settings() const { return phone_.settings; }
    const BrowserInfo& browser_info() const { return phone_.info; }
    std::uint64_t move_interval() const { return phone_.motion.interval; }
    void reset_pointer_motion() { phone_.motion = MotionState{}; }

    std::vector<std::string> take_lines() { return std::exchange(lines_, {}); }
    std::vector<inputsim::recording::Recorded> take_posts() { return inputsim::recording::take(); }

    PhoneState phone_;
    // Stands still unless a test changes it.
    runtime::Nanos clock_ns_ = 1'700'000'000'000'000'000ULL;
    std::vector<std::string> lines_;
};

}  // namespace corvane::remote_input
