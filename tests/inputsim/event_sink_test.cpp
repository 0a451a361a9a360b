// The skeleton every backend posts through: each kind of event reaches its own call, and a
// wheel beyond 32 bits is refused before any backend sees it.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "event_sink.h"

namespace inputsim {
namespace {

struct Calls final : EventSink {
    std::vector<std::string> seen;
    bool answer = true;

    bool key(const KeyboardKey& key, bool pressed) override {
        seen.push_back((pressed ? "key down " : "key up ") + to_string(key));
        return answer;
    }
    bool button(const PointerButton& button, bool pressed) override {
        seen.push_back((pressed ? "button down " : "button up ") + to_string(button));
        return answer;
    }
    bool wheel(std::int32_t delta_x, std::int32_t delta_y) override {
        seen.push_back("wheel " + std::to_string(delta_x) + " " + std::to_string(delta_y));
        return answer;
    }
    // move_to is left to the default: most desktops let no client place the pointer.
};

TEST(EventSink, EachKindReachesItsCallAndItsAnswerIsThePosts) {
    constexpr std::int64_t kBeyond = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    const struct {
        SyntheticEvent event;
        std::vector<std::string> seen;
        bool posted;
    } cases[] = {
        {KeyPress{Key::Home}, {"key down Home"}, true},
        {KeyRelease{UnknownKey{300}}, {"key up Unknown(300)"}, true},
        {ButtonPress{Button::Middle}, {"button down Middle"}, true},
        {ButtonRelease{UnknownButton{9}}, {"button up Unknown(9)"}, true},
        {MouseMove{10, 20}, {}, false},
        {Wheel{-3, 2}, {"wheel -3 2"}, true},
        {Wheel{std::numeric_limits<std::int32_t>::min(), 0}, {"wheel -2147483648 0"}, true},
        {Wheel{0, kBeyond}, {}, false},
        {Wheel{-kBeyond - 1, 0}, {}, false},
    };
    for (const auto& c : cases) {
        Calls calls;
        EXPECT_EQ(dispatch(calls, c.event), c.posted) << to_string(c.event);
        EXPECT_EQ(calls.seen, c.seen) << to_string(c.event);
    }
    Calls refusing;
    refusing.answer = false;
    EXPECT_FALSE(dispatch(refusing, KeyPress{Key::KeyA}));
}

}  // namespace
}  // namespace inputsim
