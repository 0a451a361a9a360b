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
#include "main/my_event.h"
#include "main_process/clipboard/memory/memory_clipboard.h"
#include "main_process/clock.h"
#include "main_process/pointer_motion.h"
#include "main_process/records.h"

namespace corvane::main_process {

class RemoteInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        inputsim::set_post_interval(std::chrono::nanoseconds(0));
        inputsim::recording::reset();
        log::set_capture([this](std::string_view line) { lines_.emplace_back(line); });
        set_clock([this] { return clock_ns_; });
        reset_pointer_motion();
        clipboard::clear_memory_clipboard();
        apply_browser_settings(R"({"mouseSpeed":1,"mouseAcceleration":true,"scrollSpeed":1,"scrollReversed":false})");
        lines_.clear();
    }
    void TearDown() override {
        log::set_capture(nullptr);
        set_clock(nullptr);
        app::set_app_handle(nullptr);
    }

    std::vector<std::string> take_lines() { return std::exchange(lines_, {}); }
    std::vector<inputsim::recording::Recorded> take_posts() { return inputsim::recording::take(); }

    Nanos clock_ns_ = 1'700'000'000'000'000'000ULL;
    std::vector<std::string> lines_;
};

}  // namespace corvane::main_process
