// Only lower bounds: a slow machine may post later, never sooner.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "inputsim/pacing.h"

namespace inputsim {
namespace {

using std::chrono::steady_clock;

TEST(Pacing, ASlotIsClaimedOnlyOneIntervalAfterThePrevious) {
    constexpr auto kInterval = std::chrono::milliseconds(10);
    set_post_interval(kInterval);
    wait_for_post_slot();
    // The previous slot has long expired: the first claim below is immediate, so any
    // time counted is the second claim waiting for the first.
    std::this_thread::sleep_for(2 * kInterval);

    const auto start = steady_clock::now();
    wait_for_post_slot();
    wait_for_post_slot();

    EXPECT_GE(steady_clock::now() - start, kInterval);
    set_post_interval(kDefaultPostInterval);
}

TEST(Pacing, SlotsAreSpacedAcrossThreads) {
    constexpr auto kInterval = std::chrono::milliseconds(10);
    set_post_interval(kInterval);
    wait_for_post_slot();
    std::this_thread::sleep_for(2 * kInterval);

    const auto start = steady_clock::now();
    std::thread a(wait_for_post_slot);
    std::thread b(wait_for_post_slot);
    std::thread c(wait_for_post_slot);
    a.join();
    b.join();
    c.join();

    EXPECT_GE(steady_clock::now() - start, 2 * kInterval);
    set_post_interval(kDefaultPostInterval);
}

}  // namespace
}  // namespace inputsim
