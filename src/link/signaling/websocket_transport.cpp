#include "link/signaling/websocket_transport.h"

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <deque>
#include <exception>
#include <mutex>

#include "link/signaling/connect.h"
#include "link/signaling/tunables.h"
#include "link/signaling/websocket_url.h"
#include "log/log.h"
#include "status/connection_status.h"
#include "wire/credential_mask.h"
#include "wire/relay_envelope.h"
#include "wire/utf8.h"

namespace corvane::link::signaling {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// One item from the reader: a message (its text, or nothing when the payload is not UTF-8),
// or the error that ended the reading.
struct Arrival {
    std::optional<std::string> text;
    beast::error_code error;
};

// The relay's side of a connected link; touched only on the link's strand.
struct Relay {
    Relay(std::shared_ptr<WebsocketLink> l, std::string id)
        : link(std::move(l)), wake(link->strand), pairing_id(std::move(id)) {}

    std::shared_ptr<WebsocketLink> link;
    // Cut short by every arrival, item and stop request, so the task's waits notice them.
    net::steady_timer wake;
    std::string pairing_id;

    beast::flat_buffer buffer;
    std::deque<Arrival> arrived;
    bool read_pending = false;
    bool ended = false;  // the reader has ended: every further read reports the disconnection at once
};

// Errors by which the client says the connection is closed or gone.
bool says_closed(const beast::error_code& error) {
    return error == websocket::error::closed || error == net::error::eof || error == net::error::connection_reset ||
           error == net::error::connection_aborted || error == net::error::broken_pipe ||
           error == net::error::not_connected || error == net::error::bad_descriptor ||
           error == net::error::operation_aborted || error == net::ssl::error::stream_truncated;
}

struct ReadOutcome {
    std::optional<std::string> text;
    bool disconnected = false;
};

// Takes the reader's next item; the caller has seen one waiting or the reader ended.
ReadOutcome take_arrival(Relay& relay, const KeepAlive& timing) {
    if (relay.arrived.empty()) {
        log::line("Websocket has disconnected most likely");
        return {std::nullopt, true};
    }
    Arrival arrival = std::move(relay.arrived.front());
    relay.arrived.pop_front();
    if (!arrival.error) return {std::move(arrival.text), false};
    if (arrival.error == beast::error::timeout) {
        // Beast's idle limit: neither a frame nor the pong to its ping came back.
        log::line("websocket: nothing from the server for {} ms", timing.idle_limit.count());
    } else if (says_closed(arrival.error)) {
        log::line("Websocket has disconnected most likely");
    } else if (arrival.error != websocket::condition::protocol_violation) {
        log::line("New error while reading message {}", arrival.error.message());
    }
    return {std::nullopt, true};
}

net::awaitable<void> read_one(std::shared_ptr<Relay> relay) {
    auto& ws = relay->link->ws;
    auto [error, bytes] = co_await ws.async_read(relay->buffer, net::as_tuple(net::use_awaitable));
    (void)bytes;
    relay->read_pending = false;
    Arrival arrival;
    if (!error) {
        std::string payload = beast::buffers_to_string(relay->buffer.data());
        relay->buffer.consume(relay->buffer.size());
        // Text frames were checked by the client; binary payloads are taken as UTF-8 text.
        if (ws.got_text() || wire::is_valid_utf8(payload)) arrival.text = std::move(payload);
    } else if (error == websocket::error::closed) {
        // The server's close frame: its reason is a message, and the reader ends after it.
        relay->ended = true;
        const std::string_view reason(ws.reason().reason.data(), ws.reason().reason.size());
        if (wire::is_valid_utf8(reason)) arrival.text = std::string(reason);
    } else {
        relay->ended = true;
        arrival.error = error;
    }
    relay->arrived.push_back(std::move(arrival));
    relay->wake.cancel();
}

// Keeps exactly one read outstanding. Pings and pongs are answered and read inside it by
// Beast, and never become messages.
void ensure_read(const std::shared_ptr<Relay>& relay) {
    if (relay->read_pending || relay->ended) return;
    relay->read_pending = true;
    auto reading = read_one(relay);
    net::co_spawn(relay->link->strand, std::move(reading), net::detached);
}

net::awaitable<beast::error_code> send_text(Relay& relay, const std::string& text) {
    relay.link->ws.text(true);
    const net::const_buffer frame = net::buffer(text);
    auto [error, bytes] = co_await relay.link->ws.async_write(frame, net::as_tuple(net::use_awaitable));
    (void)bytes;
    co_return error;
}

}  // namespace

