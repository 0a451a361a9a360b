#include "server/server.h"

#include <malloc.h>
#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <stdexcept>

#include "server/server_log.h"
#include "server/tls_stream.h"
#include "server/tunables.h"
#include "server/worker_pool.h"

namespace corvane::server {
namespace net = boost::asio;
using tcp = net::ip::tcp;

Server::Server(net::io_context& io, ServerOptions options, Registry& registry, net::ssl::context* tls,
               std::span<const assets::Asset> assets, const ServerIdentity* identity, WorkerPool* workers)
    : io_(io),
      workers_(workers),
      options_(std::move(options)),
      tracker_(std::make_shared<ConnectionTracker>(TrackerLimits{
          options_.limits.max_connections, options_.limits.max_connections_per_client,
          options_.limits.max_unregistered_connections, options_.limits.max_total_outbox_bytes,
          options_.limits.quiet_before_eviction})),
      context_{options_, registry, assets, tls, tracker_, identity},
      acceptor_(io) {
    tcp::endpoint endpoint(net::ip::make_address(options_.listen_address), options_.port);
    boost::system::error_code error;
    acceptor_.open(endpoint.protocol(), error);
    if (error && endpoint.address() == net::ip::address_v6::any()) {
        // A host without IPv6: IPv4 alone.
        endpoint = tcp::endpoint(net::ip::address_v4::any(), options_.port);
        error = {};
        acceptor_.open(endpoint.protocol(), error);
    }
    if (!error) acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error && endpoint.address().is_v6() && endpoint.address().is_unspecified())
        acceptor_.set_option(net::ip::v6_only(false), error);
    if (!error) acceptor_.bind(endpoint, error);
    if (!error) acceptor_.listen(net::socket_base::max_listen_connections, error);
    if (error) throw BindError(endpoint, error);
}

std::string endpoint_text(const tcp::endpoint& endpoint) {
    const auto address = endpoint.address();
    std::string text = address.is_v6() ? std::string("[").append(address.to_string()).append("]") : address.to_string();
    text += ':';
    text += std::to_string(endpoint.port());
    return text;
}

// The system's words for the reason, without the library's source location.
BindError::BindError(const tcp::endpoint& endpoint, boost::system::error_code error)
    : std::runtime_error("cannot listen on " + endpoint_text(endpoint) + ": " + error.message()),
      endpoint_(endpoint),
      error_(error) {}

void Server::start() {
    net::co_spawn(io_, accept_loop(), net::detached);
    net::co_spawn(io_, give_memory_back(), net::detached);
}

// glibc keeps what a flood's connections freed (handshake buffers, coroutine frames) for
// reuse instead of returning it, so the server would stay at its peak for good; and the
// pages between long-lived connections' small blocks stay resident after the handshakes
// that filled them. Once many connections have come or gone, the free pages go back.
net::awaitable<void> Server::give_memory_back() {
    net::steady_timer pause(io_);
    std::size_t trimmed_at = tracker_->turnover();
    while (acceptor_.is_open()) {
        pause.expires_after(kMemoryTrimCheck);
        auto [error] = co_await pause.async_wait(net::as_tuple(net::use_awaitable));
        if (error) co_return;
        const std::size_t turnover = tracker_->turnover();
        if (turnover - trimmed_at < kMemoryTrimTurnover) continue;
        trimmed_at = turnover;
        malloc_trim(0);
    }
}

// Asks the socket rather than the options, so a configured port of 0 yields the port the system
// picked.
tcp::endpoint Server::local_endpoint() const { return acceptor_.local_endpoint(); }

net::awaitable<void> Server::accept_loop() {
    net::steady_timer pause(io_);
    for (;;) {
        // At the limits with no connection quiet enough to make room, newcomers wait in the
        // kernel's backlog, in the order they came (see connection_tracker.h). A connection
        // that leaves meanwhile frees a slot too: looked at again every kRoomRecheck.
        const auto now = std::chrono::steady_clock::now();
        if (const auto room_at = tracker_->room_at(now)) {
            if (refusal_log_.admit("waiting for room", LogThrottle::Clock::now()))
                log_line("at the connection limits with none quiet enough to make room ({} unregistered): new "
                         "connections wait",
                         tracker_->unregistered_count());
            pause.expires_at(std::min(*room_at, now + kRoomRecheck));
            auto [pause_error] = co_await pause.async_wait(net::as_tuple(net::use_awaitable));
            (void)pause_error;
            if (!acceptor_.is_open()) co_return;
            continue;
        }
        auto [error, socket] =
            co_await acceptor_.async_accept(executor_for_next_connection(), net::as_tuple(net::use_awaitable));
        if (error == net::error::operation_aborted || !acceptor_.is_open()) co_return;
        if (error) {
            // Out of descriptors, for example: wait a moment instead of spinning.
            log_line("accept failed: {}", error.message());
            pause.expires_after(kAcceptRetryPause);
            auto [ignored] = co_await pause.async_wait(net::as_tuple(net::use_awaitable));
            (void)ignored;
            continue;
        }
        boost::system::error_code endpoint_error;
        const auto remote = socket.remote_endpoint(endpoint_error);
        if (endpoint_error) continue;
        // IPv4 peers of a dual-stack socket come as mapped IPv6 addresses: logged as IPv4.
        const auto address = remote.address().is_v6() && remote.address().to_v6().is_v4_mapped()
                                 ? net::ip::address(net::ip::make_address_v4(net::ip::v4_mapped, remote.address().to_v6()))
                                 : remote.address();
        std::string client = address.to_string();
        // A trusted proxy's connections are counted by the client it names (see connection.cpp).
        const bool from_proxy = !context_.tls && is_trusted_proxy(options_, address);
        std::string group = from_proxy ? "proxy " + client : client_group(address);
        const auto ticket = tracker_->admit(group, std::chrono::steady_clock::now(), !from_proxy);
        if (ticket.admission != ConnectionTracker::Admission::Admitted) {
            refused(client, ticket.admission);
            boost::system::error_code ignored;
            socket.close(ignored);
            continue;
        }
        if (ticket.evicted > 0) made_room(ticket.evicted);
        socket.set_option(tcp::no_delay(true), endpoint_error);
        start_connection(context_, ticket.id, std::move(socket), std::move(client), from_proxy);
    }
}

