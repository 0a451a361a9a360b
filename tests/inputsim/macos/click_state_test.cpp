/*
 * Checks how presses add up to double and triple clicks, first on a ClickCounter driven with
 * made-up times, then on events sent through post_event. A press fixes the count and its release
 * repeats it, so both halves of a click carry the same number.
 */
#include <gtest/gtest.h>

#include <vector>

#include "quartz_fixture.h"
#include "simulate/click_counter.h"

namespace inputsim::quartz_test {
namespace {

using namespace std::chrono_literals;
using macos::ClickCounter;

TEST(ClickCounterTest, APressContinuesTheCountOnlyForTheSameButtonSoonAndClose) {
    const ClickCounter::Clock::time_point t0{};
    const struct {
        const char* what;
        std::uint32_t button;
        CGPoint at;
        std::chrono::milliseconds after;  // since the previous press
        std::int64_t count;
    } presses[] = {
        {"first", 0, {10, 10}, 0ms, 1},
        {"second, soon", 0, {10, 10}, 300ms, 2},
        {"third, shaky", 0, {13, 12}, 499ms, 3},
        {"just too late", 0, {13, 12}, 501ms, 1},
        {"again", 0, {13, 12}, 100ms, 2},
        {"too far", 0, {20, 12}, 100ms, 1},
        {"other button", 1, {20, 12}, 100ms, 1},
        {"back to the first", 0, {20, 12}, 100ms, 1},
    };
    ClickCounter counter;
    auto now = t0;
    for (const auto& p : presses) {
        // Each row's time is added to the last, so nothing really waits. The limit of 0.5 is in
        // seconds: 499 ms continues the count, 501 ms restarts it. The last row restarts although
        // button 0 was pressed 200 ms earlier at the same spot, because button 1 came between.
        now += p.after;
        EXPECT_EQ(counter.press(p.button, p.at, now, 0.5), p.count) << p.what;
        EXPECT_EQ(counter.release(p.button), p.count) << p.what;
    }
    EXPECT_EQ(counter.release(1), 1) << "a release of another button";
}

// Through the posting path: each button event carries the count of its press.
TEST_F(QuartzTest, PostedClicksCarryTheirClickState) {
    quartz::set_double_click_interval(60.0);  // every press here falls within it
    quartz::set_pointer_location(CGPoint{5, 5});
    ASSERT_TRUE(post_event(ButtonPress{Button::Right}));  // whatever came before is not a left click
    ASSERT_TRUE(post_event(ButtonRelease{Button::Right}));
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(post_event(ButtonPress{Button::Left}));
        ASSERT_TRUE(post_event(ButtonRelease{Button::Left}));
    }
    // The jump is 45 points with the interval still open, so distance alone restarts the count.
    quartz::set_pointer_location(CGPoint{50, 5});
    ASSERT_TRUE(post_event(ButtonPress{Button::Left}));
    ASSERT_TRUE(post_event(ButtonRelease{Button::Left}));

    std::vector<std::int64_t> states;
    for (const auto& posted : quartz::posted_events()) states.push_back(posted.event.click_state);
    // In press and release pairs: right 1, left 1, left again 2, left after the jump 1.
    EXPECT_EQ(states, (std::vector<std::int64_t>{1, 1, 1, 1, 2, 2, 1, 1}));
}

}  // namespace
}  // namespace inputsim::quartz_test
