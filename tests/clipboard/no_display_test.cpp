// With neither an X display nor a Wayland compositor there is no clipboard: reads give
// nothing, writes fail, promptly.
#include <gtest/gtest.h>

#include <chrono>

#include "clipboard/clipboard.h"

namespace {

TEST(ClipboardWithoutAnyDisplay, ReadsAndWritesFailPromptly) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(corvane::clipboard::get_text(), std::nullopt);
        EXPECT_FALSE(corvane::clipboard::set_text("text"));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

}  // namespace
