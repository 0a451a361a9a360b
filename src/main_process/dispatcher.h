// The single entry point of remote input: one data-channel message in, its local effect
// carried out, and what the channel still has to do handed back.
#pragma once

#include <string_view>

#include "main_process/event_outcome.h"

namespace corvane::main_process {

// Handles one message. Blocks its thread for the paced posts and the paste chord; never
// throws for anything the message holds.
EventOutcome dispatch_message(std::string_view text);

inline constexpr std::uint64_t kClipboardReplyDelayNs = 50'000'000;

}  // namespace corvane::main_process
