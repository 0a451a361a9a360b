// Paced posts on X11 reach the server at least one post interval apart.
#include <gtest/gtest.h>

#include <thread>

#include "inputsim/simulate.h"
#include "x11_fixture.h"

namespace x11test {
namespace {

// The default interval, and a long one where the server's own time stamps can show the
// gap despite its scheduling jitter.
TEST_F(X11InputTest, TwoMovesInARowAreSpacedByThePostInterval) {
    using std::chrono::milliseconds;
    constexpr milliseconds kServerJitter{10};
    for (const std::chrono::nanoseconds interval : {inputsim::kDefaultPostInterval, std::chrono::nanoseconds(40ms)}) {
        SCOPED_TRACE(::testing::Message() << interval.count() << " ns");
        inputsim::set_post_interval(interval);
        watcher_->warp(640, 400);
        watcher_->discard();
        // Let any earlier slot expire, so that only the second move can have waited.
        std::this_thread::sleep_for(2 * interval);
        const auto start = std::chrono::steady_clock::now();
        inputsim::move_pointer_by(3, 0);
        inputsim::move_pointer_by(3, 0);
        EXPECT_GE(std::chrono::steady_clock::now() - start, interval);

        const auto seen = watcher_->collect(2, kEventTimeout);
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[1].x, 646);
        const auto server_gap = milliseconds(static_cast<long>(seen[1].time - seen[0].time));
        if (interval > kServerJitter) {
            EXPECT_GE(server_gap, interval - kServerJitter);
        }
    }
}

}  // namespace
}  // namespace x11test
