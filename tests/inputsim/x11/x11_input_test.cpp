// X11 posting through XTest, observed by an independent client on a private Xvfb.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "evdev_keys.h"
#include "inputsim/simulate.h"
#include "x11_fixture.h"
#include "xvfb.h"

namespace x11test {
namespace {

using Kind = Watched::Kind;
using inputsim::Button;
using inputsim::Key;

// gtest takes ownership and sets the environment up before the first test, so the server is there
// when the fixture opens its watcher. The variable exists only to run the registration during
// static initialization.
[[maybe_unused]] auto* const kServer = ::testing::AddGlobalTestEnvironment(new corvane::test::XvfbEnvironment);

// Builds an expected event from kind and detail alone. Position and keysym keep their defaults;
// tests that care about those check the fields separately.
Watched seen_as(Kind kind, unsigned detail) {
    Watched w{};
    w.kind = kind;
    w.detail = detail;
    return w;
}

// Each button gives a down and an up, in the order listed, so clicks({6, 5}) is four events. The
// size of the result is therefore the event count to wait for, not the click count.
std::vector<Watched> clicks(std::initializer_list<unsigned> buttons) {
    std::vector<Watched> out;
    for (unsigned b : buttons) {
        out.push_back(seen_as(Kind::ButtonDown, b));
        out.push_back(seen_as(Kind::ButtonUp, b));
    }
    return out;
}

// The same pairs for one button: repeated_clicks(5, 2) is down, up, down, up, and a count of 0
// gives an empty list.
std::vector<Watched> repeated_clicks(unsigned button, int count) {
    std::vector<Watched> out;
    for (int i = 0; i < count; ++i) {
        out.push_back(seen_as(Kind::ButtonDown, button));
        out.push_back(seen_as(Kind::ButtonUp, button));
    }
    return out;
}

// Drops motion and key events but keeps the order, so wheel and button checks compare clicks only.
std::vector<Watched> only_buttons(const std::vector<Watched>& seen) {
    std::vector<Watched> out;
    for (const auto& e : seen)
        if (e.kind == Kind::ButtonDown || e.kind == Kind::ButtonUp) out.push_back(e);
    return out;
}

std::string describe(const std::vector<Watched>& seen) {
    std::string s;
    for (const auto& e : seen) s += corvane::test::to_string(e) + " ";
    return s;
}

// ---- pointer -------------------------------------------------------------------------

TEST_F(X11InputTest, RelativeMovesLandWhereTheWatcherSeesThePointer) {
    struct Case {
        int dx, dy;
        int x, y;  // expected from (640, 400)
    };
    // Each case is worked out from (640, 400) alone: 640 - 120 = 520 and 400 + 45 = 445. The last
    // one would land at x = 10640 and stops at 1279, the last column.
    const Case cases[] = {
        {5, -3, 645, 397},
        {-120, 45, 520, 445},
        {1, 0, 641, 400},         // below any acceleration threshold
        {10000, -10000, 1279, 0},  // clamped to the screen edge, not wrapped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "move by " << c.dx << "," << c.dy);
        // Starting over keeps the cases independent. The warp moves the pointer too, so its own
        // event is discarded before the move under test.
        watcher_->warp(640, 400);
        watcher_->discard();
        inputsim::move_pointer_by(c.dx, c.dy);
        const auto seen = watcher_->collect(1, kEventTimeout);
        // Has to be fatal, since seen[0] does not exist when nothing arrived.
        ASSERT_EQ(seen.size(), 1u) << describe(seen);
        EXPECT_EQ(seen[0].kind, Kind::Motion);
        EXPECT_EQ(seen[0].x, c.x);
        EXPECT_EQ(seen[0].y, c.y);
        // The position is confirmed in two more ways: through the watcher's own query and through
        // inputsim's, which must agree with the motion event.
        EXPECT_EQ(watcher_->pointer(), (corvane::test::XWatcher::Position{c.x, c.y}));
        EXPECT_EQ(inputsim::pointer_location(), (inputsim::Point{double(c.x), double(c.y)}));
    }
}

TEST_F(X11InputTest, AbsoluteMoveRoundsToThePixelAndRejectsNonFiniteCoordinates) {
    // 100.4 goes down to 100 and 200.6 up to 201; truncation would give 200 for the second.
    ASSERT_TRUE(inputsim::post_event(inputsim::MouseMove{100.4, 200.6}));
    const auto seen = watcher_->collect(1, kEventTimeout);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].x, 100);
    EXPECT_EQ(seen[0].y, 201);

