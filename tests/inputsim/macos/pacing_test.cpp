// Paced posts go through the shared post slot. Only lower bounds are checked: a slow
// machine may post later, never sooner.
#include <thread>

#include "quartz_fixture.h"

namespace inputsim::quartz_test {
namespace {

using std::chrono::steady_clock;

class PacingTest : public QuartzTest {
protected:
    void SetUp() override {
        QuartzTest::SetUp();
        set_post_interval(kDefaultPostInterval);
        // Let the slot claimed while emptying the carries expire, so the first post of
        // a test has nothing to wait for and any wait seen belongs to the second.
        std::this_thread::sleep_for(2 * kDefaultPostInterval);
    }
};

TEST_F(PacingTest, SecondOfTwoMovesWaitsOutTheInterval) {
    const auto start = steady_clock::now();

    move_pointer_by(1, 0);
    move_pointer_by(1, 0);

    const auto events = quartz::posted_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_GE(events[1].posted_at - start, kDefaultPostInterval);
}

TEST_F(PacingTest, EachScrollAxisTakesItsOwnSlot) {
    const auto start = steady_clock::now();

    scroll_lines(1, 1);

    const auto events = quartz::posted_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_GE(events[1].posted_at - start, kDefaultPostInterval);
}

TEST_F(PacingTest, AScrollAfterAMoveWaitsToo) {
    const auto start = steady_clock::now();

    move_pointer_by(1, 0);
    scroll_pixels(0, 1);

    const auto events = quartz::posted_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_GE(events[1].posted_at - start, kDefaultPostInterval);
}

}  // namespace
}  // namespace inputsim::quartz_test
