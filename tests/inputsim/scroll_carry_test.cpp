// The scroll carries, seen through the recording backend.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

#include "inputsim/recording.h"
#include "inputsim/simulate.h"

namespace inputsim {
namespace {

using recording::Recorded;
using recording::ScrollPost;

class ScrollCarryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Carries live for the whole process. An amount of 2^60 swallows any fraction
        // a carry can hold and has none of its own, so both carries end up zero.
        scroll_lines(0x1p60, 0x1p60);
        scroll_pixels(0x1p60, 0x1p60);
        recording::reset();
    }
    void TearDown() override {
        recording::reset();
    }
};

using Posts = std::vector<Recorded>;

// What the backend is given: wheel values, horizontal first, the vertical one negated
// (positive = up).
Recorded horizontal(std::int64_t amount, ScrollUnit unit) { return ScrollPost{ScrollAxis::Horizontal, amount, unit}; }
Recorded vertical(std::int64_t wheel, ScrollUnit unit) { return ScrollPost{ScrollAxis::Vertical, wheel, unit}; }

TEST_F(ScrollCarryTest, WholeAmountsArePostedTogetherAndFractionsWait) {
    scroll_lines(2.75, -1.5);
    EXPECT_EQ(recording::take(), (Posts{horizontal(2, ScrollUnit::Line), vertical(1, ScrollUnit::Line)}));

    scroll_lines(0.25, -0.5);  // completes both carried fractions
    EXPECT_EQ(recording::take(), (Posts{horizontal(1, ScrollUnit::Line), vertical(1, ScrollUnit::Line)}));

    scroll_lines(0.5, 0.5);
    EXPECT_EQ(recording::take(), Posts{}) << "nothing may be left over from the exact sums above";
}

TEST_F(ScrollCarryTest, OppositeAmountsCancelInsteadOfPosting) {
    scroll_pixels(0, 0.75);
    scroll_pixels(0, -0.5);
    scroll_pixels(0, -0.5);  // 0.75 - 1.0 = -0.25
    EXPECT_EQ(recording::take(), Posts{});

    scroll_pixels(0, -0.75);
    EXPECT_EQ(recording::take(), (Posts{vertical(1, ScrollUnit::Pixel)}));
}

TEST_F(ScrollCarryTest, AbsurdAmountsSaturateAndDoNotPoisonTheCarry) {
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    const double inf = std::numeric_limits<double>::infinity();

    scroll_pixels(inf, -1e300);
    EXPECT_EQ(recording::take(),
              (Posts{horizontal(kMax, ScrollUnit::Pixel), vertical(-std::int64_t{kMin}, ScrollUnit::Pixel)}))
        << "the negated minimum does not wrap";

    scroll_pixels(std::nan(""), 0);
    EXPECT_EQ(recording::take(), Posts{});

    // After those, ordinary scrolling still works from a clean carry.
    scroll_pixels(0.5, 0.5);
    scroll_pixels(0.5, 0.5);
    EXPECT_EQ(recording::take(), (Posts{horizontal(1, ScrollUnit::Pixel), vertical(-1, ScrollUnit::Pixel)}));
}

}  // namespace
}  // namespace inputsim
