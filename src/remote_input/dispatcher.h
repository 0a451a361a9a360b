// The single entry point of remote input: one data-channel message in, its local effect
// carried out, and what the channel still has to do handed back.
#pragma once

#include <string_view>

#include "remote_input/event_outcome.h"
#include "remote_input/held_inputs.h"
#include "remote_input/tunables.h"

namespace corvane::remote_input {

// Handles one message. Blocks its thread for the paced posts and the paste chord; never
// throws for anything the message holds. Presses and releases it posts are noted in
// `held` when given.
EventOutcome dispatch_message(std::string_view text, HeldInputs* held = nullptr);

}  // namespace corvane::remote_input