namespace detail {

struct TaskState {
    using DoneChannel = net::experimental::concurrent_channel<void(boost::system::error_code)>;

    TaskState(Strand s, std::weak_ptr<Relay> r, const net::any_io_executor& executor, KeepAlive timing)
        : strand(s), relay(std::move(r)), keep_alive(timing), done(std::make_shared<DoneChannel>(executor, 1)) {
        auto [sender, receiver] = runtime::make_done_channel(executor);
        lost = std::move(sender);
        lost_wait = std::move(receiver);
    }

    // Set on the task's strand, read by the session from any thread.
    std::atomic<bool> server_lost{false};
    runtime::DoneSender lost;
    runtime::DoneReceiver lost_wait;

    void finish(std::exception_ptr failure_thrown) {
        if (failure_thrown) {
            std::string text = "unknown failure";
            try {
                std::rethrow_exception(failure_thrown);
            } catch (const std::exception& thrown) {
                text = thrown.what();
            } catch (...) {
            }
            std::lock_guard guard(lock);
            failure = std::move(text);
        }
        done->close();
    }

    Strand strand;
    std::weak_ptr<Relay> relay;
    const KeepAlive keep_alive;
    std::atomic<bool> stop_requested{false};
    std::mutex lock;
    std::optional<std::string> failure;
    std::shared_ptr<DoneChannel> done;  // closed when the task has ended
};

}  // namespace detail

