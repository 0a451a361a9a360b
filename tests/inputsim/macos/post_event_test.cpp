#include <limits>
#include <optional>
#include <string>

#include "quartz_fixture.h"

namespace inputsim::quartz_test {
namespace {

// Held in 64 bits so that one past either limit can be formed in the table without overflowing.
constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();

// The pointer sits somewhere fractional so a button event that ignores it shows.
constexpr CGPoint kPointer{120.5, 340.25};

struct PostCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    std::string name;
    SyntheticEvent event;
    std::optional<RecordedEvent> expected;  // nullopt: post_event fails and posts nothing
};

// GoogleTest finds this through the argument's type; failures then show the case name instead of
// raw bytes.
void PrintTo(const PostCase& c, std::ostream* os) { *os << c.name; }

class PostEventTest : public QuartzTest, public ::testing::WithParamInterface<PostCase> {};

TEST_P(PostEventTest, PostsTheMatchingQuartzEventOrNothing) {
    quartz::set_pointer_location(kPointer);
    const PostCase& c = GetParam();

    // The result must agree with what was posted: true with exactly one event, false with none.
    EXPECT_EQ(post_event(c.event), c.expected.has_value()) << to_string(c.event);

    if (c.expected)
        EXPECT_EQ(posted(), std::vector<RecordedEvent>{*c.expected});
    else
        EXPECT_TRUE(posted().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Events, PostEventTest,
    ::testing::Values(
        PostCase{"KeyPressKeyA", KeyPress{Key::KeyA}, key_event(0, true)},
        PostCase{"KeyReleaseKeyS", KeyRelease{Key::KeyS}, key_event(1, false)},
        PostCase{"KeyPressMetaRight", KeyPress{Key::MetaRight}, key_event(54, true)},
        PostCase{"KeyPressHomeHasNoCode", KeyPress{Key::Home}, std::nullopt},
        PostCase{"KeyReleaseKp5HasNoCode", KeyRelease{Key::Kp5}, std::nullopt},
        PostCase{"KeyPressUnknownLargestCode", KeyPress{UnknownKey{65535}}, key_event(65535, true)},
        PostCase{"KeyPressUnknownBeyond16Bits", KeyPress{UnknownKey{65536}}, std::nullopt},
        // Characters carry their text, so any of them reaches any layout.
        PostCase{"CharacterWithItsText", KeyPress{CharacterKey{U'é'}}, typing_event(0, true, u"é")},
        PostCase{"CharacterOutsideTheBasicPlane", KeyRelease{CharacterKey{U'😀'}}, typing_event(0, false, u"😀")},
        PostCase{"VIsAlsoTheKeyOfV", KeyPress{CharacterKey{U'v'}}, typing_event(9, true, u"v")},
        PostCase{"NoSuchCharacter", KeyPress{CharacterKey{0xd800}}, std::nullopt},
        PostCase{"ButtonPressLeft", ButtonPress{Button::Left},
                 mouse_event(kCGEventLeftMouseDown, kPointer.x, kPointer.y)},
        PostCase{"ButtonReleaseLeft", ButtonRelease{Button::Left},
                 mouse_event(kCGEventLeftMouseUp, kPointer.x, kPointer.y)},
        PostCase{"ButtonPressRight", ButtonPress{Button::Right},
                 mouse_event(kCGEventRightMouseDown, kPointer.x, kPointer.y)},
        PostCase{"ButtonReleaseRight", ButtonRelease{Button::Right},
                 mouse_event(kCGEventRightMouseUp, kPointer.x, kPointer.y)},
        PostCase{"ButtonPressMiddle", ButtonPress{Button::Middle}, std::nullopt},
        PostCase{"ButtonReleaseUnknown", ButtonRelease{UnknownButton{4}}, std::nullopt},
        PostCase{"MouseMoveIsAbsolute", MouseMove{10.0, 20.5}, mouse_event(kCGEventMouseMoved, 10.0, 20.5)},
        PostCase{"WheelFirstWheelIsVertical", Wheel{7, -3}, wheel_event(kCGScrollEventUnitPixel, 2, -3, 7)},
        PostCase{"WheelAt32BitLimits", Wheel{kI32Min, kI32Max},
                 wheel_event(kCGScrollEventUnitPixel, 2, static_cast<std::int32_t>(kI32Max),
                             static_cast<std::int32_t>(kI32Min))},
        PostCase{"WheelVerticalAbove32Bits", Wheel{0, kI32Max + 1}, std::nullopt},
        PostCase{"WheelHorizontalBelow32Bits", Wheel{kI32Min - 1, 0}, std::nullopt}),
    [](const ::testing::TestParamInfo<PostCase>& info) { return info.param.name; });

TEST_F(QuartzTest, ButtonEventsFailWhenThePointerCannotBeLocated) {
    // A button event takes its position from the pointer, so without one it must fail;
    // move_pointer_by, by contrast, starts from the origin.
    quartz::set_pointer_location(std::nullopt);

    EXPECT_FALSE(post_event(ButtonPress{Button::Left}));
    EXPECT_FALSE(post_event(ButtonRelease{Button::Right}));
    EXPECT_TRUE(posted().empty());
}

TEST_F(QuartzTest, NothingIsPostedWithoutAnEventSource) {
    quartz::set_source_creation_fails(true);

    // SyntheticEvent is spelled out in each element because a braced list in a range-for needs one
    // common type.
    for (const SyntheticEvent& event : {SyntheticEvent{KeyPress{Key::KeyA}}, SyntheticEvent{ButtonPress{Button::Left}},
                                        SyntheticEvent{MouseMove{1, 2}}, SyntheticEvent{Wheel{1, 1}}})
        EXPECT_FALSE(post_event(event)) << to_string(event);
    EXPECT_TRUE(quartz::created_events().empty());
    EXPECT_TRUE(posted().empty());
}

TEST_F(QuartzTest, AnEventThatCannotBeCreatedIsAFailure) {
    // Creating the source still works here. Any source made before the failure must be released
    // all the same, which the fixture checks after the test.
    quartz::set_event_creation_fails(true);

    EXPECT_FALSE(post_event(KeyPress{Key::KeyA}));
    EXPECT_FALSE(post_event(MouseMove{1, 2}));
    EXPECT_FALSE(post_event(Wheel{0, 1}));
    EXPECT_TRUE(posted().empty());
}

TEST_F(QuartzTest, PointerLocationReadsTheCurrentPositionOrNothing) {
    quartz::set_pointer_location(CGPoint{-50.5, 1080});
    EXPECT_EQ(pointer_location(), (Point{-50.5, 1080}));

    quartz::set_pointer_location(std::nullopt);
    EXPECT_EQ(pointer_location(), std::nullopt);
    EXPECT_TRUE(posted().empty()) << "reading the location must not post anything";
}

}  // namespace
}  // namespace inputsim::quartz_test