    // Neither value has an integer counterpart, and converting one is undefined in C++, so the
    // post must be refused. Each coordinate is tried once with the other one valid.
    EXPECT_FALSE(inputsim::post_event(inputsim::MouseMove{std::numeric_limits<double>::quiet_NaN(), 5}));
    EXPECT_FALSE(inputsim::post_event(inputsim::MouseMove{5, std::numeric_limits<double>::infinity()}));
    EXPECT_TRUE(watcher_->collect_for(kQuietPeriod).empty());
}

// ---- buttons ---------------------------------------------------------------------------

TEST_F(X11InputTest, ButtonsPressAndReleaseAtThePointer) {
    // X numbers the middle button 2 and the right one 3.
    const std::pair<Button, unsigned> cases[] = {{Button::Left, 1}, {Button::Middle, 2}, {Button::Right, 3}};
    for (const auto& [button, number] : cases) {
        SCOPED_TRACE(inputsim::to_string(inputsim::PointerButton{button}));
        ASSERT_TRUE(inputsim::post_event(inputsim::ButtonPress{button}));
        ASSERT_TRUE(inputsim::post_event(inputsim::ButtonRelease{button}));
        const auto seen = watcher_->collect(2, kEventTimeout);
        EXPECT_EQ(seen, clicks({number})) << describe(seen);
        // Button events carry the pointer's position. The fixture parked it at (640, 400), so this
        // also shows that pressing does not move it.
        for (const auto& e : seen) EXPECT_EQ((std::pair{e.x, e.y}), (std::pair{640, 400}));
    }
}

TEST_F(X11InputTest, UnknownButtonsAreRefusedAndPostNothing) {
    // 1 and 4 are real X buttons, so this shows that an unknown button is refused whatever its
    // number, unlike unknown keys, whose codes are passed on when in range.
    for (std::uint8_t number : {0, 1, 4, 255}) {
        EXPECT_FALSE(inputsim::post_event(inputsim::ButtonPress{inputsim::UnknownButton{number}}));
        EXPECT_FALSE(inputsim::post_event(inputsim::ButtonRelease{inputsim::UnknownButton{number}}));
    }
    // The return values alone would not reveal an event that was sent in spite of the refusal.
    EXPECT_TRUE(watcher_->collect_for(kQuietPeriod).empty());
}

// ---- wheel -----------------------------------------------------------------------------

// Line amounts: one click per line; vertical dy > 0 scrolls down (button 5) because the
// wheel value is -dy, horizontal dx > 0 scrolls left (button 6); horizontal goes first.
TEST_F(X11InputTest, LineScrollsBecomeOneWheelClickPerLine) {
    struct Case {
        double dx, dy;
        std::vector<Watched> expected;
    };
    // The mixed cases pin the order of the axes: {-2, -1} has to finish both clicks of button 7
    // before the one of button 4. Amounts are whole lines, so no case leaves a fraction for the
    // next.
    const Case cases[] = {
        {0, 2, repeated_clicks(5, 2)},
        {0, -3, repeated_clicks(4, 3)},
        {2, 0, repeated_clicks(6, 2)},
        {-1, 0, repeated_clicks(7, 1)},
        {1, 1, clicks({6, 5})},
        {-2, -1, clicks({7, 7, 4})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "scroll_lines(" << c.dx << ", " << c.dy << ")");
        inputsim::scroll_lines(c.dx, c.dy);
        // Waits for two events per click. A surplus click from one case would turn up in the next,
        // and the quiet period after the loop catches one from the last.
        const auto seen = only_buttons(watcher_->collect(c.expected.size(), kEventTimeout));
        EXPECT_EQ(seen, c.expected) << describe(seen);
    }
    EXPECT_TRUE(watcher_->collect_for(kQuietPeriod).empty());
}

