/*
 * Runs one peer link from creating the connection to closing it, and keeps what the link needs for
 * an orderly end. run_peer_connection installs the callbacks, makes the link the current one and
 * then waits for the first of several endings. The callbacks do not end the run themselves: they
 * signal done channels that the wait listens to. After the wait the order is fixed: release what
 * the data channels hold, queue the closing item for signaling, close the connection, and hand the
 * stop receiver back to its slot.
 */
#include "link/peer_link.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <csignal>
#include <cstdlib>

#include <fmt/format.h>

#include "log/log.h"
#include "link/data_channel_handler.h"
#include "link/peer_slots.h"

namespace corvane::link {
namespace {

namespace asio = boost::asio;
using webrtc::PeerConnectionState;

// Borrows the stop receiver from its slot for the length of a run and puts it back when
// the run ends, returning or failing: the slot keeps it for the session that follows. A run
// torn down with its runtime takes the receiver along, so that the process-wide slot never
// holds a channel of a runtime that is gone.
class BorrowedStopReceiver {
public:
    // Empties the slot, so a second run started while this one lasts finds no receiver and aborts.
    BorrowedStopReceiver() {
        receiver_ = STOP_RECEIVER().update([](std::optional<runtime::DoneReceiver>& slot) {
            auto taken = std::move(slot);
            // A moved-from optional still counts as holding a value; without the reset the slot
            // would look filled.
            slot.reset();
            return taken;
        });
    }
    ~BorrowedStopReceiver() {
        // Still false when the coroutine frame is destroyed while suspended in the run, and then
        // the receiver dies with this object.
        if (!finished_) return;
        STOP_RECEIVER().update([this](std::optional<runtime::DoneReceiver>& slot) { slot = std::move(receiver_); });
    }
    void finish() { finished_ = true; }
    BorrowedStopReceiver(const BorrowedStopReceiver&) = delete;
    BorrowedStopReceiver& operator=(const BorrowedStopReceiver&) = delete;

