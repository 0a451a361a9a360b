// Waits for a condition that another process or thread brings about.
#pragma once

#include <chrono>
#include <thread>

namespace corvane::test {

// True once `pred` holds, false if it still does not after `limit`; looks every 10 ms.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace corvane::test