// Pixel amounts are gathered into clicks of kPixelsPerClick (40) px; the rest is carried
// per axis with its sign, so slow swipes still scroll and nothing is lost or invented.
TEST_F(X11InputTest, PixelScrollsCarryTheRemainderAcrossCalls) {
    // Steps are not independent: each starts with the carry the previous ones left, so their order
    // matters. The fixture resets the carries, so the first starts from zero.
    struct Step {
        double dx, dy;
        std::vector<Watched> expected;
    };
    // Horizontally the carry runs 25, then 50, which is one click left and 10 kept, then -10, then
    // -40, which is one click right and nothing kept. Vertically the +50 clicks once and leaves
    // +10 at the end.
    const Step steps[] = {
        {0, 30, {}},                     // wheel -30: short of a click
        {0, 30, repeated_clicks(5, 1)},  // -60: one down, -20 carried
        {0, 100, repeated_clicks(5, 3)}, // -120: three down, nothing carried
        {25, 0, {}},                     // the horizontal carry is separate
        {25, -50, clicks({6, 4})},       // +50 left; +50 up (nothing carried before)
        {-20, 0, {}},                    // 10 + -20 = -10: reversing eats the carry first
        {-30, 0, repeated_clicks(7, 1)}, // -40: one right
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(::testing::Message() << "scroll_pixels(" << s.dx << ", " << s.dy << ")");
        inputsim::scroll_pixels(s.dx, s.dy);
        // A step that expects nothing has no event to wait for, so it has to watch for the whole
        // quiet period.
        const auto seen = s.expected.empty() ? watcher_->collect_for(kQuietPeriod)
                                             : watcher_->collect(s.expected.size(), kEventTimeout);
        EXPECT_EQ(only_buttons(seen), s.expected) << describe(seen);
    }
}

TEST_F(X11InputTest, WheelEventsAreWheelValuesInPixelsSharingThePixelCarry) {
    // A wheel value is positive for up, the reverse of scroll_pixels' dy: 80 / 40 is two clicks of
    // button 4, hence four events.
    ASSERT_TRUE(inputsim::post_event(inputsim::Wheel{0, 80}));  // up 2
    EXPECT_EQ(only_buttons(watcher_->collect(4, kEventTimeout)), repeated_clicks(4, 2));

    ASSERT_TRUE(inputsim::post_event(inputsim::Wheel{-60, 0}));  // right 1, -20 carried
    EXPECT_EQ(only_buttons(watcher_->collect(2, kEventTimeout)), repeated_clicks(7, 1));
    // The horizontal sign is the same in both calls, so -20 + 20 leaves a carry of 0.
    inputsim::scroll_pixels(20, 0);  // wheel +20 meets the carried -20: nothing
    EXPECT_TRUE(watcher_->collect_for(kQuietPeriod).empty());

    // One past the 32-bit range. The negative check below uses -2147483649, because -2147483648
    // still fits and is accepted.
    const auto too_big = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    EXPECT_FALSE(inputsim::post_event(inputsim::Wheel{too_big, 0}));
    EXPECT_FALSE(inputsim::post_event(inputsim::Wheel{0, -too_big - 1}));
    // An amount of zero counts as success although it posts nothing; false is kept for refusals.
    EXPECT_TRUE(inputsim::post_event(inputsim::Wheel{0, 0}));
    EXPECT_TRUE(watcher_->collect_for(kQuietPeriod).empty());
}

TEST_F(X11InputTest, HugeScrollAmountsAreCappedPerCall) {
    // 1e12 lines would otherwise mean that many clicks from a single call.
    inputsim::scroll_lines(0, 1e12);
    auto seen = only_buttons(watcher_->collect(2 * inputsim::x11::kMaxClicksPerCall, kEventTimeout));
    EXPECT_EQ(seen, repeated_clicks(5, inputsim::x11::kMaxClicksPerCall));
    // Shows that what exceeds the cap is not posted late.
    EXPECT_TRUE(watcher_->collect_for(kQuietPeriod).empty());

    // The smallest accepted value, about 53.7 million clicks at 40 px each. It is also the one
    // 32-bit value whose negation overflows, so it tests how the magnitude is taken. Negative is
    // down, button 5.
    ASSERT_TRUE(inputsim::post_event(inputsim::Wheel{0, std::numeric_limits<std::int32_t>::min()}));
    seen = only_buttons(watcher_->collect(2 * inputsim::x11::kMaxClicksPerCall, kEventTimeout));
    EXPECT_EQ(seen, repeated_clicks(5, inputsim::x11::kMaxClicksPerCall));
    EXPECT_TRUE(watcher_->collect_for(kQuietPeriod).empty());
}