namespace {

enum class Woken { deadline, arrival, item, stop };

// Waits until the deadline, a stop request, an item or a close request in the queue, or
// (when asked) an item from the reader. The checks and the timer's wait start in one turn of
// the strand, and every wake-up is posted to it, so none is missed.
net::awaitable<Woken> wait_until(Relay& relay, const detail::TaskState& state, const OutgoingReceiver& queue,
                                 Clock::time_point deadline, bool wake_on_arrival) {
    for (;;) {
        if (state.stop_requested) co_return Woken::stop;
        if (queue.ready()) co_return Woken::item;
        if (wake_on_arrival && (!relay.arrived.empty() || relay.ended)) co_return Woken::arrival;
        if (Clock::now() >= deadline) co_return Woken::deadline;
        relay.wake.expires_at(deadline);
        auto [ignored] = co_await relay.wake.async_wait(net::as_tuple(net::use_awaitable));
        (void)ignored;
    }
}

// Stops Beast's keep-alive timer. Its wait fires every half idle limit from the last read's
// start; a wait that has fired but not yet run when the closing handshake begins finds the
// stream closing and cuts the handshake short as timed out (the server then sees the
// connection reset, not a close frame). Stopped, it fires no more, and a wait that has already
// fired runs on the open stream, where without a keep-alive it does nothing.
void stop_keep_alive(Relay& relay) {
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = websocket::stream_base::none();
    limits.idle_timeout = websocket::stream_base::none();
    limits.keep_alive_pings = false;
    relay.link->ws.set_option(limits);
}

// The close operation, then the closing handshake (bounded by Beast's handshake timeout).
net::awaitable<void> close_websocket(Relay& relay) {
    stop_keep_alive(relay);
    // Our writes complete within this turn of the strand: a wait that fired just now runs
    // before the handshake only once the strand has been let go.
    co_await net::post(relay.link->strand, net::use_awaitable);
    const std::string close_operation = wire::close_operation_text();
    const beast::error_code error = co_await send_text(relay, close_operation);
    if (error) log::line("websocket: could not send CLOSE, {}", error.message());
    co_await send_text(relay, close_operation);
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = kClosingHandshakeLimit;
    limits.idle_timeout = websocket::stream_base::none();
    limits.keep_alive_pings = false;
    relay.link->ws.set_option(limits);
    const websocket::close_reason reason(websocket::close_code::normal);
    auto [ignored] = co_await relay.link->ws.async_close(reason, net::as_tuple(net::use_awaitable));
    (void)ignored;
}

// Closes the socket when the task ends however it ends, so that a pending read finishes.
struct SocketCloser {
    std::shared_ptr<Relay> relay;
    ~SocketCloser() {
        beast::error_code ignored;
        beast::get_lowest_layer(relay->link->ws).close(ignored);
    }
};

// The relay: what is queued goes out wrapped in its envelope, what arrives goes to the
// handler (each text logged once, there), and a lost server is reported, until a close is
// asked for or the task is stopped.
net::awaitable<void> websocket_thread(std::shared_ptr<Relay> relay, OutgoingReceiver queue, SignalingHandler handler,
                                      std::shared_ptr<detail::TaskState> state) {
    const SocketCloser closer{relay};
    log::line("websocket thread spawn");
    // Every item put in the queue wakes the task, so that it goes out at once.
    queue.on_item([weak = std::weak_ptr<Relay>(relay)] {
        const auto held = weak.lock();
        if (!held) return;
        net::post(held->link->strand, [weak] {
            if (const auto alive = weak.lock()) alive->wake.cancel();
        });
    });
    // Set by a close soon: until then queued items still go out (the last candidates), and a
    // close now, a stop or the deadline ends the task.
    std::optional<Clock::time_point> close_by;
    for (;;) {
        if (state->stop_requested) break;
        bool close_now = false;
        while (std::optional<OutgoingItem> item = queue.try_receive()) {
            if (item->close == CloseRequest::now) {
                close_now = true;
                break;
            }
            if (item->close == CloseRequest::soon) {
                if (!close_by) {
                    close_by = Clock::now() + kClosePause;
                    // Nothing is read from here on. The pause is as long as the ping interval:
                    // the keep-alive's wait would fire just as the close begins when a read
                    // started just before this.
                    stop_keep_alive(*relay);
                }
                continue;
            }
            log::line("websocket: sending: {}", item->text);
            const std::string envelope = wire::envelope_text(item->text, relay->pairing_id);
            const beast::error_code error = co_await send_text(*relay, envelope);
            if (error) log::line("websocket: could not send, {}", error.message());
        }
        if (close_now) break;
        if (close_by) {
            // Frames from the server are left unread while closing.
            auto closing = wait_until(*relay, *state, queue, *close_by, false);
            const Woken woken = co_await std::move(closing);
            if (woken == Woken::deadline) break;
            continue;
        }

        if (relay->arrived.empty() && !relay->ended) {
            ensure_read(relay);
            auto waiting = wait_until(*relay, *state, queue, Clock::time_point::max(), true);
            const Woken woken = co_await std::move(waiting);
            if (woken != Woken::arrival) continue;
        }
        ReadOutcome outcome = take_arrival(*relay, state->keep_alive);
        if (outcome.disconnected) {
            log::line("DISCONNECTEDDDDDDD");
            state->server_lost = true;
            state->lost.try_send();
            status::report_state("SERVER_DISCONNECTED");
            // An item or a close cuts the pause short.
            auto pausing = wait_until(*relay, *state, queue, Clock::now() + kDisconnectedPause, false);
            co_await std::move(pausing);
            continue;
        }
        if (!outcome.text) {
            log::line("websocket: received None");
            continue;
        }
        auto handling = handler(std::move(*outcome.text));
        co_await std::move(handling);
    }
    queue.on_item(nullptr);

    log::line("websocket: closing");
    co_await close_websocket(*relay);
    log::line("websocket thread end");
}

}  // namespace

