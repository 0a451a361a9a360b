/*
 * Works out and performs what is left after a message was dispatched. plan_follow_up turns the
 * outcome into a plan without side effects, and run_follow_up_blocking carries it out in a fixed
 * order. The clipboard reply exists in a blocking form and in one that delivers through a future.
 */
#include "remote_input/follow_up.h"

#include <memory>
#include <thread>

#include "inputsim/simulate.h"
#include "log/log.h"
#include "clipboard/clipboard.h"

namespace corvane::remote_input {

// The unsigned delay is capped at the largest nanosecond count before the cast, as a bigger one
// would turn negative. A copy with 50,000,000 gets a 50 ms pause; an "m" with the same delay and
// residual (0, 0) gets none.
FollowUp plan_follow_up(const EventOutcome& outcome) {
    FollowUp plan;
    plan.send_too_fast = outcome.too_fast;
    const bool is_move = outcome.event_name == "m";
    const bool has_residual = outcome.residual_dx != 0 || outcome.residual_dy != 0;
    // A move without a half step has nothing to wait for.
    if (outcome.delay_ns && !(is_move && !has_residual))
        plan.pause = std::chrono::nanoseconds(static_cast<std::int64_t>(std::min<std::uint64_t>(
            *outcome.delay_ns, static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count()))));
    if (outcome.event_name == "copy" || outcome.event_name == "cut") {
        plan.send_clipboard = true;
    } else if (is_move && has_residual) {
        plan.move = true;
        plan.dx = outcome.residual_dx;
        plan.dy = outcome.residual_dy;
    }
    return plan;
}

std::string clipboard_reply() {
    auto text = clipboard::get_text();
    if (!text) log::line("The clipboard holds no text");
    return "copycut," + text.value_or(std::string{});
}

std::future<std::string> start_clipboard_reply() {
    // Shared with the callback, so the promise stays alive if the answer comes after this function
    // has returned.
    auto reply = std::make_shared<std::promise<std::string>>();
    auto ready = reply->get_future();
    clipboard::read_text([reply](clipboard::TextRead read) {
        switch (read.outcome) {
        case clipboard::TextRead::Outcome::text: return reply->set_value("copycut," + read.text);
        case clipboard::TextRead::Outcome::no_text:
            log::line("The clipboard holds no text");
            return reply->set_value("copycut,");
        case clipboard::TextRead::Outcome::no_answer:
            log::line("The clipboard did not answer");
            return reply->set_value(kClipboardNoAnswerReply);
        }
    });
    return ready;
}

void run_follow_up_blocking(const EventOutcome& outcome, const std::function<void(const std::string&)>& reply) {
    const FollowUp plan = plan_follow_up(outcome);
    // Sent before the pause, so the notice is not held back; the clipboard is read after it.
    if (plan.send_too_fast) reply(kTooFastReply);
    if (plan.pause) std::this_thread::sleep_for(*plan.pause);
    if (plan.send_clipboard) reply(clipboard_reply());
    if (plan.move) inputsim::move_pointer_by(plan.dx, plan.dy);
}

}  // namespace corvane::remote_input