// ---- keys ------------------------------------------------------------------------------

// The expected keycodes and keysyms come from the server's own evdev keymap (US layout),
// so a wrong table entry shows as the wrong key, not as a restated number.
TEST_F(X11InputTest, NamedKeysPressThePhysicalKeyOfTheirPosition) {
    struct Case {
        Key key;
        unsigned keycode;
        const char* keysym;
    };
    const Case cases[] = {
        {Key::KeyA, 38, "a"},          {Key::KeyZ, 52, "z"},
        {Key::KeyQ, 24, "q"},          {Key::KeyM, 58, "m"},
        {Key::Num1, 10, "1"},          {Key::Num0, 19, "0"},
        {Key::Return, 36, "Return"},   {Key::Escape, 9, "Escape"},
        {Key::Space, 65, "space"},     {Key::Tab, 23, "Tab"},
        {Key::Backspace, 22, "BackSpace"},
        {Key::Insert, 118, "Insert"},  {Key::Delete, 119, "Delete"},
        {Key::Home, 110, "Home"},      {Key::End, 115, "End"},
        {Key::PageUp, 112, "Prior"},   {Key::PageDown, 117, "Next"},
        {Key::UpArrow, 111, "Up"},     {Key::DownArrow, 116, "Down"},
        {Key::LeftArrow, 113, "Left"}, {Key::RightArrow, 114, "Right"},
        {Key::Kp0, 90, "KP_Insert"},   {Key::Kp5, 84, "KP_Begin"},
        {Key::Kp9, 81, "KP_Prior"},    {Key::KpDelete, 91, "KP_Delete"},
        {Key::KpReturn, 104, "KP_Enter"}, {Key::KpPlus, 86, "KP_Add"},
        {Key::KpMinus, 82, "KP_Subtract"}, {Key::KpMultiply, 63, "KP_Multiply"},
        {Key::KpDivide, 106, "KP_Divide"},
        {Key::F1, 67, "F1"},           {Key::F12, 96, "F12"},
        {Key::ShiftLeft, 50, "Shift_L"}, {Key::ControlRight, 105, "Control_R"},
        {Key::Alt, 64, "Alt_L"},       {Key::MetaLeft, 133, "Super_L"},
        {Key::MetaRight, 134, "Super_R"},
        {Key::PrintScreen, 107, "Print"}, {Key::Pause, 127, "Pause"},
        {Key::IntlBackslash, 94, "less"},
        {Key::BackQuote, 49, "grave"}, {Key::Quote, 48, "apostrophe"},
        {Key::BackSlash, 51, "backslash"}, {Key::SemiColon, 47, "semicolon"},
        {Key::VolumeUp, 123, "XF86AudioRaiseVolume"}, {Key::VolumeDown, 122, "XF86AudioLowerVolume"},
        {Key::VolumeMute, 121, "XF86AudioMute"},   {Key::MediaPlayPause, 172, "XF86AudioPlay"},
        {Key::MediaNextTrack, 171, "XF86AudioNext"}, {Key::MediaPreviousTrack, 173, "XF86AudioPrev"},
        {Key::MediaStop, 174, "XF86AudioStop"},    {Key::BrightnessUp, 233, "XF86MonBrightnessUp"},
        {Key::BrightnessDown, 232, "XF86MonBrightnessDown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(inputsim::key_name(c.key));
        ASSERT_TRUE(inputsim::post_event(inputsim::KeyPress{c.key}));
        ASSERT_TRUE(inputsim::post_event(inputsim::KeyRelease{c.key}));
        const auto seen = watcher_->collect(2, kEventTimeout);
        ASSERT_EQ(seen.size(), 2u) << describe(seen);
        EXPECT_EQ(seen[0].kind, Kind::KeyDown);
        EXPECT_EQ(seen[1].kind, Kind::KeyUp);
        EXPECT_EQ(seen[0].detail, c.keycode);
        EXPECT_EQ(seen[1].detail, c.keycode);
        EXPECT_EQ(seen[0].keysym, c.keysym);
    }
}

// A copy-paste slip in the table would make two keys type the same thing.
TEST(X11KeyTable, EveryNamedKeyHasItsOwnPosition) {
    // Indexed by evdev code; holds the number of the key that claimed it, or -1 while it is free.
    // The range assertions below run first, so the index stays inside the vector.
    std::vector<int> owner(1024, -1);
    // Relies on the named keys being numbered from 0 without gaps. Key::Function is included: it
    // needs a code of its own even though posting it to X is refused.
    for (int i = 0; i < inputsim::kNamedKeyCount; ++i) {
        const int code = inputsim::linux_keys::evdev_code(static_cast<Key>(i));
        ASSERT_GT(code, 0) << inputsim::key_name(static_cast<Key>(i));
        ASSERT_LT(code, 1024);
        // gtest evaluates the streamed message only on failure, when owner[code] is a real key
        // number and not -1.
        EXPECT_EQ(owner[code], -1) << inputsim::key_name(static_cast<Key>(i)) << " shares evdev code " << code
                                   << " with " << inputsim::key_name(static_cast<Key>(owner[code]));
        owner[code] = i;
    }
}

TEST_F(X11InputTest, EveryNamedKeyButFunctionPosts) {
    std::size_t posted = 0;
    for (int i = 0; i < inputsim::kNamedKeyCount; ++i) {
        const Key key = static_cast<Key>(i);
        // Lock keys would change the state of the keys after them; they still post.
        const bool ok_press = inputsim::post_event(inputsim::KeyPress{key});
        // Released whatever the press returned, so no key stays down while the next ones are
        // posted.
        const bool ok_release = inputsim::post_event(inputsim::KeyRelease{key});
        EXPECT_EQ(ok_press, key != Key::Function) << inputsim::key_name(key);
        EXPECT_EQ(ok_release, key != Key::Function) << inputsim::key_name(key);
        // Counts the press and its release together; the total is what the watcher must see after
        // the loop.
        if (ok_press) posted += 2;
    }
    const auto seen = watcher_->collect(posted, kEventTimeout);
    EXPECT_EQ(seen.size(), posted);
    // Leave no lock key toggled for the tests that follow.
    for (Key lock : {Key::CapsLock, Key::NumLock, Key::ScrollLock}) {
        // The loop pressed each lock key once, so one more press switches it back.
        inputsim::post_event(inputsim::KeyPress{lock});
        inputsim::post_event(inputsim::KeyRelease{lock});
    }
}

TEST_F(X11InputTest, RawKeycodesPostOnlyWithinTheXRange) {
    struct Case {
        std::uint32_t code;
        bool posts;
    };
    // X keycodes run from 8 to 255, so both ends and their outer neighbours are tried. The large
    // values catch a check made after narrowing: 1000 cut to 8 bits is 232, and 0xffffffff is 255,
    // both valid codes.
    const Case cases[] = {{38, true}, {8, true}, {255, true}, {7, false}, {0, false}, {256, false},
                          {1000, false}, {0xffffffffu, false}};
    // Gathers the events of the accepted codes over all cases. They are compared once, in order,
    // so a refused code that was posted anyway would show up between them or in the quiet period.
    std::vector<Watched> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(inputsim::post_event(inputsim::KeyPress{inputsim::UnknownKey{c.code}}), c.posts);
        EXPECT_EQ(inputsim::post_event(inputsim::KeyRelease{inputsim::UnknownKey{c.code}}), c.posts);
        if (c.posts) {
            expected.push_back(seen_as(Kind::KeyDown, c.code));
            expected.push_back(seen_as(Kind::KeyUp, c.code));
        }
    }
    // A named key is refused here as well, because X has no keycode to post for it.
    EXPECT_FALSE(inputsim::post_event(inputsim::KeyPress{Key::Function}));
    const auto seen = watcher_->collect(expected.size(), kEventTimeout);
    EXPECT_EQ(seen, expected) << describe(seen);
    EXPECT_TRUE(watcher_->collect_for(kQuietPeriod).empty());
}

}  // namespace
}  // namespace x11test
