/*
 * Checks two plain lookups: the virtual key code of a key and the log text of an event. Both are
 * compared with literal tables, and a sweep over the named keys adds what a table of samples
 * cannot show, that no code is used twice.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "inputsim/event.h"

namespace inputsim {
namespace {

struct KeyCodeCase {
    KeyboardKey key;
    std::optional<std::uint16_t> code;
};

// An unknown key's number serves as the code while it fits 16 bits. 65536 must be refused: cut to
// 16 bits it would become 0 and type KeyA.
TEST(KeyCode, FollowsTheVirtualKeyTable) {
    const KeyCodeCase cases[] = {
        {Key::KeyA, 0},          {Key::KeyS, 1},           {Key::Function, 63},
        {Key::MetaRight, 54},    {Key::Return, 36},        {Key::Num0, 29},
        {Key::F1, 122},          {Key::Home, std::nullopt}, {Key::Insert, std::nullopt},
        {Key::Kp5, std::nullopt}, {Key::IntlBackslash, std::nullopt},
        {UnknownKey{0}, 0},      {UnknownKey{65535}, 65535}, {UnknownKey{65536}, std::nullopt},
        {UnknownKey{0xFFFFFFFF}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(key_code(c.key), c.code) << to_string(c.key);
}

// Two named keys sharing a code would make one of them type the other.
TEST(KeyCode, NoTwoNamedKeysShareACode) {
    std::set<std::uint16_t> seen;
    // Relies on the named keys being numbered from 0 without gaps. Keys with no code are skipped,
    // so several of them may lack one.
    for (int i = 0; i < kNamedKeyCount; ++i) {
        const Key key = static_cast<Key>(i);
        if (const auto code = key_code(key)) {
            EXPECT_TRUE(seen.insert(*code).second) << key_name(key);
        }
    }
}

TEST(EventText, WritesEachVariantAsTheFailureLogShowsIt) {
    const std::pair<SyntheticEvent, std::string> cases[] = {
        {KeyPress{Key::KeyA}, "KeyPress(KeyA)"},
        {KeyRelease{Key::Home}, "KeyRelease(Home)"},
        {KeyPress{UnknownKey{70000}}, "KeyPress(Unknown(70000))"},
        {ButtonPress{Button::Middle}, "ButtonPress(Middle)"},
        {ButtonRelease{Button::Left}, "ButtonRelease(Left)"},
        {ButtonRelease{UnknownButton{4}}, "ButtonRelease(Unknown(4))"},
        {MouseMove{10.0, 20.5}, "MouseMove { x: 10.0, y: 20.5 }"},
        {MouseMove{-3.0, 0.0}, "MouseMove { x: -3.0, y: 0.0 }"},
        {Wheel{0, -3}, "Wheel { delta_x: 0, delta_y: -3 }"},
    };
    for (const auto& [event, text] : cases) EXPECT_EQ(to_string(event), text);
}

}  // namespace
}  // namespace inputsim
