/*
 * Lets one log line per kind through in each interval and counts the rest, so that the next line
 * can say how many were left out; dropped relays share one throttle and one kind, whatever the
 * reason or recipient.
 */
#include "server/log_throttle.h"

#include <fmt/format.h>

#include "server/addresses.h"
#include "server/server_log.h"

namespace corvane::server {

std::optional<std::size_t> LogThrottle::admit(std::string_view kind, Clock::time_point now) {
    std::lock_guard guard(lock_);
    const auto found = kinds_.find(std::string(kind));
    if (found == kinds_.end()) {
        kinds_.emplace(std::string(kind), State{now, 0});
        return 0;
    }
    State& state = found->second;
    // With the default 10 s, lines at 0, 3 and 7 s give 0, nothing and nothing; the next, at 12 s,
    // gives 2.
    if (now - state.last < interval_) {
        ++state.held_back;
        return std::nullopt;
    }
    const std::size_t held_back = state.held_back;
    state = State{now, 0};
    return held_back;
}

std::string LogThrottle::held_back_note(std::size_t count) {
    return count == 0 ? std::string() : fmt::format(" ({} more like it not logged)", count);
}

void log_dropped_relay(const std::string& recipient, std::string_view reason) {
    static LogThrottle throttle;
    if (const auto held_back = throttle.admit("relay dropped", LogThrottle::Clock::now()))
        log_line("relay to {} dropped: {}{}", loggable_address(recipient), reason, LogThrottle::held_back_note(*held_back));
}

}  // namespace corvane::server
