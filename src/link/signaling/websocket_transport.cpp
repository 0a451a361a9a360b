#include "link/signaling/websocket_transport.h"

#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>
#include <mutex>
#include <sstream>
#include <tuple>

#include "log/log.h"
#include "status/connection_status.h"
#include "wire/credential_mask.h"
#include "wire/relay_envelope.h"
#include "wire/utf8.h"
#include "link/signaling/websocket_url.h"
#include "link/signaling/tunables.h"

namespace corvane::link::signaling {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;

namespace {

using Strand = net::strand<net::any_io_executor>;
// Beast's TLS wrapper (a frame goes out as one record) straight over the socket: the
// WebSocket bounds its own closing handshake, and the rest is cancelled by closing.
using Stream = websocket::stream<beast::ssl_stream<net::ip::tcp::socket>>;
using Clock = std::chrono::steady_clock;

// One item from the reader: a message (its text, or nothing when the payload is not UTF-8),
// or the error that ended the reading.
struct Arrival {
    std::optional<std::string> text;
    beast::error_code error;
};

// The connection and everything the reader shares with the task; touched only on the strand.
struct Connection {
    Connection(Strand s, net::ssl::context context, std::string id)
        : strand(s), tls(std::move(context)), ws(strand, tls), wake(strand), pairing_id(std::move(id)),
          connect_limit(strand) {}

    Strand strand;
    net::ssl::context tls;
    Stream ws;
    // Cut short by every arrival and by a stop request, so the task's waits notice them.
    net::steady_timer wake;
    std::string pairing_id;
    bool cancelled = false;  // start_websocket gave up: the connect steps end after the current one
    // Bounds the connect steps together; when it runs out, the pending step is ended and named.
    net::steady_timer connect_limit;
    bool connecting = true;
    bool timed_out = false;
    net::ip::tcp::resolver* resolving = nullptr;  // while the name is being resolved
    std::optional<CertificateRefusal> refusal;  // the first certificate the TLS handshake refused

    beast::flat_buffer buffer;
    std::deque<Arrival> arrived;
    bool read_pending = false;
    bool ended = false;  // the reader has ended: every further read reports the disconnection at once

    // Any frame or pong from the server shows it is there.
    Clock::time_point last_heard = Clock::now();
    Clock::time_point last_ping = Clock::now();
    bool ping_pending = false;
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
ReadOutcome take_arrival(Connection& connection) {
    if (connection.arrived.empty()) {
        log::line("Websocket has disconnected most likely");
        return {std::nullopt, true};
    }
    Arrival arrival = std::move(connection.arrived.front());
    connection.arrived.pop_front();
    if (!arrival.error) return {std::move(arrival.text), false};
    if (says_closed(arrival.error)) {
        log::line("Websocket has disconnected most likely");
    } else if (arrival.error != websocket::condition::protocol_violation) {
        log::line("New error while reading message {}", arrival.error.message());
    }
    return {std::nullopt, true};
}

net::awaitable<void> read_one(std::shared_ptr<Connection> connection) {
    auto [error, bytes] = co_await connection->ws.async_read(connection->buffer, net::as_tuple(net::use_awaitable));
    (void)bytes;
    connection->read_pending = false;
    connection->last_heard = Clock::now();
    Arrival arrival;
    if (!error) {
        std::string payload = beast::buffers_to_string(connection->buffer.data());
        connection->buffer.consume(connection->buffer.size());
        // Text frames were checked by the client; binary payloads are taken as UTF-8 text.
        if (connection->ws.got_text() || wire::is_valid_utf8(payload)) arrival.text = std::move(payload);
    } else if (error == websocket::error::closed) {
        // The server's close frame: its reason is a message, and the reader ends after it.
        connection->ended = true;
        const std::string_view reason(connection->ws.reason().reason.data(), connection->ws.reason().reason.size());
        if (wire::is_valid_utf8(reason)) arrival.text = std::string(reason);
    } else {
        connection->ended = true;
        arrival.error = error;
    }
    connection->arrived.push_back(std::move(arrival));
    connection->wake.cancel();
}

// Keeps exactly one read outstanding; a pass that times out leaves it running.
void ensure_read(const std::shared_ptr<Connection>& connection) {
    if (connection->read_pending || connection->ended) return;
    connection->read_pending = true;
    auto reading = read_one(connection);
    net::co_spawn(connection->strand, std::move(reading), net::detached);
}

// Pings when one is due; the write runs beside the loop's own (the WebSocket orders them), so
// a slow one never holds the loop. One still on its way counts as sent: a connection that
// stuck is the idle limit's to end.
void ping_if_due(const std::shared_ptr<Connection>& connection, const KeepAlive& timing) {
    if (Clock::now() - connection->last_ping < timing.ping_interval) return;
    connection->last_ping = Clock::now();
    if (connection->ping_pending) return;
    connection->ping_pending = true;
    net::co_spawn(
        connection->strand,
        [connection]() -> net::awaitable<void> {
            auto [ignored] = co_await connection->ws.async_ping({}, net::as_tuple(net::use_awaitable));
            (void)ignored;
            connection->ping_pending = false;
        },
        net::detached);
}

// The end of a pass: its usual length, cut short when a ping falls due or the server's
// silence reaches the limit.
Clock::time_point pass_deadline(const Connection& connection, const KeepAlive& timing) {
    const auto now = Clock::now();
    auto deadline = std::min(now + kPassTimeout, connection.last_ping + timing.ping_interval);
    const auto silent_until = connection.last_heard + timing.idle_limit;
    if (silent_until > now) deadline = std::min(deadline, silent_until);
    return deadline;
}

net::awaitable<beast::error_code> send_text(Connection& connection, const std::string& text) {
    connection.ws.text(true);
    const net::const_buffer frame = net::buffer(text);
    auto [error, bytes] = co_await connection.ws.async_write(frame, net::as_tuple(net::use_awaitable));
    (void)bytes;
    co_return error;
}

}  // namespace

namespace detail {

struct TaskState {
    using DoneChannel = net::experimental::concurrent_channel<void(boost::system::error_code)>;

