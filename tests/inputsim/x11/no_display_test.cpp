// With no reachable X server (DISPLAY empty), posting reports
// failure and the other calls return without posting.
#include <gtest/gtest.h>

#include <chrono>

#include "inputsim/simulate.h"
#include "xtest_backend.h"

namespace {

TEST(X11WithoutDisplay, EveryCallFailsQuietlyAndPromptly) {
    inputsim::use_backend(inputsim::x11::make_xtest_backend());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(inputsim::post_event(inputsim::KeyPress{inputsim::Key::KeyA}));
    EXPECT_FALSE(inputsim::post_event(inputsim::ButtonPress{inputsim::Button::Left}));
    EXPECT_FALSE(inputsim::post_event(inputsim::MouseMove{10, 10}));
    EXPECT_EQ(inputsim::pointer_location(), std::nullopt);
    for (int i = 0; i < 100; ++i) {
        inputsim::move_pointer_by(1, 1);
        inputsim::scroll_lines(0, 1);
        inputsim::scroll_pixels(0, 50);
    }
    // A missing server is not looked for on every post.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
