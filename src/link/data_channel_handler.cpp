#include "link/data_channel_handler.h"

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "link/heartbeat.h"
#include "link/inbox.h"
#include "link/inbox_consumer.h"
#include "link/motion_link.h"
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
// of the session's strand: posts (a platform that is behind, the paste chord) block the
// consumer, and must not block the session.
asio::any_io_executor consumer_strand(const asio::any_io_executor& executor) {
    asio::any_io_executor runtime = executor;
    if (const auto* session = executor.target<asio::strand<asio::io_context::executor_type>>())
        runtime = session->get_inner_executor();
    return asio::make_strand(asio::prefer(runtime, asio::execution::relationship.continuation));
}

struct ChannelConsumer {
    ChannelConsumer(std::shared_ptr<webrtc::DataChannel> c, asio::any_io_executor ex, std::shared_ptr<MotionLink> m)
        : channel(std::move(c)),
          executor(consumer_strand(ex)),
          inbox(executor, kMaxWaitingMessageBytes),
          silence(std::make_shared<SilenceWatch>(ex, kHeartbeatLimit, kSilencePoll)),
          motion(std::move(m)) {}

    std::shared_ptr<webrtc::DataChannel> channel;
    asio::any_io_executor executor;
    Inbox inbox;
    remote_input::PhoneState phone;  // this phone's own: a new channel starts fresh
    std::shared_ptr<SilenceWatch> silence;
    std::shared_ptr<MotionLink> motion;  // shared with the link's motion channel, if the page opens one
    std::atomic<bool> ended{false};
};

void end_handling(ChannelConsumer& session) {
    session.ended = true;
    if (session.motion) session.motion->end();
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

void push_or_log(ChannelConsumer& session, std::string message) {
    if (!session.inbox.push(std::move(message))) log::line("Dropped a data channel message: too many are waiting");
}

// A page that offers the motion channel is confirmed once; from then on its sequenced input,
// from either channel, reaches this channel's consumer through the link's sequencer. The
// record goes on to the dispatcher.
void take_motion_offer(const std::shared_ptr<ChannelConsumer>& session, const std::string& message) {
    if (!session->motion || session->motion->confirmed() || !offers_motion_channel(message)) return;
    std::weak_ptr<ChannelConsumer> weak = session;
    const bool confirmed = session->motion->confirm(
        [weak](std::vector<std::string> due) {
            if (auto s = weak.lock(); s && !s->ended)
                for (std::string& text : due) push_or_log(*s, std::move(text));
        },
        [weak] {
            if (auto s = weak.lock()) s->silence->heard();
        });
    if (!confirmed) return;
    send_or_log(*session->channel, std::string(kMotionChannelConfirmation), "Sending failed: {}");
    log::line("Motion channel on: motion and clicks need not wait for a retransmission");
}

// The page's motion channel: neither the desktop's description nor "USER_CONNECTED", and
// its close leaves the link up (the page goes back to the reliable channel alone).
ChannelEnd handle_motion_channel(const std::shared_ptr<webrtc::DataChannel>& channel, std::shared_ptr<MotionLink> motion) {
    std::weak_ptr<MotionLink> weak = motion;
    channel->on_open([weak, channel_weak = std::weak_ptr<webrtc::DataChannel>(channel)] {
        auto m = weak.lock();
        auto c = channel_weak.lock();
        if (m && c) m->open_channel(std::move(c));
    });
    channel->on_message([weak](std::string data, bool) {
        if (auto m = weak.lock()) m->take_motion(data);
    });
    channel->on_close([weak] {
        log::line("Motion channel closed: input goes by the reliable channel alone");
        if (auto m = weak.lock()) m->close_channel();
    });
    return [weak] {
        if (auto m = weak.lock()) m->close_channel();
    };
}

}  // namespace

ChannelEnd handle_new_data_channel(std::shared_ptr<webrtc::DataChannel> channel, LinkEndSender ends,
                                   asio::any_io_executor executor, std::shared_ptr<MotionLink> motion) {
    const std::string label = channel->label();
    const std::uint16_t id = channel->id();
    log::line("New DataChannel {} {}", label, id);
    // Only a page that was confirmed opens it, after the confirmation.
    if (motion && label == kMotionChannelLabel && motion->confirmed()) return handle_motion_channel(channel, motion);
    status::report_state("USER_CONNECTED");

    auto session = std::make_shared<ChannelConsumer>(channel, executor, std::move(motion));
    std::weak_ptr<ChannelConsumer> weak = session;
    channel->on_open([weak, label, id] {
        if (auto s = weak.lock()) send_desktop_info(s, label, id);
    });
    channel->on_message([weak, ends](std::string data, bool) {
        auto s = weak.lock();
        if (!s || s->ended) return;
        s->silence->heard();
        if (take_heartbeat(s, data, ends)) return;
        if (s->motion && is_event_line(data) && s->motion->confirmed()) return s->motion->take_reliable(data);
        take_motion_offer(s, data);
        push_or_log(*s, std::move(data));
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