    TaskState(Strand s, std::weak_ptr<Connection> c, const net::any_io_executor& executor, KeepAlive timing)
        : strand(s), connection(std::move(c)), keep_alive(timing), done(std::make_shared<DoneChannel>(executor, 1)) {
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
    std::weak_ptr<Connection> connection;
    const KeepAlive keep_alive;
    std::atomic<bool> stop_requested{false};
    std::mutex lock;
    std::optional<std::string> failure;
    std::shared_ptr<DoneChannel> done;  // closed when the task has ended
};

}  // namespace detail

namespace {

enum class Woken { deadline, arrival, item, stop };

// Waits until the deadline, a stop request, an item in the queue, or (when asked) an item
// from the reader. The checks and the timer's wait start in one turn of the strand, and
// every wake-up is posted to it, so none is missed.
net::awaitable<Woken> wait_until(Connection& connection, const detail::TaskState& state, const OutgoingReceiver& queue,
                                 Clock::time_point deadline, bool wake_on_arrival) {
    for (;;) {
        if (state.stop_requested) co_return Woken::stop;
        if (queue.ready()) co_return Woken::item;
        if (wake_on_arrival && (!connection.arrived.empty() || connection.ended)) co_return Woken::arrival;
        if (Clock::now() >= deadline) co_return Woken::deadline;
        connection.wake.expires_at(deadline);
        auto [ignored] = co_await connection.wake.async_wait(net::as_tuple(net::use_awaitable));
        (void)ignored;
    }
}

// The close operation again, then the closing handshake; outcomes ignored.
net::awaitable<void> close_websocket(Connection& connection) {
    const std::string close_operation = wire::close_operation_text();
    co_await send_text(connection, close_operation);
    const websocket::close_reason reason(websocket::close_code::normal);
    auto [ignored] = co_await connection.ws.async_close(reason, net::as_tuple(net::use_awaitable));
    (void)ignored;
}

// Closes the socket when the task ends however it ends, so that a pending read finishes.
struct SocketCloser {
    std::shared_ptr<Connection> connection;
    ~SocketCloser() {
        beast::error_code ignored;
        beast::get_lowest_layer(connection->ws).close(ignored);
    }
};

net::awaitable<void> websocket_thread(std::shared_ptr<Connection> connection, OutgoingReceiver queue,
                                      SignalingHandler handler, std::shared_ptr<detail::TaskState> state) {
    const SocketCloser closer{connection};
    const KeepAlive timing = state->keep_alive;
    bool given_up = false;
    log::line("websocket thread spawn");
    // Every item put in the queue wakes the task, so that it goes out at once.
    queue.on_item([weak = std::weak_ptr<Connection>(connection)] {
        const auto held = weak.lock();
        if (!held) return;
        net::post(held->strand, [weak] {
            if (const auto alive = weak.lock()) alive->wake.cancel();
        });
    });
    // Set by "CLOSE": until then queued items still go out (the last candidates), and
    // "CLOSE_IMMEDIATE", a stop or the deadline ends the task.
    std::optional<Clock::time_point> close_by;
    for (;;) {
        if (state->stop_requested) break;
        bool close_now = false;
        while (std::optional<std::string> item = queue.try_receive()) {
            if (*item == kCloseItem) {
                if (!close_by) close_by = Clock::now() + kClosePause;
                continue;
            }
            if (*item == kCloseImmediateItem) {
                close_now = true;
                break;
            }
            log::line("websocket: sending: {}", *item);
            const std::string envelope = wire::envelope_text(*item, connection->pairing_id);
            const beast::error_code error = co_await send_text(*connection, envelope);
            if (error) log::line("websocket: could not send, {}", error.message());
        }
        if (close_now) break;
        if (close_by) {
            // Frames from the server are left unread while closing.
            auto closing = wait_until(*connection, *state, queue, *close_by, false);
            const Woken woken = co_await std::move(closing);
            if (woken == Woken::deadline) break;
            continue;
        }

        if (!given_up && connection->arrived.empty() && !connection->ended &&
            Clock::now() - connection->last_heard >= timing.idle_limit) {
            // The pending read then ends with an error: a lost server, as any other.
            log::line("websocket: nothing from the server for {} ms", timing.idle_limit.count());
            given_up = true;
            beast::error_code ignored;
            beast::get_lowest_layer(connection->ws).close(ignored);
        }
        if (connection->arrived.empty() && !connection->ended) {
            ensure_read(connection);
            ping_if_due(connection, timing);
            auto waiting = wait_until(*connection, *state, queue, pass_deadline(*connection, timing), true);
            const Woken woken = co_await std::move(waiting);
            if (woken != Woken::arrival) continue;
        }
        ReadOutcome outcome = take_arrival(*connection);
        if (outcome.disconnected) {
            log::line("DISCONNECTEDDDDDDD");
            state->server_lost = true;
            state->lost.try_send();
            status::report_state("SERVER_DISCONNECTED");
            // An item cuts the pause short: "CLOSE_IMMEDIATE" ends the task at once.
            auto pausing = wait_until(*connection, *state, queue, Clock::now() + kDisconnectedPause, false);
            co_await std::move(pausing);
            continue;
        }
        if (!outcome.text) {
            log::line("websocket: received None");
            continue;
        }
        log::line("websocket: received: {}", log::untrusted(wire::mask_credentials(*outcome.text)));
        auto handling = handler(std::move(*outcome.text));
        co_await std::move(handling);
    }
    queue.on_item(nullptr);

    log::line("websocket: closing");
    const std::string close_operation = wire::close_operation_text();
    const beast::error_code error = co_await send_text(*connection, close_operation);
    if (error) log::line("websocket: could not send CLOSE, {}", error.message());
    co_await close_websocket(*connection);
    log::line("websocket thread end");
}

// Resolution through a completion callback: only raw pointers pass through async_initiate
// (GCC 12 coroutine rule, docs/architecture.md).
struct ResolveJob {
    net::ip::tcp::resolver* resolver;
    const WebsocketUrl* url;
};
using Resolved = std::tuple<beast::error_code, net::ip::tcp::resolver::results_type>;

net::awaitable<Resolved> resolve(ResolveJob* job) {
    return net::async_initiate<const net::use_awaitable_t<>&, void(Resolved)>(
        [](auto handler, ResolveJob* raw_job) {
            raw_job->resolver->async_resolve(
                raw_job->url->host, raw_job->url->port,
                [handler = std::move(handler)](beast::error_code error,
                                               net::ip::tcp::resolver::results_type results) mutable {
                    std::move(handler)(Resolved(error, std::move(results)));
                });
        },
        net::use_awaitable, job);
}

// The issuer's distinguished name, as the certificate states it.
std::string issuer_of(X509* certificate) {
    if (!certificate) return "unknown";
    BIO* memory = BIO_new(BIO_s_mem());
    if (!memory) return "unknown";
    X509_NAME_print_ex(memory, X509_get_issuer_name(certificate), 0, XN_FLAG_RFC2253);
    char* data = nullptr;
    const long size = BIO_get_mem_data(memory, &data);
    std::string name(data ? data : "", data && size > 0 ? static_cast<std::size_t>(size) : 0);
    BIO_free(memory);
    return name;
}

// Peer and host name verification that keeps the first refusal, for the failure's reason.
void verify_and_record(Connection& connection, const std::string& host) {
    auto& tls = connection.ws.next_layer();
    tls.set_verify_mode(net::ssl::verify_peer);
    tls.set_verify_callback([check = net::ssl::host_name_verification(host), raw = &connection](
                                bool preverified, net::ssl::verify_context& context) mutable {
        const bool accepted = check(preverified, context);
        if (!accepted && !raw->refusal) {
            X509_STORE_CTX* store = context.native_handle();
            CertificateRefusal refusal;
            refusal.wrong_host = preverified;  // the chain was trusted: only the name did not match
            refusal.problem = X509_verify_cert_error_string(X509_STORE_CTX_get_error(store));
            refusal.issuer = issuer_of(X509_STORE_CTX_get_current_cert(store));
            raw->refusal = std::move(refusal);
        }
        return accepted;
    });
}

// Starts the connect's time limit: when it runs out, the pending step is ended (the socket
// closed under it, or the resolver cancelled) and the steps report it as timed out.
void start_connect_limit(const std::shared_ptr<Connection>& connection, std::chrono::milliseconds limit) {
    connection->connect_limit.expires_after(limit);
    connection->connect_limit.async_wait([weak = std::weak_ptr<Connection>(connection)](beast::error_code error) {
        const auto held = weak.lock();
        if (error || !held || !held->connecting) return;
        held->timed_out = true;
        if (held->resolving) held->resolving->cancel();
        beast::error_code ignored;
        beast::get_lowest_layer(held->ws).close(ignored);
    });
}

// Ends the connect's time limit however the steps end, so that it never touches the
// connection the task then owns.
struct ConnectLimitEnd {
    Connection& connection;
    ~ConnectLimitEnd() {
        connection.connecting = false;
        connection.resolving = nullptr;
        connection.connect_limit.cancel();
    }
};

// TCP, TLS (SNI, peer and host name verified), the opening handshake, the registration,
// all within the connect's limit; nothing when all went well, else the step that failed
// and why.
net::awaitable<std::optional<ConnectFailure>> connect_steps(std::shared_ptr<Connection> connection, WebsocketUrl url,
                                                            std::chrono::milliseconds limit) {
    const ConnectFailure cancelled{"connecting", "cancelled"};
    const ConnectLimitEnd limit_end{*connection};
    start_connect_limit(connection, limit);
    net::ip::tcp::resolver resolver(connection->strand);
    connection->resolving = &resolver;
    ResolveJob job{&resolver, &url};
    auto [resolve_error, results] = co_await resolve(&job);
    connection->resolving = nullptr;
    if (connection->cancelled) co_return cancelled;
    if (connection->timed_out) co_return timed_out(resolve_failure(url.host, resolve_error));
    if (resolve_error) co_return resolve_failure(url.host, resolve_error);

    auto& tcp = beast::get_lowest_layer(connection->ws);
    std::optional<ConnectFailure> tcp_failed;
    for (const auto& entry : results) {
        const net::ip::tcp::endpoint endpoint = entry.endpoint();
        auto [connect_error] = co_await tcp.async_connect(endpoint, net::as_tuple(net::use_awaitable));
        if (connection->cancelled) co_return cancelled;
        if (connection->timed_out) {
            std::ostringstream shown_endpoint;
            shown_endpoint << endpoint;
            co_return tcp_failure(shown_endpoint.str(), net::error::timed_out);
        }
        if (!connect_error) {
            tcp_failed.reset();
            break;
        }
        // The last endpoint's reason is the one told.
        std::ostringstream shown_endpoint;
        shown_endpoint << endpoint;
        tcp_failed = tcp_failure(shown_endpoint.str(), connect_error);
        beast::error_code ignored;
        tcp.close(ignored);
    }
    if (tcp_failed) co_return tcp_failed;
    if (results.empty()) co_return resolve_failure(url.host, net::error::host_not_found);

    auto& tls = connection->ws.next_layer();
    boost::system::error_code not_an_address;
    net::ip::make_address(url.host, not_an_address);
    // Server names go in SNI; addresses must not (RFC 6066).
    if (not_an_address && SSL_set_tlsext_host_name(tls.native_handle(), url.host.c_str()) != 1)
        co_return tls_failure(url.host, std::nullopt, net::error::invalid_argument);
    verify_and_record(*connection, url.host);
    auto [tls_error] = co_await tls.async_handshake(net::ssl::stream_base::client, net::as_tuple(net::use_awaitable));
    if (connection->cancelled) co_return cancelled;
    if (connection->timed_out) co_return timed_out(tls_failure(url.host, std::nullopt, tls_error));
    if (tls_error) co_return tls_failure(url.host, connection->refusal, tls_error);

    const std::string host = host_header(url);
    websocket::response_type response;
    auto [handshake_error] =
        co_await connection->ws.async_handshake(response, host, url.target, net::as_tuple(net::use_awaitable));
    if (connection->cancelled) co_return cancelled;
    if (connection->timed_out) co_return timed_out(upgrade_failure(url.target, 0, {}, handshake_error));
    if (handshake_error) {
        // A declined upgrade carries the server's status; other errors have no answer to show.
        const unsigned status = handshake_error == websocket::error::upgrade_declined ? response.result_int() : 0;
        const std::string_view phrase(response.reason().data(), response.reason().size());
        co_return upgrade_failure(url.target, status, phrase, handshake_error);
    }

    // From here on a closing handshake is bounded; reads and writes are not.
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = kClosingHandshakeLimit;
    limits.idle_timeout = websocket::stream_base::none();
    limits.keep_alive_pings = false;
    connection->ws.set_option(limits);

    const std::string registration = wire::registration_text(connection->pairing_id);
    const beast::error_code send_error = co_await send_text(*connection, registration);
    if (connection->cancelled) co_return cancelled;
    if (connection->timed_out) co_return ConnectFailure{"registering", "timed out"};
    if (send_error) co_return ConnectFailure{"registering", send_error.message()};
    co_return std::nullopt;
}

void install_control_callback(Connection& connection) {
    connection.ws.control_callback([raw = &connection](websocket::frame_type kind, beast::string_view payload) {
        raw->last_heard = Clock::now();
        // A pong answers our own ping: it shows the server is there, and is nothing to handle.
        if (kind == websocket::frame_type::close || kind == websocket::frame_type::pong) return;
        if (raw->arrived.size() >= kMaxQueuedArrivals) return;
        Arrival arrival;
        if (wire::is_valid_utf8(std::string_view(payload.data(), payload.size()))) arrival.text = std::string(payload);
        raw->arrived.push_back(std::move(arrival));
        raw->wake.cancel();
    });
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
        if (const auto connection = state->connection.lock()) connection->wake.cancel();
    });
}

net::awaitable<ConnectOutcome> start_websocket(const ClientSettings& client, std::string url, std::string pairing_id,
                                               SignalingHandler handler) {
    log::line("websocket: connecting...");
    status::report_state("CONNECTING_SERVER");

    const std::optional<WebsocketUrl> parsed = parse_websocket_url(url);
    if (!parsed) co_return ConnectOutcome{std::nullopt, {"reading the signaling URL", "not a wss:// URL this client accepts"}};
    const net::any_io_executor executor = co_await net::this_coro::executor;
    const Strand strand = net::make_strand(executor);
    std::shared_ptr<Connection> connection;
    try {
        connection = std::make_shared<Connection>(strand, make_client_tls_context(client.extra_ca_file), pairing_id);
    } catch (const std::exception& thrown) {
        co_return ConnectOutcome{std::nullopt, {"loading the CA file", thrown.what()}};
    }
    connection->ws.read_message_max(kMaxFrameBytes);
    install_control_callback(*connection);

    // The steps run as their own task and report here, so that cancelling this coroutine
    // ends the wait at once whatever step is pending; the socket is then closed under it.
    using Failed = std::optional<ConnectFailure>;
    using Outcome = net::experimental::concurrent_channel<void(boost::system::error_code, Failed)>;
    const auto outcome = std::make_shared<Outcome>(executor, 1);
    const std::chrono::milliseconds limit = client.connect_limit;
    auto connecting = connect_steps(connection, *parsed, limit);
    net::co_spawn(strand, std::move(connecting), [outcome](std::exception_ptr thrown, Failed failed) {
        if (thrown) failed = ConnectFailure{"connecting", "unexpected failure"};
        outcome->try_send(boost::system::error_code{}, std::move(failed));
    });
    auto [cancelled, failed] = co_await outcome->async_receive(net::as_tuple(net::use_awaitable));
    if (cancelled) {
        net::post(strand, [connection] {
            connection->cancelled = true;
            beast::error_code ignored;
            beast::get_lowest_layer(connection->ws).close(ignored);
        });
        co_return ConnectOutcome{std::nullopt, {"connecting", "cancelled"}};
    }
    if (failed) co_return ConnectOutcome{std::nullopt, std::move(*failed)};

    log::line("websocket: ...connected");
    status::report_state("SERVER_CONNECTED_WAITING_USER");

    OutgoingQueue queue = make_outgoing_queue(executor);
    const auto state = std::make_shared<detail::TaskState>(strand, connection, executor, client.keep_alive);
    auto running = websocket_thread(connection, std::move(queue.receiver), std::move(handler), state);
    net::co_spawn(strand, std::move(running), [state](std::exception_ptr thrown) { state->finish(thrown); });
    co_return ConnectOutcome{StartedWebsocket{queue.sender, std::make_shared<WebsocketTask>(state)}, {}};
}

}  // namespace corvane::link::signaling
