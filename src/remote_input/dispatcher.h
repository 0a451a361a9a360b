// The single entry point of remote input: one data-channel message in, its local effect
// carried out, and what the channel still has to do handed back.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "remote_input/event_outcome.h"
#include "remote_input/phone_state.h"
#include "remote_input/tunables.h"
#include "runtime/clock.h"

namespace corvane::remote_input {

// A data-channel message and when it arrived.
struct Arrived {
    std::string_view text;
    runtime::Nanos at = 0;
};

// Handles one message of `phone` that arrived at `arrived` (now when not given). Blocks its
// thread while the platform takes the posts and for the paste chord; never throws for anything the message
// holds. Presses and releases it posts are noted in the phone's held inputs.
EventOutcome dispatch_message(PhoneState& phone, std::string_view text,
                              std::optional<runtime::Nanos> arrived = std::nullopt);

// Handles move messages ("m") that waited together, oldest first, as one move by their
// sum: a backlog is caught up with one post instead of one post and pause each.
// Malformed ones, and any message that is not a move, are logged and left out.
EventOutcome dispatch_moves(PhoneState& phone, std::span<const Arrived> moves);

}  // namespace corvane::remote_input
