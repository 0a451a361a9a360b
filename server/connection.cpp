#include "server/connection.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <list>
#include <mutex>
#include <optional>

#include "server/addresses.h"
#include "server/frame_handling.h"
#include "server/ice_servers.h"
#include "server/rate_limiter.h"
#include "server/server_identity.h"
#include "server/server_log.h"
#include "server/static_files.h"
#include "server/tls_stream.h"
#include "server/tunables.h"
#include "wire/relay_envelope.h"

namespace corvane::server {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Executor = net::any_io_executor;
using Clock = std::chrono::steady_clock;
// Errors come back as the first tuple element instead of an exception, so the code after each such
// co_await has to look at it.
constexpr auto use_tuple = net::as_tuple(net::use_awaitable);

constexpr std::string_view kServerName = "corvane-signal";

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(ServerContext& context, ConnectionTracker::Id id, tcp::socket socket, std::string client,
               bool from_proxy)
        : context_(context),
          tracker_(context.tracker),
          id_(id),
          client_(std::move(client)),
          from_proxy_(from_proxy),
          executor_(socket.get_executor()),
          ws_(std::move(socket), context.tls),
          deadline_(executor_),
          rate_(context.options.limits.messages_per_second) {}

    ~Connection() {
        if (notice_) {
            std::lock_guard guard(notice_->lock);
            notice_->live = false;
        }
        tracker_->return_outbox_bytes(outbox_bytes_);
        tracker_->leave(id_);
    }

    void start() {
        tracker_->attach(id_, Clock::now(), [weak = weak_from_this()](ConnectionTracker::Ask ask) {
            auto self = weak.lock();
            if (!self) return;
            net::post(self->executor_, [self, ask] {
                if (ask == ConnectionTracker::Ask::MakeRoom) self->make_room();
                else self->shut_down();
            });
        });
        net::co_spawn(executor_, run(shared_from_this()), net::detached);
    }

private:
    TlsStream& tls() { return ws_.next_layer(); }
    tcp::socket& socket() { return tls().socket(); }

    void close_socket() {
        // Errors are ignored, as the peer may be gone already. Closing makes the operations still
        // pending on the socket end with an error.
        beast::error_code ignored;
        socket().shutdown(tcp::socket::shutdown_both, ignored);
        socket().close(ignored);
    }

    // --- deadline: TLS, the upgrade and the registration must finish in time ------------
    //
    // One timer: the limit for the first byte, then for registering (`limit_`, by when the
    // connection is gone), and once a Close is sent, for its answer.

    // Registered within `after` from now, or cut then. An open WebSocket gets its Close a
    // moment before, so that it is gone at the limit whether or not it answers.
    void arm_deadline(Clock::duration after) {
        limit_ = Clock::now() + after;
        arm_timer(limit_ - close_wait(after));
    }

    Clock::duration close_wait(Clock::duration within) const {
        return std::min<Clock::duration>(context_.options.limits.close_answer_wait, within / 2);
    }

    void arm_timer(Clock::time_point when) {
        ended_deadline_ = false;
        deadline_.expires_at(when);
        if (deadline_running_) return;
        deadline_running_ = true;
        net::co_spawn(executor_, watch_deadline(shared_from_this()), net::detached);
    }

    void disarm_deadline() {
        // Extending the deadline cancels the wait too, so the error alone does not tell the
        // watcher to stop; this flag does.
        ended_deadline_ = true;
        deadline_.cancel();
    }

    net::awaitable<void> watch_deadline(std::shared_ptr<Connection> /*keep_alive*/) {
        for (;;) {
            auto [error] = co_await deadline_.async_wait(use_tuple);
            // Disarmed; arming again later (after "CLOSE") starts a new watch.
            if (ended_deadline_) break;
            const auto now = Clock::now();
            if (error && deadline_.expiry() > now) continue;  // moved
            if (closing_) {
                close_socket();  // the Close went unanswered
                break;
            }
            if (websocket_open_) {
                refuse(refusals::kRegistrationTimeout);  // arms the wait for its answer
                continue;
            }
            if (now < limit_) {
                deadline_.expires_at(limit_);
                continue;
            }
            log_line("connection {} from {}: timed out before the upgrade", id_, client_);
            close_socket();
            break;
        }
        deadline_running_ = false;
    }

