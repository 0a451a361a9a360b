#include <gtest/gtest.h>

#include <string>

#include "inputsim/event.h"

namespace inputsim {
namespace {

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
