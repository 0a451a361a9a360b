#include "link/signaling/connect.h"

#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <charconv>
#include <sstream>
#include <tuple>
#include <vector>

#include "link/signaling/tunables.h"
#include "wire/relay_envelope.h"

namespace corvane::link::signaling {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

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

std::string shown(const net::ip::tcp::endpoint& endpoint) {
    std::ostringstream text;
    text << endpoint;
    return text.str();
}

}  // namespace

ConnectAttempt::ConnectAttempt(std::shared_ptr<WebsocketLink> link, std::chrono::milliseconds limit)
    : link_(std::move(link)), limit_(limit), deadline_(link_->strand) {}

void ConnectAttempt::verify_and_record(const std::string& host) {
    auto& tls = link_->ws.next_layer();
    tls.set_verify_mode(net::ssl::verify_peer);
    // Weak: the stream keeps the callback, and the attempt holds the stream's link.
    tls.set_verify_callback([check = net::ssl::host_name_verification(host), weak = weak_from_this()](
                                bool preverified, net::ssl::verify_context& context) mutable {
        const bool accepted = check(preverified, context);
        const auto self = weak.lock();
        if (!accepted && self && !self->refusal_) {
            X509_STORE_CTX* store = context.native_handle();
            CertificateRefusal refusal;
            refusal.wrong_host = preverified;  // the chain was trusted: only the name did not match
            refusal.problem = X509_verify_cert_error_string(X509_STORE_CTX_get_error(store));
            refusal.issuer = issuer_of(X509_STORE_CTX_get_current_cert(store));
            self->refusal_ = std::move(refusal);
        }
        return accepted;
    });
}

// When the limit runs out, the pending step is ended (the socket closed under it, or the
// resolver cancelled) and reported as timed out.
void ConnectAttempt::start_limit() {
    deadline_.expires_after(limit_);
    deadline_.async_wait([weak = weak_from_this()](beast::error_code error) {
        const auto self = weak.lock();
        if (error || !self || !self->connecting_) return;
        self->timed_out_ = true;
        if (self->resolving_) self->resolving_->cancel();
        beast::error_code ignored;
        beast::get_lowest_layer(self->link_->ws).close(ignored);
    });
}

void ConnectAttempt::cancel() {
    cancelled_ = true;
    if (resolving_) resolving_->cancel();
    beast::error_code ignored;
    beast::get_lowest_layer(link_->ws).close(ignored);
}

// Each step's end is read the same way: a give-up wins over a time-out, which wins over the
// step's own failure.
std::optional<ConnectFailure> ConnectAttempt::ended(ConnectFailure own, bool failed) const {
    if (cancelled_) return ConnectFailure{"connecting", "cancelled"};
    if (timed_out_) return timed_out(std::move(own));
    if (failed) return own;
    return std::nullopt;
}

net::awaitable<std::optional<ConnectFailure>> ConnectAttempt::run(WebsocketUrl url, std::string pairing_id) {
    const auto self = shared_from_this();
    // The limit ends with the steps, however they end, so that it never touches the link
    // that the relay owns next.
    struct LimitEnd {
        ConnectAttempt& attempt;
        ~LimitEnd() {
            attempt.connecting_ = false;
            attempt.resolving_ = nullptr;
            attempt.deadline_.cancel();
        }
    } limit_end{*this};
    start_limit();

    // An address needs no resolver: asio's resolves on a thread of its own, two hops each
    // time the desktop connects.
    boost::system::error_code not_an_address;
    const net::ip::address literal = net::ip::make_address(url.host, not_an_address);
    std::vector<net::ip::tcp::endpoint> endpoints;
    if (!not_an_address) {
        unsigned short port = 0;
        std::from_chars(url.port.data(), url.port.data() + url.port.size(), port);
        endpoints.emplace_back(literal, port);
    } else {
        net::ip::tcp::resolver resolver(link_->strand);
        resolving_ = &resolver;
        ResolveJob job{&resolver, &url};
        auto [resolve_error, results] = co_await resolve(&job);
        resolving_ = nullptr;
        if (auto failure = ended(resolve_failure(url.host, resolve_error), bool(resolve_error))) co_return failure;
        for (const auto& entry : results) endpoints.push_back(entry.endpoint());
    }
    if (endpoints.empty()) co_return resolve_failure(url.host, net::error::host_not_found);

    auto& tcp = beast::get_lowest_layer(link_->ws);
    std::optional<ConnectFailure> tcp_failed;
    for (const auto& endpoint : endpoints) {
        auto [connect_error] = co_await tcp.async_connect(endpoint, net::as_tuple(net::use_awaitable));
        if (cancelled_ || timed_out_) co_return ended(tcp_failure(shown(endpoint), net::error::timed_out), true);
        if (!connect_error) {
            tcp_failed.reset();
            break;
        }
        // The last endpoint's reason is the one told.
        tcp_failed = tcp_failure(shown(endpoint), connect_error);
        beast::error_code ignored;
        tcp.close(ignored);
    }
    if (tcp_failed) co_return tcp_failed;
    // Small messages that wait for an answer: the TLS Finished and the upgrade request must
    // not wait for the server's delayed ACK of the segment before them (about 40 ms each).
    beast::error_code no_delay_error;
    tcp.set_option(net::ip::tcp::no_delay(true), no_delay_error);

    auto& tls = link_->ws.next_layer();
    // Server names go in SNI; addresses must not (RFC 6066).
    if (not_an_address && SSL_set_tlsext_host_name(tls.native_handle(), url.host.c_str()) != 1)
        co_return tls_failure(url.host, std::nullopt, net::error::invalid_argument);
    verify_and_record(url.host);
    link_->tls->offer_kept_session(tls.native_handle());
    auto [tls_error] = co_await tls.async_handshake(net::ssl::stream_base::client, net::as_tuple(net::use_awaitable));
    if (cancelled_ || timed_out_) co_return ended(tls_failure(url.host, std::nullopt, tls_error), true);
    if (tls_error) co_return tls_failure(url.host, refusal_, tls_error);
    link_->resumed = SSL_session_reused(tls.native_handle()) == 1;

    const std::string host = host_header(url);
    // The registration rides on the upgrade request too, for a server that reads it (the ICE
    // server list then follows the 101 without waiting for the message below).
    link_->ws.set_option(websocket::stream_base::decorator(
        [address = wire::desktop_address(pairing_id)](websocket::request_type& request) {
            request.set(wire::kRegistrationHeader, address);
        }));
    websocket::response_type response;
    auto [handshake_error] =
        co_await link_->ws.async_handshake(response, host, url.target, net::as_tuple(net::use_awaitable));
    if (cancelled_ || timed_out_) co_return ended(upgrade_failure(url.target, 0, {}, handshake_error), true);
    if (handshake_error) {
        // A declined upgrade carries the server's status; other errors have no answer to show.
        const unsigned status = handshake_error == websocket::error::upgrade_declined ? response.result_int() : 0;
        const std::string_view phrase(response.reason().data(), response.reason().size());
        co_return upgrade_failure(url.target, status, phrase, handshake_error);
    }

    link_->ws.text(true);
    const std::string registration = wire::registration_text(pairing_id);
    auto [send_error, bytes] = co_await link_->ws.async_write(net::buffer(registration), net::as_tuple(net::use_awaitable));
    (void)bytes;
    if (auto failure = ended(ConnectFailure{"registering", send_error.message()}, bool(send_error))) {
        if (timed_out_ && !cancelled_) co_return ConnectFailure{"registering", "timed out"};
        co_return failure;
    }
    co_return std::nullopt;
}

}  // namespace corvane::link::signaling