    // --- making room ---------------------------------------------------------------

    // The tracker chose this connection (unregistered, the stillest) to make room for a
    // newcomer; it no longer counts. Cut at once: a flood's connections read nothing, and
    // a peer that was about to register connects again.
    void make_room() {
        if (registered_) return;  // registered meanwhile: kept (it was refused by the tracker)
        closing_ = true;
        close_socket();
    }

    void stepped() { tracker_->stepped(id_, Clock::now()); }

    // --- the drain -----------------------------------------------------------------

    void shut_down() {
        if (websocket_open_) {
            request_close(refusals::kShuttingDown);
        } else {
            close_socket();
        }
    }

    // --- the connection ------------------------------------------------------------

    net::awaitable<void> run(std::shared_ptr<Connection> /*keep_alive*/) {
        const auto& limits = context_.options.limits;
        const Clock::duration registration = limits.registration_timeout;
        const auto accepted = Clock::now();
        arm_deadline(std::min<Clock::duration>(limits.first_byte_timeout, registration));
        auto [first_byte_error] = co_await socket().async_wait(tcp::socket::wait_read, use_tuple);
        if (first_byte_error || closing_) {
            disarm_deadline();
            close_socket();
            co_return;
        }
        arm_deadline(registration - (Clock::now() - accepted));
        auto [handshake_error] = co_await tls().async_handshake(use_tuple);
        if (handshake_error || closing_) {
            disarm_deadline();
            close_socket();
            co_return;
        }
        stepped();
        // The HTTP stage's buffers live in its own frame, gone before the WebSocket's long life.
        std::optional<http::request<http::empty_body>> upgrade = co_await serve_http();
        if (upgrade) co_await run_websocket(std::move(*upgrade));
    }

    // Answers requests for the page until the connection asks for a WebSocket (returned) or
    // ends (nothing).
    net::awaitable<std::optional<http::request<http::empty_body>>> serve_http() {
        beast::flat_buffer buffer;
        for (;;) {
            http::request_parser<http::empty_body> parser;
            parser.header_limit(kMaxRequestHead);
            auto [read_error, read_bytes] = co_await http::async_read(tls(), buffer, parser, use_tuple);
            (void)read_bytes;
            if (read_error) break;
            auto request = parser.release();
            if (from_proxy_ && !take_forwarded_client(request["X-Forwarded-For"])) break;
            stepped();
            if (websocket::is_upgrade(request)) co_return request;
            const bool keep_alive = co_await answer(request);
            if (!keep_alive) break;
            arm_deadline(context_.options.limits.registration_timeout);
        }
        disarm_deadline();
        auto [shutdown_error] = co_await tls().async_shutdown(use_tuple);
        (void)shutdown_error;
        close_socket();
        co_return std::nullopt;
    }

    // Behind a trusted proxy the client is the last entry of X-Forwarded-For (the one the
    // proxy added; earlier ones are the client's own word). The connection then counts
    // for that client's limit; without the header, for the proxy's own address. False when
    // that client is at its limit.
    bool take_forwarded_client(boost::beast::string_view header) {
        std::string_view forwarded(header.data(), header.size());
        if (const auto comma = forwarded.rfind(','); comma != std::string_view::npos) forwarded.remove_prefix(comma + 1);
        while (!forwarded.empty() && forwarded.front() == ' ') forwarded.remove_prefix(1);
        while (!forwarded.empty() && forwarded.back() == ' ') forwarded.remove_suffix(1);
        boost::system::error_code error;
        auto address = net::ip::make_address(std::string(forwarded), error);
        if (forwarded.empty() || error) address = socket().remote_endpoint(error).address();
        if (error) return false;
        if (address.is_v6() && address.to_v6().is_v4_mapped())
            address = net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
        if (!tracker_->regroup(id_, client_group(address), Clock::now())) {
            log_line("refused a connection from {} through the proxy: too many connections from this client",
                     address.to_string());
            return false;
        }
        client_ = address.to_string();
        return true;
    }

