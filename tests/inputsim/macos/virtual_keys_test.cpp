#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "simulate/virtual_keys.h"

namespace inputsim::macos {
namespace {

struct KeyCodeCase {
    KeyboardKey key;
    std::optional<std::uint16_t> code;
};

TEST(VirtualKeyCode, FollowsTheVirtualKeyTable) {
    const KeyCodeCase cases[] = {
        {Key::KeyA, 0},          {Key::KeyS, 1},           {Key::Function, 63},
        {Key::MetaRight, 54},    {Key::Return, 36},        {Key::Num0, 29},
        {Key::F1, 122},          {Key::Home, std::nullopt}, {Key::Insert, std::nullopt},
        {Key::Kp5, std::nullopt}, {Key::IntlBackslash, std::nullopt},
        {UnknownKey{0}, 0},      {UnknownKey{65535}, 65535}, {UnknownKey{65536}, std::nullopt},
        {UnknownKey{0xFFFFFFFF}, std::nullopt},
        {Key::VolumeUp, std::nullopt}, {Key::MediaPlayPause, std::nullopt},  // system-defined events
        {CharacterKey{U'a'}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(virtual_key_code(c.key), c.code) << to_string(c.key);
}

// Two named keys sharing a code would make one of them type the other.
TEST(VirtualKeyCode, NoTwoNamedKeysShareACode) {
    std::set<std::uint16_t> seen;
    for (int i = 0; i < kNamedKeyCount; ++i) {
        const Key key = static_cast<Key>(i);
        if (const auto code = virtual_key_code(key)) {
            EXPECT_TRUE(seen.insert(*code).second) << key_name(key);
        }
    }
}

}  // namespace
}  // namespace inputsim::macos
