#include "signal_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <stdexcept>
#include <thread>

#include "wire/relay_envelope.h"

namespace corvane::test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

// A max_tls_version of 0 leaves the library's own upper limit in place.
std::unique_ptr<net::ssl::context> client_context(const std::string& ca_file, int max_tls_version = 0) {
    auto context = std::make_unique<net::ssl::context>(net::ssl::context::tls_client);
    if (max_tls_version != 0) SSL_CTX_set_max_proto_version(context->native_handle(), max_tls_version);
    context->load_verify_file(ca_file);
    context->set_verify_mode(net::ssl::verify_peer);
    return context;
}

// TCP and TLS to 127.0.0.1:port, the certificate checked for "localhost".
void connect_tls(net::io_context& io, beast::ssl_stream<tcp::socket>& stream, unsigned short port) {
    beast::get_lowest_layer(stream).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    beast::get_lowest_layer(stream).set_option(tcp::no_delay(true));
    // The server name and the verify callback have to be set before the handshake, which is where
    // both are used. Failures in this function throw.
    SSL_set_tlsext_host_name(stream.native_handle(), "localhost");
    stream.set_verify_callback(net::ssl::host_name_verification("localhost"));
    stream.handshake(net::ssl::stream_base::client);
    (void)io;
}

}  // namespace

// The stream is built from io and *tls, so both are declared before it and outlive it.
struct SignalClient::Impl {
    net::io_context io;
    std::unique_ptr<net::ssl::context> tls;
    // Each frame as one record, as browsers send it; the waits are bounded by run_until.
    websocket::stream<beast::ssl_stream<tcp::socket>> ws;
    beast::flat_buffer buffer;
    std::deque<std::string> received;
    bool ended = false;
    std::string end_reason;
    std::optional<CloseSeen> close;

    Impl(const std::string& ca_file, int max_tls_version) : tls(client_context(ca_file, max_tls_version)), ws(io, *tls) {}

    // Each message that arrives starts the next read, so one read is pending at a time. An error
    // sets ended and breaks the chain; messages already queued remain available.
    void read_next() {
        ws.async_read(buffer, [this](beast::error_code error, std::size_t) {
            if (error) {
                ended = true;
                end_reason = error.message();
                // The server's close frame counts, however the TCP connection ended after it.
                if (ws.reason().code != websocket::close_code::none)
                    close = CloseSeen{static_cast<std::uint16_t>(ws.reason().code), std::string(ws.reason().reason.data(), ws.reason().reason.size())};
                return;
            }
            received.push_back(beast::buffers_to_string(buffer.data()));
            // async_read appends to the buffer, so without this the next message would start with
            // the text of the last one.
            buffer.consume(buffer.size());
            read_next();
        });
    }