    net::awaitable<bool> answer(const http::request<http::empty_body>& request) {
        const auto accept_encoding = request[http::field::accept_encoding];
        const auto ca = context_.identity ? context_.identity->ca() : nullptr;
        HttpAnswer reply = answer_request(context_.assets, std::string_view(request.method_string()),
                                           std::string_view(request.target()),
                                           std::string_view(accept_encoding.data(), accept_encoding.size()), ca.get());
        http::response<http::string_body> response{static_cast<http::status>(reply.status), request.version()};
        response.set(http::field::server, kServerName);
        for (auto& [name, value] : reply.headers) response.set(name, value);
        const std::size_t length = reply.body.size();
        if (!reply.head_only) response.body() = std::move(reply.body);
        response.content_length(length);
        response.keep_alive(request.keep_alive());
        http::response_serializer<http::string_body> serializer(response);
        if (reply.head_only) serializer.split(true);
        beast::error_code error;
        if (reply.head_only) {
            auto [header_error, header_bytes] = co_await http::async_write_header(tls(), serializer, use_tuple);
            (void)header_bytes;
            error = header_error;
        } else {
            auto [write_error, write_bytes] = co_await http::async_write(tls(), serializer, use_tuple);
            (void)write_bytes;
            error = write_error;
        }
        log_line("http {} {} {} -> {}", client_, std::string_view(request.method_string()),
                 loggable_target(std::string_view(request.target())), reply.status);
        co_return !error && request.keep_alive();
    }

    // The share link's path is a pairing id: logged as a digest.
    static std::string loggable_target(std::string_view target) {
        // The query and fragment are cut off before logging. Without either, find_first_of gives
        // npos and the whole target is the path.
        const std::string_view path = target.substr(0, target.find_first_of("?#"));
        if (path.size() > 1 && is_pairing_id(path.substr(1))) return "/<id#" + short_digest(path.substr(1)) + ">";
        // The client chooses the path, so its share of a log line is held to 200 characters.
        return std::string(path.substr(0, 200));
    }

    // --- WebSocket -----------------------------------------------------------------

