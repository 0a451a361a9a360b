// Holds back repeats of a kind of log line: a flood of refused connections or dropped
// relays writes one line per interval and a count of those left out, instead of a line
// each (which an attacker could use to fill the disk or bury what matters).
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "server/tunables.h"

namespace corvane::server {

class LogThrottle {
public:
    using Clock = std::chrono::steady_clock;

    explicit LogThrottle(Clock::duration interval = kLogThrottleInterval) : interval_(interval) {}

    // Whether a line of `kind` may be written at `now`: nothing while one was written less
    // than an interval ago, else how many of that kind were held back since. Kinds are a
    // fixed, small set (a reason, never a peer's address). Safe from any thread.
    std::optional<std::size_t> admit(std::string_view kind, Clock::time_point now);

    // " (N more like it not logged)", or "" for none.
    static std::string held_back_note(std::size_t count);

private:
    struct State {
        Clock::time_point last;
        std::size_t held_back = 0;
    };
    const Clock::duration interval_;
    std::mutex lock_;
    std::unordered_map<std::string, State> kinds_;
};

// "relay to <address> dropped: <reason>", at most once per interval for the whole process.
void log_dropped_relay(const std::string& recipient, std::string_view reason);

}  // namespace corvane::server
