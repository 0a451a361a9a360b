// The single entry point of remote input: one data-channel message in, its local effect
// carried out, and what the channel still has to do handed back.
#pragma once

#include <string_view>

#include "main_process/event_outcome.h"
#include "main_process/held_inputs.h"

namespace corvane::main_process {

// Handles one message. Blocks its thread for the paced posts and the paste chord; never
// throws for anything the message holds. Presses and releases it posts are noted in
// `held` when given.
EventOutcome dispatch_message(std::string_view text, HeldInputs* held = nullptr);

inline constexpr std::uint64_t kClipboardReplyDelayNs = 50'000'000;

}  // namespace corvane::main_process
