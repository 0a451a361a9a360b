// Messages per second for one connection: a token bucket that holds two seconds' worth,
// so a burst of candidates passes and a steady flood does not.
#pragma once

#include <algorithm>
#include <chrono>

namespace corvane::server {

class RateLimiter {
public:
    explicit RateLimiter(double per_second) : rate_(per_second), capacity_(2 * per_second), tokens_(capacity_) {}

    // Takes one message's token at `now`; false when none is left.
    bool take(std::chrono::steady_clock::time_point now) {
        if (last_ != std::chrono::steady_clock::time_point{}) {
            const double elapsed = std::chrono::duration<double>(now - last_).count();
            tokens_ = std::min(capacity_, tokens_ + elapsed * rate_);
        }
        last_ = now;
        if (tokens_ < 1) return false;
        tokens_ -= 1;
        return true;
    }

private:
    double rate_;
    double capacity_;
    double tokens_;
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace corvane::server
