// Polling for a condition and summing up rounds: what the start-up benches share.
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace corvane::bench {

// Whether pred() became true within the limit, checked every poll.
template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit,
                std::chrono::microseconds poll = std::chrono::milliseconds(1)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(poll);
    }
    return true;
}

// The value below which the share q (0 to 1) of a non-empty set of rounds lies (nearest rank).
inline double quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

// The middle value of a non-empty set of rounds.
inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace corvane::bench
