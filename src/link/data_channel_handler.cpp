#include "link/data_channel_handler.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "inputsim/simulate.h"
#include "link/inbox.h"
#include "link/tunables.h"
#include "log/log.h"
#include "status/connection_status.h"
#include "wire/utf8.h"
#include "remote_input/dispatcher.h"
#include "remote_input/follow_up.h"
#include "remote_input/held_inputs.h"
#include "remote_input/records.h"

namespace corvane::link {
namespace {

namespace asio = boost::asio;

// The consumer's strand. Messages reach the inbox from a handler already running on the
// runtime, so waking the consumer is a continuation of that handler: it runs next on the
// same thread instead of waking another one (a wake-up costs a system call, and on a busy
// machine the woken thread may wait for a core). It is a strand of the runtime itself, not
// of the session's strand: paced posts block the consumer, and must not block the session.
asio::any_io_executor consumer_strand(const asio::any_io_executor& executor) {
    asio::any_io_executor runtime = executor;
    if (const auto* session = executor.target<asio::strand<asio::io_context::executor_type>>())
        runtime = session->get_inner_executor();
    return asio::make_strand(asio::prefer(runtime, asio::execution::relationship.continuation));
}

struct ChannelConsumer {
    ChannelConsumer(std::shared_ptr<webrtc::DataChannel> c, asio::any_io_executor ex)
        : channel(std::move(c)), executor(consumer_strand(ex)), inbox(executor, kMaxWaitingMessageBytes) {}

    std::shared_ptr<webrtc::DataChannel> channel;
    asio::any_io_executor executor;
    Inbox inbox;
    remote_input::HeldInputs held;
};

void send_or_log(webrtc::DataChannel& channel, const std::string& text, const char* failure_line) {
    if (const auto error = channel.send_text(text)) log::line(fmt::runtime(failure_line), error->message);
}

void send_desktop_info(const std::shared_ptr<ChannelConsumer>& session, const std::string& label, std::uint16_t id) {
    log::line("Data channel '{}'-'{}' open. Random messages will now be sent to any connected DataChannels every 5 "
              "seconds",
              label, id);
    const std::string json = remote_input::desktop_info_json(remote_input::desktop_info());
    send_or_log(*session->channel, "desktopinfo," + json, "Sending failed: {}");
}

// The clipboard's owner may take seconds to answer: its reply is awaited beside the
// channel's messages, which go on meanwhile.
asio::awaitable<void> send_clipboard_reply(std::shared_ptr<ChannelConsumer> session) {
    auto reply = remote_input::start_clipboard_reply();
    asio::steady_timer timer(session->executor);
    for (;;) {
        const auto status = reply.wait_for(std::chrono::seconds(0));
        if (status == std::future_status::ready) break;
        timer.expires_after(kClipboardReplyPoll);
        co_await timer.async_wait(asio::use_awaitable);
    }
    send_or_log(*session->channel, reply.get(), "Could not send clipboard data: {}");
}

// Carries out what remote input asked for after one message, before the next is taken.
asio::awaitable<void> follow_up(const std::shared_ptr<ChannelConsumer>& session, const remote_input::EventOutcome& outcome) {
    const remote_input::FollowUp plan = remote_input::plan_follow_up(outcome);
    if (plan.send_too_fast) send_or_log(*session->channel, remote_input::kTooFastReply, "Sending failed: {}");
    if (plan.pause) {
        asio::steady_timer timer(session->executor, *plan.pause);
        co_await timer.async_wait(asio::use_awaitable);
    }
    if (plan.send_clipboard) {
        // Named before it is spawned (GCC 12 coroutine rule, docs/architecture.md).
        auto replying = send_clipboard_reply(session);
        asio::co_spawn(session->executor, std::move(replying), asio::detached);
    }
    if (plan.move) inputsim::move_pointer_by(plan.dx, plan.dy);
}

asio::awaitable<void> consume_messages(std::shared_ptr<ChannelConsumer> session) {
    while (auto message = co_await session->inbox.next()) {
        if (!wire::is_valid_utf8(*message)) {
            log::line("Dropped a data channel message that is not UTF-8 text");
            continue;
        }
        const auto outcome = remote_input::dispatch_message(*message, &session->held);
        co_await follow_up(session, outcome);
    }
    session->held.release_all();
}

}  // namespace

void handle_new_data_channel(std::shared_ptr<webrtc::DataChannel> channel, runtime::DoneSender done,
                             asio::any_io_executor executor) {
    const std::string label = channel->label();
    const std::uint16_t id = channel->id();
    log::line("New DataChannel {} {}", label, id);
    status::report_state("USER_CONNECTED");

    auto session = std::make_shared<ChannelConsumer>(channel, executor);
    std::weak_ptr<ChannelConsumer> weak = session;
    channel->on_open([weak, label, id] {
        if (auto s = weak.lock()) send_desktop_info(s, label, id);
    });
    channel->on_message([weak](std::string data, bool) {
        auto s = weak.lock();
        if (s && !s->inbox.push(std::move(data))) log::line("Dropped a data channel message: too many are waiting");
    });
    // The consumer keeps the session alive until the channel's messages are all handled
    // and what it held is released; the channel's handlers only refer to it weakly, so
    // there is no cycle.
    channel->on_close([weak, done] {
        log::line("DC CLOSE");
        done.try_send();
        status::report_state("USER_DISCONNECTED");
        if (auto s = weak.lock()) s->inbox.close();
    });
    asio::co_spawn(session->executor, consume_messages(session), asio::detached);
}

}  // namespace corvane::link