net::any_io_executor Server::executor_for_next_connection() {
    if (workers_) return workers_->next();
    // A connection's handlers need a strand of their own only when several threads run
    // them; on one thread the strand's hand-over is pure cost on every message.
    if (options_.threads == 1) return io_.get_executor();
    return net::make_strand(io_);
}

void Server::refused(const std::string& client, ConnectionTracker::Admission admission) {
    using Admission = ConnectionTracker::Admission;
    const char* const reason = admission == Admission::TooManyInAll          ? "too many connections"
                               : admission == Admission::TooManyUnregistered ? "too many unregistered connections"
                                                                             : "too many connections from this client";
    // The throttle is keyed by the reason and not by the client, so refusals of many different
    // clients for one reason share a single budget of log lines.
    if (const auto held_back = refusal_log_.admit(reason, LogThrottle::Clock::now()))
        log_line("refused a connection from {}: {}{}", client, reason, LogThrottle::held_back_note(*held_back));
}

void Server::made_room(std::size_t closed) {
    evicted_since_log_ += closed;
    if (refusal_log_.admit("made room", LogThrottle::Clock::now())) {
        log_line("closed {} unregistered connections that had been still the longest, to make room", evicted_since_log_);
        evicted_since_log_ = 0;
    }
}

net::awaitable<void> Server::drain(std::chrono::milliseconds limit) {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    const std::size_t open = tracker_->count();
    log_line("draining {} connections", open);
    tracker_->shut_down_all();
    const auto end = std::chrono::steady_clock::now() + limit;
    net::steady_timer pause(io_);
    while (tracker_->count() > 0 && std::chrono::steady_clock::now() < end) {
        pause.expires_after(kDrainRecheck);
        auto [error] = co_await pause.async_wait(net::as_tuple(net::use_awaitable));
        (void)error;
    }
    log_line("drained, {} connections left", tracker_->count());
}

// Listed in order of preference, which counts because the context sets
// SSL_OP_CIPHER_SERVER_PREFERENCE. Each suite appears for ECDSA and for RSA, so a certificate of
// either kind works. The extern declaration in the header gives this const its external linkage.
const char* const kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

std::unique_ptr<net::ssl::context> make_tls_context(const std::string& cert_file, const std::string& key_file) {
    auto context = std::make_unique<net::ssl::context>(net::ssl::context::tls_server);
    SSL_CTX* native = context->native_handle();
    SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
    // TLS 1.2 clients get forward secrecy and authenticated encryption or nothing: no static
    // RSA key exchange, no CBC. TLS 1.3's suites are all of that kind already.
    if (SSL_CTX_set_cipher_list(native, kTls12Ciphers) != 1) throw std::runtime_error("TLS: cipher list refused");
    SSL_CTX_set_options(native, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_RENEGOTIATION);
    // X25519 first, set here rather than left to the system's OpenSSL configuration (which
    // may put P-384 first): a fraction of the CPU of a handshake over the NIST curves.
    if (SSL_CTX_set1_groups_list(native, "X25519:P-256:P-384") != 1)
        throw std::runtime_error("TLS: key exchange groups refused");
    // A desktop reconnects after every pairing and after a restart of its link: one
    // stateless ticket lets it resume instead of doing the whole handshake again. Tickets
    // are sealed with keys made for this context, held nowhere else; nothing is cached.
    SSL_CTX_set_num_tickets(native, 1);
    SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_mode(native, SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ENABLE_PARTIAL_WRITE |
                                 SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    context->use_certificate_chain_file(cert_file);
    context->use_private_key_file(key_file, net::ssl::context::pem);
    return context;
}

}  // namespace corvane::server