    std::optional<runtime::DoneReceiver>& get() { return receiver_; }

private:
    std::optional<runtime::DoneReceiver> receiver_;
    bool finished_ = false;
};

// Ends on SIGINT; at once when the signal cannot be listened for.
asio::awaitable<bool> interrupt_signal() {
    asio::signal_set signals(co_await asio::this_coro::executor);
    boost::system::error_code ec;
    signals.add(SIGINT, ec);
    // The caller looks only at which wait ended, not at this value, so a failure here also ends
    // the run with kCtrlC.
    if (ec) co_return false;
    co_await signals.async_wait(asio::use_awaitable);
    co_return true;
}

// Sends from a coroutine of its own, because the state callback that calls this cannot await. The
// sender is copied into the lambda, which asio keeps until the coroutine ends.
void queue_close_item(const std::optional<signaling::OutgoingSender>& sender, asio::any_io_executor executor) {
    if (!sender) {
        log::line("Could not send CLOSE 2");
        return;
    }
    asio::co_spawn(
        executor,
        [sender]() -> asio::awaitable<void> {
            std::string item = signaling::kCloseItem;
            const bool queued = co_await sender->send(std::move(item));
            if (!queued) log::line("Could not send CLOSE 1");
        },
        asio::detached);
}

}  // namespace

PeerLink::PeerLink(std::shared_ptr<webrtc::PeerConnection> connection, boost::asio::any_io_executor executor)
    : connection_(std::move(connection)), candidates_lock_(executor) {
    // Both ends of this done channel stay in the link: end_ to ask for the end, end_requests_ for
    // the run to wait on.
    auto [sender, receiver] = runtime::make_done_channel(executor);
    end_ = std::move(sender);
    end_requests_ = std::move(receiver);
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

// Gives an error when the connection cannot be created or closed, otherwise kCtrlC after an
// interrupt and kDisconnect after any other ending.
asio::awaitable<webrtc::Result<std::string>> run_peer_connection() {
    const auto executor = co_await asio::this_coro::executor;

    const std::vector<webrtc::IceServer> servers = ice_servers().value_or(std::vector<webrtc::IceServer>{});
    log::line("ICE_SERVERS 2 {}", describe_ice_servers(servers));

    // The connection's callbacks run one at a time, in the order webrtcbin raised them.
    const asio::any_io_executor strand = asio::make_strand(executor);
    auto created = create_peer_connection(strand, servers);
    if (auto* error = std::get_if<webrtc::Error>(&created)) co_return *error;
    const auto connection = std::get<std::shared_ptr<webrtc::PeerConnection>>(std::move(created));
    const auto link = std::make_shared<PeerLink>(connection, strand);

    // The link owns the connection and the connection keeps these callbacks; a shared pointer in
    // them would be a cycle that never frees either.
    std::weak_ptr<PeerLink> weak_link = link;
    connection->on_ice_candidate([weak_link, strand](std::optional<webrtc::IceCandidate> candidate) {
        log::line("on_ice_candidate");
        if (!candidate) return;
        asio::co_spawn(
            strand,
            [weak_link, candidate = std::move(*candidate)]() -> asio::awaitable<void> {
                // The link may be gone by the time the strand gets to this candidate, which is
                // then dropped.
                const auto l = weak_link.lock();
                if (l) co_await l->handle_local_candidate(candidate);
            },
            asio::detached);
    });
    connection->on_ice_connection_state_change([](webrtc::IceConnectionState state) {
        log::line("ICE Connection State has changed: {}", webrtc::to_string(state));
    });
    set_current_peer_link(link);

    auto [connection_done, connection_done_wait] = runtime::make_done_channel(executor);
    // Captured by the state callback, which queues its close item on the signaling connection of
    // this moment; the closing item at the end of the run looks the sender up afresh.
    const auto sender = websocket_sender();
    connection->on_peer_connection_state_change([sender, connection_done, strand](PeerConnectionState state) {
        log::line("Peer Connection State has changed: {}", webrtc::to_string(state));
        // Disconnected may recover in WebRTC, but here it ends the run just as Failed does.
        if (state == PeerConnectionState::Disconnected || state == PeerConnectionState::Failed) {
            log::line("Peer Connection has gone to failed/disconnected exiting");
            connection_done.try_send();
        } else if (state == PeerConnectionState::Closed) {
            // The browser closed its end (our own close comes after the run's wait, when
            // the unit is no longer looked at): the link is over just the same.
            connection_done.try_send();
        } else if (state == PeerConnectionState::Connected) {
            // On every entry into connected: the signaling connection is not needed any more.
            queue_close_item(sender, strand);
        }
    });

    auto [channel_done, channel_done_wait] = runtime::make_done_channel(executor);
    connection->on_data_channel([channel_done, executor, weak_link](std::shared_ptr<webrtc::DataChannel> channel) {
        auto end = handle_new_data_channel(std::move(channel), channel_done, executor);
        // Without a link nothing would call this end later, so the channel's handling stops at
        // once.
        if (const auto l = weak_link.lock()) l->add_channel_end(std::move(end));
        else end();
    });

    std::string outcome = kDisconnect;
    {
        BorrowedStopReceiver stop;
        if (!stop.get()) {
            log::line("The peer link was started without a stop receiver");
            std::abort();
        }
        log::line("Press ctrl-c to stop");

        using namespace asio::experimental::awaitable_operators;
        // The inner parentheses make the stop and the end request one alternative, so the index is
        // 0 for the connection, 1 for a channel, 2 for either request and 3 for the interrupt.
        // Without them an end request would be index 3 and be taken for ctrl-c. The first wait to
        // finish cancels the others.
        const auto ended = co_await (connection_done_wait.wait() || channel_done_wait.wait() ||
                                     (stop.get()->wait() || link->end_requests().wait()) || interrupt_signal());
        switch (ended.index()) {
        case 0: log::line("received done signal! 1"); break;
        case 1: log::line("received done signal! 2"); break;
        case 2: log::line("received done signal! 3"); break;
        default:
            log::line("CTRLC");
            outcome = kCtrlC;
        }
        // Whatever ended the link: nothing the browser pressed stays pressed.
        link->end_channels();

        const auto sender_now = websocket_sender();
        std::string item = signaling::kCloseImmediateItem;
        bool queued = false;
        if (sender_now) queued = co_await sender_now->send(std::move(item));
        if (!queued) log::line("Could not send CLOSE");

        log::line("closing peer");
        auto error = co_await connection->close();
        // Comes before the error is looked at, so the stop receiver returns to its slot even when
        // closing failed.
        stop.finish();
        if (error) co_return *error;
        log::line("closed peer");
    }
    co_return outcome;
}

}  // namespace corvane::link