    net::awaitable<void> run_websocket(http::request<http::empty_body> request) {
        websocket::stream_base::timeout timeout;
        timeout.handshake_timeout = kWebSocketHandshakeLimit;
        timeout.idle_timeout = context_.options.limits.idle_timeout;
        timeout.keep_alive_pings = true;
        ws_.set_option(timeout);
        ws_.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& response) { response.set(http::field::server, kServerName); }));
        // Our own limit is enforced while reading; this only bounds what the reader buffers.
        ws_.read_message_max(kMaxMessageBytes + kReadPiece);
        const auto carried = request[wire::kRegistrationHeader];
        std::optional<std::string> registration;
        if (request.find(wire::kRegistrationHeader) != request.end())
            registration = std::string(carried.data(), carried.size());
        auto [accept_error] = co_await ws_.async_accept(request, use_tuple);
        request = {};  // its fields are not needed for the connection's life
        if (accept_error) {
            disarm_deadline();
            close_socket();
            co_return;
        }
        websocket_open_ = true;
        stepped();
        if (registration) {
            register_at_upgrade(std::move(*registration));
            co_return;
        }
        read_next();
    }

    // The upgrade request named the address to register (wire::kRegistrationHeader): taken
    // as the connection's first message, by the same rules and limits, so the ICE server list
    // follows the 101 at once. Reading starts once the registry has answered, as after the
    // message.
    void register_at_upgrade(std::string address) {
        if (!rate_.take(std::chrono::steady_clock::now())) {
            refuse(refusals::kRateLimit);
            return end_websocket();
        }
        Verdict verdict = handle_registration(registered_, std::move(address));
        registered_at_upgrade_ = std::holds_alternative<Register>(verdict);
        act(std::move(verdict));
    }

    // --- reading -------------------------------------------------------------------
    //
    // A chain of completion handlers, as writing is, rather than a coroutine: a registered
    // connection waits for hours, and would keep every frame of its coroutines meanwhile.

    void read_next() {
        // A message's first read asks for one byte: the wait for it, which is an idle
        // connection's whole life, then holds a buffer of that size.
        const std::size_t piece = message_.size() == 0 ? 1 : kReadPiece;
        ws_.async_read_some(message_, piece,
                            [self = shared_from_this()](beast::error_code error, std::size_t) { self->on_read(error); });
    }

    void on_read(const beast::error_code& error) {
        if (error) {
            if (error != websocket::error::closed && error != net::error::operation_aborted &&
                error != net::error::eof && error != net::ssl::error::stream_truncated)
                log_line("connection {} from {}: {}", id_, client_, error.message());
            return end_websocket();
        }
        if (closing_) return end_websocket();
        std::optional<Refusal> refusal;
        if (!ws_.got_text()) refusal = refusals::kNotText;
        else if (message_.size() > kMaxMessageBytes) refusal = refusals::kTooBig;
        if (!refusal && !ws_.is_message_done()) return read_next();
        if (!refusal && !rate_.take(std::chrono::steady_clock::now())) refusal = refusals::kRateLimit;
        if (refusal) {
            refuse(*refusal);
            return end_websocket();
        }
        const auto data = message_.cdata();
        const std::string_view text(static_cast<const char*>(data.data()), data.size());
        Verdict verdict = handle_frame(registered_, true, text, std::exchange(registered_at_upgrade_, false));
        // An idle connection holds no message buffer: what the next message needs is taken
        // when its first bytes arrive.
        message_.clear();
        message_.shrink_to_fit();
        act(std::move(verdict));
    }

    // The connection's reading is over.
    void end_websocket() {
        if (registered_) {
            context_.registry.release(*registered_, id_);
            log_line("connection {}: {} gone", id_, loggable_address(*registered_));
            registered_.reset();
        }
        // A Close we sent is still given its time for an answer.
        if (!closing_) disarm_deadline();
    }

    // Carries out what a message means; reading goes on unless the connection ends.
    void act(Verdict verdict) {
        if (auto* refusal = std::get_if<Refusal>(&verdict)) {
            refuse(*refusal);
            return end_websocket();
        }
        if (auto* relay = std::get_if<Relay>(&verdict)) {
            context_.registry.relay(relay->recipient, std::move(relay->content));
            return read_next();
        }
        if (auto* registration = std::get_if<Register>(&verdict)) {
            Mailbox mailbox{id_,
                            [weak = weak_from_this(), executor = executor_](std::string text) {
                                net::post(executor, [weak, text = std::move(text)]() mutable {
                                    if (auto self = weak.lock()) self->enqueue(std::move(text));
                                });
                            },
                            [weak = weak_from_this(), executor = executor_, address = registration->address] {
                                net::post(executor, [weak, address] {
                                    if (auto self = weak.lock()) self->evicted(address);
                                });
                            }};
            // The registry may answer on another thread: the answer comes back on our own.
            context_.registry.claim(registration->address, std::move(mailbox),
                                    [self = shared_from_this(), address = registration->address](bool taken) {
                                        net::post(self->executor_, [self, address, taken]() mutable {
                                            self->claimed(std::move(address), taken);
                                        });
                                    });
            return;
        }
        if (std::holds_alternative<Unregister>(verdict)) {
            context_.registry.release(*registered_, id_);
            log_line("connection {}: {} closed its registration", id_, loggable_address(*registered_));
            registered_.reset();
            tracker_->unregistered(id_, Clock::now());
            // Unregistered again: it must register anew in time or go, as a new connection must.
            arm_deadline(context_.options.limits.registration_timeout);
        }
        read_next();
    }

    void claimed(std::string address, bool taken) {
        if (!taken) {
            refuse(refusals::kAddressInUse);
            return end_websocket();
        }
        if (closing_) {
            context_.registry.release(address, id_);
            return end_websocket();
        }
        if (!tracker_->registered(id_)) {
            context_.registry.release(address, id_);
            refuse(refusals::kTooManyFromClient);
            return end_websocket();
        }
        registered_ = std::move(address);
        disarm_deadline();
        log_line("connection {} from {}: registered {}", id_, client_, loggable_address(*registered_));
        // A page waiting for this desktop hears at once that it is back (after a restart of
        // the server or of the desktop), instead of at its next offer. The desktop hears it
        // is registered only once the notice has gone out (through Redis, once Redis has
        // answered), so a page that registers after that, on any instance, is never told.
        // The registry's answer may come after this connection, or the whole server, is gone:
        // it holds no reference to us, and reaches us only while `notice_` says we live.
        if (const auto own = parse_address(*registered_); own && own->role == Role::Desktop) {
            if (!notice_) notice_ = std::make_shared<NoticeWait>();
            context_.registry.notify(
                peer_address(*own), std::string(kDesktopRegistered),
                [notice = notice_, weak = weak_from_this(), executor = executor_, address = *registered_] {
                    std::lock_guard guard(notice->lock);
                    if (!notice->live) return;
                    net::post(executor, [weak, address] {
                        if (auto self = weak.lock()) self->answer_registration(address);
                    });
                });
        } else {
            answer_registration(*registered_);
        }
        read_next();
    }

    void answer_registration(const std::string& address) {
        // Closed, or registered anew, while its notice went out.
        if (closing_ || registered_ != address) return;
        enqueue(ice_servers_message(ice_servers_for(context_.options.ice, std::chrono::system_clock::now())));
    }

    // The registry gave our address to another holder: it is no longer ours to release.
    void evicted(const std::string& address) {
        // This arrives through a post, so the address may have been given up or exchanged
        // meanwhile. An empty registered_ compares unequal to any string.
        if (registered_ != address) return;
        log_line("connection {}: {} is held by another instance", id_, loggable_address(address));
        // Cleared before refuse, because request_close would otherwise release an address that now
        // belongs to another holder.
        registered_.reset();
        refuse(refusals::kAddressInUse);
    }

    // --- writing ---------------------------------------------------------------------

    void enqueue(std::string text) {
        if (closing_) return;
        // The connection's own limit is tested first, so the shared budget is drawn on only when
        // that passes. A refused text is counted in neither.
        if (outbox_bytes_ + text.size() > context_.options.limits.max_outbox_bytes ||
            !tracker_->take_outbox_bytes(text.size())) {
            refuse(refusals::kTooSlow);
            return;
        }
        outbox_bytes_ += text.size();
        outbox_.push_back(std::move(text));
        start_writer();
    }

    // Later calls return at once, so a connection logs one reason, the first.
    void refuse(const Refusal& refusal) {
        if (closing_) return;
        log_line("connection {} from {}{}: closing, {} ({})", id_, client_,
                 registered_ ? " as " + loggable_address(*registered_) : std::string(),
                 refusal.reason, static_cast<unsigned>(refusal.code));
        request_close(refusal);
        // A peer that does not read would never take a close frame either: the write it
        // blocks would hold its buffers until the idle timeout.
        if (refusal == refusals::kTooSlow) close_socket();
    }

    void request_close(const Refusal& refusal) {
        if (closing_) return;
        closing_ = true;
        close_reason_ = refusal;
        // Unregistered, it is still gone at its limit.
        const auto now = Clock::now();
        const auto answer_by = now + context_.options.limits.close_answer_wait;
        arm_timer(!registered_ && limit_ > now ? std::min(limit_, answer_by) : answer_by);
        // Texts not yet written are dropped; the one being written must outlive its write.
        drop_unwritten();
        if (registered_) {
            context_.registry.release(*registered_, id_);
            registered_.reset();
        }
        start_writer();
    }

    void drop_unwritten() {
        // While a text is being written its string must stay, and it is the front one: of three
        // queued, the last two go. When nothing is being written, all go.
        while (outbox_.size() > (writing_ ? 1u : 0u)) {
            forget_outbox_bytes(outbox_.back().size());
            outbox_.pop_back();
        }
    }

    // Both counts move together, so the destructor returns exactly what is left.
    void forget_outbox_bytes(std::size_t bytes) {
        outbox_bytes_ -= bytes;
        tracker_->return_outbox_bytes(bytes);
    }

    void start_writer() {
        // A WebSocket stream allows one write at a time; writing_ stays true over the whole chain,
        // the close frame included.
        if (writing_) return;
        writing_ = true;
        ws_.text(true);
        write_next();
    }

    // A chain of completion handlers rather than a coroutine: no frame to allocate for
    // each message a quiet connection receives.
    void write_next() {
        if (!outbox_.empty()) {
            // Several waiting (a busy peer's texts) go out together: every one but the last
            // is held back by the kernel for the next instead of being delivered on its own.
            tls().more_follows(outbox_.size() > 1);
            ws_.async_write(net::buffer(outbox_.front()),
                            [self = shared_from_this()](beast::error_code error, std::size_t) {
                                self->tls().more_follows(false);
                                self->forget_outbox_bytes(self->outbox_.front().size());
                                self->outbox_.pop_front();
                                if (error) {
                                    self->writing_ = false;
                                    self->drop_unwritten();
                                    return;
                                }
                                self->write_next();
                            });
            return;
        }
        if (close_reason_) {
            const websocket::close_reason reason(static_cast<websocket::close_code>(close_reason_->code),
                                                 close_reason_->reason);
            close_reason_.reset();
            ws_.async_close(reason, [self = shared_from_this()](beast::error_code error) {
                if (error) self->close_socket();
                self->writing_ = false;
            });
            return;
        }
        writing_ = false;
    }

    ServerContext& context_;
    const std::shared_ptr<ConnectionTracker> tracker_;
    const ConnectionTracker::Id id_;
    std::string client_;  // the peer's address, or the client a trusted proxy names
    const bool from_proxy_;
    Executor executor_;  // the socket's: one thread's, or a strand when several threads share one io_context
    websocket::stream<TlsStream> ws_;
    net::steady_timer deadline_;
    Clock::time_point limit_;
    bool deadline_running_ = false;
    bool ended_deadline_ = false;
    bool websocket_open_ = false;
    // Registered with the upgrade request, and no message read since: the desktop's own
    // registration message, its repeat, is still to come.
    bool registered_at_upgrade_ = false;
    RateLimiter rate_;
    std::optional<std::string> registered_;
    // Whether the connection still lives, for a registry answer that may come at any time.
    // Made when a desktop first registers: a flood's connections never need one.
    struct NoticeWait {
        std::mutex lock;
        bool live = true;
    };
    std::shared_ptr<NoticeWait> notice_;
    beast::flat_buffer message_;  // the message being read
    std::list<std::string> outbox_;  // a deque would hold a block even when empty
    std::size_t outbox_bytes_ = 0;  // also taken from the tracker's budget
    bool writing_ = false;
    // Set once and never cleared.
    bool closing_ = false;
    std::optional<Refusal> close_reason_;
};

}  // namespace

void start_connection(ServerContext& context, ConnectionTracker::Id id, tcp::socket socket, std::string client,
                      bool from_proxy) {
    std::make_shared<Connection>(context, id, std::move(socket), std::move(client), from_proxy)->start();
}

// Compares parsed addresses, not text, so "0:0:0:0:0:0:0:1" matches "::1". An entry that does not
// parse matches nothing.
bool is_trusted_proxy(const ServerOptions& options, const net::ip::address& address) {
    for (const auto& proxy : options.trusted_proxies) {
        boost::system::error_code error;
        const auto trusted = net::ip::make_address(proxy, error);
        if (!error && trusted == address) return true;
    }
    return false;
}

}  // namespace corvane::server
