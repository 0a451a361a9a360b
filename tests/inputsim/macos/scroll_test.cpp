// Fractional scrolling through the shared carries down to the Quartz wheel events.
#include <limits>

#include "quartz_fixture.h"

namespace inputsim::quartz_test {
namespace {

constexpr auto kLine = kCGScrollEventUnitLine;
constexpr auto kPixel = kCGScrollEventUnitPixel;

// Horizontal amounts travel on the second of two wheels, vertical ones on the only
// wheel and negated.
RecordedEvent horizontal(CGScrollEventUnit unit, std::int32_t h) { return wheel_event(unit, 2, 0, h); }
RecordedEvent vertical(CGScrollEventUnit unit, std::int32_t wheel_value) { return wheel_event(unit, 1, wheel_value, 0); }

using Events = std::vector<RecordedEvent>;

class ScrollTest : public QuartzTest {
protected:
    // Returns what the call posted and forgets it, so each step is checked on its own.
    static Events posted_by_last_step() {
        Events events = posted();
        quartz::reset();
        return events;
    }
};

TEST_F(ScrollTest, PixelFractionsAreCarriedUntilTheyMakeAWholePixel) {
    scroll_pixels(0, -3.4);
    EXPECT_EQ(posted_by_last_step(), Events{vertical(kPixel, 3)});

    scroll_pixels(0, -0.7);  // -1.1 with the carry
    EXPECT_EQ(posted_by_last_step(), Events{vertical(kPixel, 1)});

    // About -0.1 is left: -0.85 more stays short of a pixel, another -0.1 completes it.
    scroll_pixels(0, -0.85);
    EXPECT_EQ(posted_by_last_step(), Events{});
    scroll_pixels(0, -0.1);
    EXPECT_EQ(posted_by_last_step(), Events{vertical(kPixel, 1)});
}

TEST_F(ScrollTest, LineFractionsBuildUpAcrossCalls) {
    scroll_lines(0.4, 0);
    EXPECT_EQ(posted_by_last_step(), Events{});
    scroll_lines(0.4, 0);
    EXPECT_EQ(posted_by_last_step(), Events{});
    scroll_lines(0.4, 0);
    EXPECT_EQ(posted_by_last_step(), Events{horizontal(kLine, 1)});

    // About 0.2 is left.
    scroll_lines(0.7, 0);
    EXPECT_EQ(posted_by_last_step(), Events{});
    scroll_lines(0.2, 0);
    EXPECT_EQ(posted_by_last_step(), Events{horizontal(kLine, 1)});
}

TEST_F(ScrollTest, DiagonalScrollPostsHorizontalThenVertical) {
    scroll_lines(2.0, -2.0);
    EXPECT_EQ(posted_by_last_step(), (Events{horizontal(kLine, 2), vertical(kLine, 2)}));

    scroll_pixels(-2.5, 1.5);
    EXPECT_EQ(posted_by_last_step(), (Events{horizontal(kPixel, -2), vertical(kPixel, -1)}));
}

TEST_F(ScrollTest, LineAndPixelCarriesNeverMix) {
    scroll_lines(0.6, 0);
    scroll_pixels(0.6, 0);
    EXPECT_EQ(posted_by_last_step(), Events{}) << "0.6 line and 0.6 pixel are not 1.2 of anything";

    scroll_lines(0.6, 0);
    EXPECT_EQ(posted_by_last_step(), Events{horizontal(kLine, 1)});
    scroll_pixels(0, 0.6);
    scroll_pixels(0.6, 0);
    EXPECT_EQ(posted_by_last_step(), Events{horizontal(kPixel, 1)});
}

TEST_F(ScrollTest, SaturatedAmountsKeepTheirDirection) {
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();

    // The most negative vertical amount has no 32-bit negation; it must still scroll
    // as far as possible the same way, not wrap around.
    scroll_pixels(0x1p40, -0x1p40);
    EXPECT_EQ(posted_by_last_step(), (Events{horizontal(kPixel, kMax), vertical(kPixel, kMax)}));

    scroll_pixels(-0x1p40, 0x1p40);
    EXPECT_EQ(posted_by_last_step(), (Events{horizontal(kPixel, kMin), vertical(kPixel, -kMax)}));
}

TEST_F(ScrollTest, ScrollWithoutAnEventSourcePostsNothing) {
    quartz::set_source_creation_fails(true);

    scroll_lines(3, 3);

    EXPECT_TRUE(quartz::created_events().empty());
    EXPECT_EQ(posted_by_last_step(), Events{});
}

}  // namespace
}  // namespace inputsim::quartz_test
