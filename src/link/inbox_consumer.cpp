#include "link/inbox_consumer.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <vector>

#include "inputsim/simulate.h"
#include "link/tunables.h"
#include "log/log.h"
#include "remote_input/dispatcher.h"
#include "remote_input/follow_up.h"
#include "remote_input/pointer_motion.h"
#include "wire/utf8.h"

namespace corvane::link {
namespace {

namespace asio = boost::asio;

// One message, or a run of moves that waited together (posted as one move).
remote_input::EventOutcome dispatch_taken(const std::vector<Received>& taken, remote_input::PhoneState& phone) {
    std::vector<remote_input::Arrived> arrived;
    arrived.reserve(taken.size());
    for (const Received& message : taken) {
        if (wire::is_valid_utf8(message.text))
            arrived.push_back({message.text, message.arrived});
        else
            log::line("Dropped a data channel message that is not UTF-8 text");
    }
    if (arrived.empty()) return {};
    if (taken.size() == 1) return remote_input::dispatch_message(phone, arrived.front().text, arrived.front().at);
    return remote_input::dispatch_moves(phone, arrived);
}

// The clipboard's owner may take seconds to answer: its reply is awaited beside the
// channel's messages, which go on meanwhile.
asio::awaitable<void> send_clipboard_reply(Reply reply) {
    auto answer = remote_input::start_clipboard_reply();
    const auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor);
    while (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        timer.expires_after(kClipboardReplyPoll);
        co_await timer.async_wait(asio::use_awaitable);
    }
    reply(answer.get(), "Could not send clipboard data: {}");
}

asio::awaitable<void> pause_for(std::chrono::nanoseconds pause) {
    const auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, pause);
    co_await timer.async_wait(asio::use_awaitable);
}

// Carries out what remote input asked for after one message, before the next is taken. A
// move's half step is a guess at where the next move goes: once that move (or the stroke's
// end, which would take it back) is waiting, the guess is dropped rather than posted after
// its pause.
asio::awaitable<void> follow_up(Inbox& inbox, remote_input::MotionState& motion,
                                const remote_input::EventOutcome& outcome, const Reply& reply) {
    const remote_input::FollowUp plan = remote_input::plan_follow_up(outcome);
    if (plan.send_too_fast) reply(remote_input::kTooFastReply, "Sending failed: {}");
    const bool overtaken = plan.move && inbox.motion_or_idle_waits();
    if (plan.pause && !overtaken) {
        // A move has nothing but its half step to wait for: the next move ends the pause.
        // Anything else waits it out, so that it lands where the half step put the pointer.
        auto pausing = plan.move ? inbox.pause_unless_motion(*plan.pause)  // (GCC 12 coroutine rule)
                                 : pause_for(*plan.pause);
        co_await std::move(pausing);
    }
    if (plan.send_clipboard) {
        const auto executor = co_await asio::this_coro::executor;
        auto replying = send_clipboard_reply(reply);  // (GCC 12 coroutine rule)
        asio::co_spawn(executor, std::move(replying), asio::detached);
    }
    if (!plan.move) co_return;
    if (overtaken || inbox.motion_or_idle_waits())
        remote_input::drop_half_step(motion);
    else
        inputsim::move_pointer_by(plan.dx, plan.dy);
}

}  // namespace

asio::awaitable<void> consume_inbox(Inbox& inbox, remote_input::PhoneState& phone, Reply reply) {
    for (;;) {
        auto taking = inbox.next();  // (GCC 12 coroutine rule)
        const std::vector<Received> taken = co_await std::move(taking);
        if (taken.empty()) co_return;
        const remote_input::EventOutcome outcome = dispatch_taken(taken, phone);
        auto following = follow_up(inbox, phone.motion, outcome, reply);
        co_await std::move(following);
    }
}

}  // namespace corvane::link
