// What the data channel does after dispatch_message, for one message, before it takes the
// next: the "toofast" notice, the pause, the clipboard reply, the deferred half step.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include "remote_input/event_outcome.h"

namespace corvane::remote_input {

struct FollowUp {
    bool send_too_fast = false;
    std::optional<std::chrono::nanoseconds> pause;
    bool send_clipboard = false;
    bool move = false;  // by (dx, dy) after the pause
    std::int32_t dx = 0;
    std::int32_t dy = 0;
};

FollowUp plan_follow_up(const EventOutcome& outcome);

// "copycut," followed by the clipboard's text; an empty text when it holds none.
std::string clipboard_reply();

// Starts reading the clipboard for a reply and returns at once: the owner may take seconds
// to answer, and the channel goes on with its messages meanwhile. The reply is
// clipboard_reply()'s, or kClipboardNoAnswerReply when the owner did not answer in time;
// it is always ready within the clipboard's own time limits.
std::future<std::string> start_clipboard_reply();

inline constexpr const char* kTooFastReply = "toofast";
// The page shows it as "the computer's clipboard did not answer".
inline constexpr const char* kClipboardNoAnswerReply = "copyfailed";

// Carries the follow-up out on the calling thread, sleeping through the pause.
void run_follow_up_blocking(const EventOutcome& outcome, const std::function<void(const std::string&)>& reply);

}  // namespace corvane::remote_input
