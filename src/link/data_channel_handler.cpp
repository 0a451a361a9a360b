#include "link/data_channel_handler.h"

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "link/heartbeat.h"
#include "link/inbox.h"
#include "link/inbox_consumer.h"
#include "link/tunables.h"
#include "log/log.h"
#include "status/connection_status.h"
#include "remote_input/phone_state.h"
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
        : channel(std::move(c)),
          executor(consumer_strand(ex)),
          inbox(executor, kMaxWaitingMessageBytes),
          silence(std::make_shared<SilenceWatch>(ex, kHeartbeatLimit, kSilencePoll)) {}

    std::shared_ptr<webrtc::DataChannel> channel;
    asio::any_io_executor executor;
    Inbox inbox;
    remote_input::PhoneState phone;  // this phone's own: a new channel starts fresh
    std::shared_ptr<SilenceWatch> silence;
    std::atomic<bool> ended{false};
};

void end_handling(ChannelConsumer& session) {
    session.ended = true;
    session.silence->stop();
    session.phone.held.end();
    session.inbox.close();
}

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

asio::awaitable<void> consume_messages(std::shared_ptr<ChannelConsumer> session) {
    // The reply holds the channel: a clipboard reply may still be on its way after the last message.
    Reply reply = [channel = session->channel](const std::string& text, const char* failure_line) {
        send_or_log(*channel, text, failure_line);
    };
    auto consuming = consume_inbox(session->inbox, session->phone, std::move(reply));  // (GCC 12 coroutine rule)
    co_await std::move(consuming);
    session->phone.held.end();
}

// The link is over for this channel: what it held is released before the link's run
// hears of it.
void channel_gone(const std::weak_ptr<ChannelConsumer>& weak, const LinkEndSender& ends, LinkEnd why) {
    if (auto s = weak.lock()) end_handling(*s);
    ends.send(why);
    status::report_state("USER_DISCONNECTED");
}

// Beats are answered here, ahead of any input waiting, and go no further; an offer is
// confirmed and starts the watch, and the record goes on to the dispatcher.
bool take_heartbeat(const std::shared_ptr<ChannelConsumer>& session, const std::string& message,
                    const LinkEndSender& ends) {
    if (is_beat(message)) {
        // A failed answer is not logged: every second would log it, and the silence that
        // follows on the page's side ends the link anyway.
        (void)session->channel->send_text(message);
        return true;
    }
    if (session->silence->started() || !offers_heartbeat(message)) return false;
    send_or_log(*session->channel, std::string(kHeartbeatConfirmation), "Sending failed: {}");
    log::line("Heartbeat on: the link ends after {} ms without a message from the browser", kHeartbeatLimit.count());
    session->silence->start([weak = std::weak_ptr<ChannelConsumer>(session), ends] {
        log::line("No message from the browser for {} ms: ending the link", kHeartbeatLimit.count());
        channel_gone(weak, ends, LinkEnd::heartbeat_lapse);
    });
    return false;
}

}  // namespace

ChannelEnd handle_new_data_channel(std::shared_ptr<webrtc::DataChannel> channel, LinkEndSender ends,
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
    channel->on_message([weak, ends](std::string data, bool) {
        auto s = weak.lock();
        if (!s || s->ended) return;
        s->silence->heard();
        if (take_heartbeat(s, data, ends)) return;
        if (!s->inbox.push(std::move(data))) log::line("Dropped a data channel message: too many are waiting");
    });
    // The consumer keeps the session alive until its messages are handled and what it held
    // is released; the channel's handlers and the channel's end only refer to it weakly, so
    // there is no cycle.
    channel->on_close([weak, ends] {
        log::line("DC CLOSE");
        channel_gone(weak, ends, LinkEnd::page_closed);
    });
    asio::co_spawn(session->executor, consume_messages(session), asio::detached);
    return [weak] {
        if (auto s = weak.lock()) end_handling(*s);
    };
}

}  // namespace corvane::link