net::awaitable<std::optional<std::string>> WebsocketTask::join() {
    const auto state = state_;
    auto [ignored] = co_await state->done->async_receive(net::as_tuple(net::use_awaitable));
    (void)ignored;
    std::lock_guard guard(state->lock);
    co_return state->failure;
}

bool WebsocketTask::server_lost() const { return state_->server_lost; }

runtime::DoneReceiver WebsocketTask::server_lost_signal() const { return state_->lost_wait; }

void WebsocketTask::stop() {
    state_->stop_requested = true;
    net::post(state_->strand, [state = state_] {
        if (const auto relay = state->relay.lock()) relay->wake.cancel();
    });
}

Client::Client(ClientSettings settings)
    : settings_(std::move(settings)), tls_(std::make_shared<ClientTls>(settings_.extra_ca_file)) {}

net::awaitable<ConnectOutcome> start_websocket(Client& client, std::string url, std::string pairing_id,
                                               SignalingHandler handler) {
    log::line("websocket: connecting...");
    status::report_state("CONNECTING_SERVER");

    const std::optional<WebsocketUrl> parsed = parse_websocket_url(url);
    if (!parsed) co_return ConnectOutcome{std::nullopt, {"reading the signaling URL", "not a wss:// URL this client accepts"}};
    const net::any_io_executor executor = co_await net::this_coro::executor;
    const Strand strand = net::make_strand(executor);
    std::shared_ptr<WebsocketLink> link;
    try {
        link = std::make_shared<WebsocketLink>(strand, client.tls());
    } catch (const std::exception& thrown) {
        co_return ConnectOutcome{std::nullopt, {"loading the CA file", thrown.what()}};
    }
    link->ws.read_message_max(kMaxFrameBytes);

    // The steps run as their own task and report here, so that cancelling this coroutine
    // ends the wait at once whatever step is pending; the socket is then closed under it.
    using Failed = std::optional<ConnectFailure>;
    using Outcome = net::experimental::concurrent_channel<void(boost::system::error_code, Failed)>;
    const auto outcome = std::make_shared<Outcome>(executor, 1);
    const auto attempt = std::make_shared<ConnectAttempt>(link, client.settings().connect_limit);
    auto connecting = attempt->run(*parsed, pairing_id);
    net::co_spawn(strand, std::move(connecting), [outcome](std::exception_ptr thrown, Failed failed) {
        if (thrown) failed = ConnectFailure{"connecting", "unexpected failure"};
        outcome->try_send(boost::system::error_code{}, std::move(failed));
    });
    auto [cancelled, failed] = co_await outcome->async_receive(net::as_tuple(net::use_awaitable));
    if (cancelled) {
        net::post(strand, [attempt] { attempt->cancel(); });
        co_return ConnectOutcome{std::nullopt, {"connecting", "cancelled"}};
    }
    if (failed) co_return ConnectOutcome{std::nullopt, std::move(*failed)};

    log::line("websocket: ...connected");
    status::report_state("SERVER_CONNECTED_WAITING_USER");

    // The keep-alive is Beast's own, as the server's: a ping when the connection has been
    // quiet for half the idle limit, and the read ends with a timeout once neither a frame
    // nor the pong has come for the whole limit. The closing handshake is bounded too.
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = kClosingHandshakeLimit;
    limits.idle_timeout = client.settings().keep_alive.idle_limit;
    limits.keep_alive_pings = true;
    link->ws.set_option(limits);

    OutgoingQueue queue = make_outgoing_queue(executor);
    const auto relay = std::make_shared<Relay>(link, pairing_id);
    const auto state = std::make_shared<detail::TaskState>(strand, relay, executor, client.settings().keep_alive);
    auto running = websocket_thread(relay, std::move(queue.receiver), std::move(handler), state);
    net::co_spawn(strand, std::move(running), [state](std::exception_ptr thrown) { state->finish(thrown); });
    co_return ConnectOutcome{StartedWebsocket{queue.sender, std::make_shared<WebsocketTask>(state), link->resumed}, {}};
}

}  // namespace corvane::link::signaling