    // Runs handlers until `done` or `limit`.
    template <class Done>
    void run_until(std::chrono::milliseconds limit, Done done) {
        // One deadline covers all the handlers run here, however many there are. A condition that
        // already holds returns without running any.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= end) return;
            // An io_context that runs out of work stops, and runs nothing more until it is
            // restarted.
            if (io.stopped()) io.restart();
            // A result of 0 with io stopped means there is no work left, as after the read chain
            // has ended. The short sleep keeps the loop from spinning until the limit.
            if (io.run_one_for(end - now) == 0 && io.stopped()) {
                if (done()) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }

    // Writing asynchronously lets the pending read proceed in the same loop, so messages that
    // arrive during a send are queued and not lost.
    bool write(std::string_view bytes, bool text) {
        if (ended) return false;
        ws.text(text);
        bool finished = false;
        beast::error_code result;
        ws.async_write(net::buffer(bytes.data(), bytes.size()), [&](beast::error_code error, std::size_t) {
            result = error;
            finished = true;
        });
        run_until(std::chrono::seconds(10), [&] { return finished; });
        return finished && !result;
    }
};

SignalClient::SignalClient(unsigned short port, const std::string& ca_file, const std::string& path,
                           int max_tls_version, const std::vector<std::pair<std::string, std::string>>& upgrade_headers)
    : impl_(std::make_unique<Impl>(ca_file, max_tls_version)) {
    try {
        connect_tls(impl_->io, impl_->ws.next_layer(), port);
        impl_->ws.set_option(websocket::stream_base::decorator([upgrade_headers](websocket::request_type& request) {
            for (const auto& [name, value] : upgrade_headers) request.set(name, value);
        }));
        impl_->ws.handshake("localhost", path);
    } catch (const std::exception& error) {
        throw std::runtime_error(std::string("connecting to the signaling server: ") + error.what());
    }
    impl_->read_next();
}

// Closes the TCP connection without a WebSocket close frame or a TLS close_notify, so the server
// sees an abrupt end.
SignalClient::~SignalClient() {
    beast::error_code ignored;
    beast::get_lowest_layer(impl_->ws).close(ignored);
    impl_->io.stop();
}

bool SignalClient::send(std::string_view text) { return impl_->write(text, true); }
bool SignalClient::send_binary(std::string_view bytes) { return impl_->write(bytes, false); }

// The answer is taken to be the next message in the queue, so messages left unread from before
// would be returned first.
std::optional<std::string> SignalClient::register_as(const std::string& address, std::chrono::milliseconds limit) {
    if (!send(wire::write_server_operation({address, std::string(wire::kRegisterOperation)})))
        return std::nullopt;
    return next(limit);
}

// Queued messages are still handed out after the connection has ended; nothing is returned once
// the queue is empty and the time is up or the end has come.
std::optional<std::string> SignalClient::next(std::chrono::milliseconds limit) {
    impl_->run_until(limit, [&] { return !impl_->received.empty() || impl_->ended; });
    if (impl_->received.empty()) return std::nullopt;
    std::string text = std::move(impl_->received.front());
    impl_->received.pop_front();
    return text;
}

// Drops unread messages, so call next() first for those that matter. An empty result means a
// timeout or an end without a close frame; closed() tells which.
std::optional<CloseSeen> SignalClient::wait_closed(std::chrono::milliseconds limit) {
    impl_->run_until(limit, [&] { return impl_->ended; });
    impl_->received.clear();
    return impl_->close;
}

// Reports what the handlers have seen so far. An end that comes between calls shows up after
// another call has run the io_context.
bool SignalClient::closed() const { return impl_->ended; }
SSL* SignalClient::native_tls() { return impl_->ws.next_layer().native_handle(); }
std::string SignalClient::end_reason() const { return impl_->end_reason; }

// Names match without regard to case and the first match wins. A missing header and an empty one
// both give an empty string.
std::string HttpsReply::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (beast::iequals(key, name)) return value;
    return {};
}

// Opens a new connection for each request and throws on connection, TLS or HTTP read errors. The
// body is returned as sent: Beast does not undo a Content-Encoding, so a compressed reply stays
// compressed.
HttpsReply https_get(unsigned short port, const std::string& ca_file, const std::string& target,
                     const std::string& accept_encoding) {
    net::io_context io;
    auto tls = client_context(ca_file);
    beast::ssl_stream<tcp::socket> stream(io, *tls);
    connect_tls(io, stream, port);
    http::request<http::empty_body> request{http::verb::get, target, 11};
    request.set(http::field::host, "localhost");
    if (!accept_encoding.empty()) request.set(http::field::accept_encoding, accept_encoding);
    request.keep_alive(false);
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    HttpsReply reply{response.result_int(), {}, response.body()};
    // A header sent several times keeps one entry per occurrence.
    for (const auto& field : response) reply.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    // The response is complete by now, so a server that closes without finishing the TLS shutdown
    // does not matter.
    beast::error_code ignored;
    stream.shutdown(ignored);
    return reply;
}

}  // namespace corvane::test
