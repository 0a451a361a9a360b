/*
 * Checks relative pointer moves: move_pointer_by takes the current location and held buttons, adds
 * the offset and posts one motion event at the resulting absolute position. The tests set that
 * state in the recorder first and compare the whole posted event afterwards.
 */
#include <limits>
#include <optional>
#include <string>

#include "quartz_fixture.h"

namespace inputsim::quartz_test {
namespace {

struct ButtonsCase {
    std::string name;
    // Bit 0 is the left button and bit 1 the right; higher bits are other buttons.
    std::uint64_t pressed_buttons;
    CGEventType expected_type;
};

void PrintTo(const ButtonsCase& c, std::ostream* os) { *os << c.name; }

class MoveWithButtonsTest : public QuartzTest, public ::testing::WithParamInterface<ButtonsCase> {};

TEST_P(MoveWithButtonsTest, PostsMotionOfTheKindTheHeldButtonsCallFor) {
    // The half point must survive: 100.5 + 5 gives 105.5, and 200 - 7 gives 193.
    quartz::set_pointer_location(CGPoint{100.5, 200});
    quartz::set_pressed_mouse_buttons(GetParam().pressed_buttons);

    move_pointer_by(5, -7);

    // mouse_event expects the left button number for every type, right drags included.
    EXPECT_EQ(posted(), std::vector<RecordedEvent>{mouse_event(GetParam().expected_type, 105.5, 193)});
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, MoveWithButtonsTest,
    ::testing::Values(ButtonsCase{"NoneHeld", 0, kCGEventMouseMoved},
                      ButtonsCase{"LeftHeld", 0b01, kCGEventLeftMouseDragged},
                      ButtonsCase{"RightHeld", 0b10, kCGEventRightMouseDragged},
                      ButtonsCase{"BothHeldLeftWins", 0b11, kCGEventLeftMouseDragged},
                      ButtonsCase{"OnlyOtherButtonsHeld", 0b100, kCGEventMouseMoved}),
    [](const ::testing::TestParamInfo<ButtonsCase>& info) { return info.param.name; });

TEST_F(QuartzTest, MoveByNothingStillPostsAtTheCurrentLocation) {
    quartz::set_pointer_location(CGPoint{640, 480});

    move_pointer_by(0, 0);

    EXPECT_EQ(posted(), std::vector<RecordedEvent>{mouse_event(kCGEventMouseMoved, 640, 480)});
}

TEST_F(QuartzTest, MoveFromAnUnreadableLocationStartsAtTheOrigin) {
    quartz::set_pointer_location(std::nullopt);

    move_pointer_by(12, -3);

    EXPECT_EQ(posted(), std::vector<RecordedEvent>{mouse_event(kCGEventMouseMoved, 12, -3)});
}

TEST_F(QuartzTest, ExtremeMovesAreNotClampedOrWrapped) {
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    quartz::set_pointer_location(CGPoint{-1, 1});

    move_pointer_by(kMin, kMax);

    // The sums are done in double: -1 + kMin is -2147483649 and 1 + kMax is 2147483648, both just
    // outside 32 bits.
    EXPECT_EQ(posted(), std::vector<RecordedEvent>{mouse_event(kCGEventMouseMoved, -1.0 + kMin, 1.0 + kMax)});
}

TEST_F(QuartzTest, MoveWithoutAnEventSourcePostsNothing) {
    quartz::set_source_creation_fails(true);

    move_pointer_by(3, 4);

    // Looking at created events too shows that the move gives up before building one, not merely
    // before posting it.
    EXPECT_TRUE(quartz::created_events().empty());
    EXPECT_TRUE(posted().empty());
}

}  // namespace
}  // namespace inputsim::quartz_test
