#include "link/peer_link.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include "log/log.h"
#include "link/data_channel_handler.h"
#include "link/motion_link.h"
#include "link/offer_answer.h"

namespace corvane::link {
namespace {

namespace asio = boost::asio;
using webrtc::PeerConnectionState;

// Ends when the signaling server is lost before the connection is up: no offer, answer or
// candidate can pass any more, so a half-made link could only wait for ICE to give up, and
// nobody could pair meanwhile; the session registers again at once instead. A connection
// that is up needs no server and keeps running. Otherwise it never ends by itself (the race
// it is in cancels it).
asio::awaitable<void> server_lost_before_connected(Session& session, std::shared_ptr<PeerLink> link) {
    runtime::DoneReceiver lost = session.server_lost();
    const bool found = co_await lost.wait();
    if (found && !link->was_connected()) co_return;
    asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    auto [ignored] = co_await never.async_wait(asio::as_tuple(asio::use_awaitable));
    (void)ignored;
}

// Answers the offer that came before the link existed, then adds the candidates that
// followed it, in the order they came.
asio::awaitable<void> answer_early_signals(std::shared_ptr<PeerLink> link, EarlySignals early) {
    if (!early.offer) co_return;
    log::line("Answering the RTCSessionDescription that came before the peer connection");
    auto answering = answer_offer(link, std::move(*early.offer));
    co_await std::move(answering);
    for (auto& candidate : early.candidates) {
        auto adding = add_remote_candidate(link, std::move(candidate));
        co_await std::move(adding);
    }
}

// The end as the log has always told it: which part saw it (1: the connection, 2: a data
// channel, 3: the session), and now why.
void log_end(int part, LinkEnd why) { log::line("received done signal! {} ({})", part, to_string(why)); }

// The link is up: the signaling connection is not needed any more, once the last
// candidates are through.
void close_signaling_soon(const std::optional<signaling::OutgoingSender>& sender, asio::any_io_executor executor) {
    if (!sender) {
        log::line("Could not send CLOSE 2");
        return;
    }
    asio::co_spawn(
        executor,
        [sender]() -> asio::awaitable<void> {
            const bool queued = co_await sender->close(signaling::CloseRequest::soon);
            if (!queued) log::line("Could not send CLOSE 1");
        },
        asio::detached);
}

}  // namespace

PeerLink::PeerLink(Session& session, std::shared_ptr<webrtc::PeerConnection> connection,
                   boost::asio::any_io_executor executor)
    : session_(session), connection_(std::move(connection)), candidates_lock_(executor), signaling_order_(executor) {
    auto [sender, receiver] = make_link_end(executor);
    end_ = std::move(sender);
    ends_ = std::move(receiver);
}

// Registers what ends a data channel's handling. Once end_channels has run, a late channel is
// ended right here instead of being stored where nobody would call it.
void PeerLink::add_channel_end(std::function<void()> end) {
    {
        std::lock_guard guard(channels_lock_);
        if (!channels_ended_) {
            channel_ends_.push_back(std::move(end));
            return;
        }
    }
    // Called after the lock is released, as in end_channels, so that a callback can take its time
    // or come back to this link without a deadlock.
    end();
}

void PeerLink::end_channels() {
    std::vector<std::function<void()>> ends;
    {
        std::lock_guard guard(channels_lock_);
        // Set in the same locked section as the swap: an end is either in the swapped list or sees
        // the flag, never neither. A second call finds an empty list and does nothing.
        channels_ended_ = true;
        ends.swap(channel_ends_);
    }
    for (const auto& end : ends) end();
}

std::string describe_ice_servers(const std::vector<webrtc::IceServer>& servers) {
    std::vector<std::string> urls;
    for (const auto& server : servers) urls.push_back(server.url);
    return fmt::format("[{}]", fmt::join(urls, ", "));
}

asio::awaitable<webrtc::Result<LinkEnd>> run_peer_connection(Session& session) {
    const auto executor = co_await asio::this_coro::executor;

    const std::vector<webrtc::IceServer> servers = session.ice_servers().value_or(std::vector<webrtc::IceServer>{});
    log::line("ICE_SERVERS 2 {}", describe_ice_servers(servers));

    // The connection's callbacks run one at a time, in the order webrtcbin raised them.
    const asio::any_io_executor strand = asio::make_strand(executor);
    auto created = session.create_peer_connection(strand, servers);
    if (auto* error = std::get_if<webrtc::Error>(&created)) co_return *error;
    const auto connection = std::get<std::shared_ptr<webrtc::PeerConnection>>(std::move(created));
    const auto link = std::make_shared<PeerLink>(session, connection, strand);

    std::weak_ptr<PeerLink> weak_link = link;
    connection->on_ice_candidate([weak_link, strand](std::optional<webrtc::IceCandidate> candidate) {
        log::line("on_ice_candidate");
        if (!candidate) return;
        asio::co_spawn(
            strand,
            [weak_link, candidate = std::move(*candidate)]() -> asio::awaitable<void> {
                const auto l = weak_link.lock();
                if (l) co_await l->handle_local_candidate(candidate);
            },
            asio::detached);
    });
    connection->on_ice_connection_state_change([](webrtc::IceConnectionState state) {
        log::line("ICE Connection State has changed: {}", webrtc::to_string(state));
    });
    // Held until what was kept for the link is handled: the handler's next offer or candidate
    // waits behind it.
    auto locked = co_await link->signaling_order().lock();
    std::optional<runtime::AsyncMutex::Guard> early_order;
    early_order.emplace(std::move(locked));
    EarlySignals early = session.set_peer_link(link);

    auto [connection_end, connection_ended] = make_link_end(executor);
    const auto sender = session.sender();
    connection->on_peer_connection_state_change([sender, connection_end, strand, weak_link](PeerConnectionState state) {
        log::line("Peer Connection State has changed: {}", webrtc::to_string(state));
        if (state == PeerConnectionState::Disconnected || state == PeerConnectionState::Failed) {
            log::line("Peer Connection has gone to failed/disconnected exiting");
            connection_end.send(LinkEnd::ice_failed);
        } else if (state == PeerConnectionState::Closed) {
            // The browser closed its end (our own close comes after the run's wait, when
            // the unit is no longer looked at): the link is over just the same.
            connection_end.send(LinkEnd::page_closed);
        } else if (state == PeerConnectionState::Connected) {
            if (const auto l = weak_link.lock()) l->mark_connected();
            // On every entry into connected: the signaling connection is not needed any more.
            close_signaling_soon(sender, strand);
        }
    });

    auto [channel_end, channel_ended] = make_link_end(executor);
    auto motion = std::make_shared<MotionLink>();
    connection->on_data_channel([channel_end, executor, weak_link, motion](std::shared_ptr<webrtc::DataChannel> channel) {
        auto end = handle_new_data_channel(std::move(channel), channel_end, executor, motion);
        if (const auto l = weak_link.lock()) l->add_channel_end(std::move(end));
        else end();
    });

    {
        auto answering = answer_early_signals(link, std::move(early));
        co_await std::move(answering);
        early_order.reset();
    }

    log::line("Press ctrl-c to stop");
    using namespace asio::experimental::awaitable_operators;
    // Named first (GCC 12 coroutine rule).
    auto by_connection = connection_ended.wait();
    auto by_channel = channel_ended.wait();
    auto by_stop = session.stop().wait();
    auto by_request = link->ends().wait();
    auto by_server = server_lost_before_connected(session, link);
    const auto ended = co_await (std::move(by_connection) || std::move(by_channel) || std::move(by_stop) ||
                                 std::move(by_request) || std::move(by_server));
    LinkEnd why = LinkEnd::stop;
    switch (ended.index()) {
    case 0: why = std::get<0>(ended); log_end(1, why); break;
    case 1: why = std::get<1>(ended); log_end(2, why); break;
    case 2:
        if (session.stop().reason() == runtime::StopReason::interrupt) {
            why = LinkEnd::interrupt;
            log::line("CTRLC");
        } else {
            log_end(3, why);
        }
        break;
    case 3: why = std::get<3>(ended); log_end(3, why); break;
    default: why = LinkEnd::server_lost; log_end(3, why);
    }
    // Whatever ended the link: nothing the browser pressed stays pressed.
    link->end_channels();

    const auto sender_now = session.sender();
    bool queued = false;
    if (sender_now) queued = co_await sender_now->close(signaling::CloseRequest::now);
    if (!queued) log::line("Could not send CLOSE");

    log::line("closing peer");
    auto error = co_await connection->close();
    if (error) co_return *error;
    log::line("closed peer");
    co_return why;
}

}  // namespace corvane::link
