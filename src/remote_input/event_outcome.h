#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace corvane::remote_input {

// What remains to be done for one message once dispatch_message has returned: the data
// channel carries it out before it takes the next message.
struct EventOutcome {
    std::string event_name;
    std::optional<std::uint64_t> delay_ns;  // pause before the clipboard reply or the half step
    std::int32_t residual_dx = 0;           // deferred half step of a move
    std::int32_t residual_dy = 0;
    bool too_fast = false;  // tell the browser "toofast"
    friend bool operator==(const EventOutcome&, const EventOutcome&) = default;
};

}  // namespace corvane::remote_input
