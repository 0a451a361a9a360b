// The single entry point of remote input: one data-channel message in, its local effect
// carried out, and what the channel still has to do handed back.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "remote_input/event_outcome.h"
#include "remote_input/held_inputs.h"
#include "remote_input/tunables.h"
#include "runtime/clock.h"

namespace corvane::remote_input {

// A data-channel message and when it arrived.
struct Arrived {
    std::string_view text;
    runtime::Nanos at = 0;
};

// Handles one message that arrived at `arrived` (now when not given). Blocks its thread
// for the paced posts and the paste chord; never throws for anything the message holds.
// Presses and releases it posts are noted in `held` when given.
EventOutcome dispatch_message(std::string_view text, HeldInputs* held = nullptr,
                              std::optional<runtime::Nanos> arrived = std::nullopt);

// Handles move messages ("m") that waited together, oldest first, as one move by their
// sum: a backlog is caught up with one post instead of one paced post and pause each.
// Malformed ones, and any message that is not a move, are logged and left out.
EventOutcome dispatch_moves(std::span<const Arrived> moves);

}  // namespace corvane::remote_input
