// The listening side: accepts connections within the limits and, on request, drains.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

#include "assets/asset_table.h"
#include "server/connection.h"
#include "server/connection_tracker.h"
#include "server/log_throttle.h"
#include "server/registry.h"
#include "server/server_options.h"

namespace corvane::server {

class ServerIdentity;
class WorkerPool;

// The listening socket could not be made: "cannot listen on ADDRESS:PORT: REASON".
class BindError : public std::runtime_error {
public:
    BindError(const boost::asio::ip::tcp::endpoint& endpoint, boost::system::error_code error);
    const boost::asio::ip::tcp::endpoint& endpoint() const { return endpoint_; }
    // boost::asio::error::address_in_use when another program holds the port.
    boost::system::error_code code() const { return error_; }

private:
    boost::asio::ip::tcp::endpoint endpoint_;
    boost::system::error_code error_;
};

// "127.0.0.1:8443", "[::1]:8443".
std::string endpoint_text(const boost::asio::ip::tcp::endpoint& endpoint);

class Server {
public:
    // Binds and listens at once (throws BindError); accepts once start() is called.
    // `tls` nullptr: plain TCP, for a listener behind a reverse proxy that terminates TLS.
    // `identity`: where the TLS context's certificate comes from when it can change, and the
    // local CA the trust page offers (see server_identity.h); it must outlive the server.
    // `workers`: the threads that connections are spread over (see worker_pool.h), `io`
    // being one of them; nullptr: connections run on `io`, through a strand each when
    // options.threads says that several threads run it.
    Server(boost::asio::io_context& io, ServerOptions options, Registry& registry, boost::asio::ssl::context* tls,
           std::span<const assets::Asset> assets, const ServerIdentity* identity = nullptr,
           WorkerPool* workers = nullptr);

    void start();
    boost::asio::ip::tcp::endpoint local_endpoint() const;
    std::size_t connection_count() const { return tracker_->count(); }
    const ConnectionTracker& tracker() const { return *tracker_; }

    // Stops accepting, tells every connection to close (WebSocket peers get "going away")
    // and waits until all are gone or `limit` has passed.
    boost::asio::awaitable<void> drain(std::chrono::milliseconds limit);

private:
    boost::asio::awaitable<void> accept_loop();
    boost::asio::awaitable<void> give_memory_back();
    void refused(const std::string& client, ConnectionTracker::Admission admission);
    void made_room(std::size_t closed);

    boost::asio::any_io_executor executor_for_next_connection();

    boost::asio::io_context& io_;
    WorkerPool* const workers_;
    ServerOptions options_;
    std::shared_ptr<ConnectionTracker> tracker_;
    ServerContext context_;
    boost::asio::ip::tcp::acceptor acceptor_;
    LogThrottle refusal_log_;
    std::size_t evicted_since_log_ = 0;  // on the accept loop only
};

// The TLS 1.2 suites offered: ECDHE with AES-GCM or ChaCha20-Poly1305.
extern const char* const kTls12Ciphers;

// A TLS server context with the certificate chain and key in these PEM files; TLS 1.2 (the
// suites above) and 1.3, X25519 first, one session ticket per connection for resumption
// (no session cache), buffers released while a connection is idle.
std::unique_ptr<boost::asio::ssl::context> make_tls_context(const std::string& cert_file, const std::string& key_file);

}  // namespace corvane::server
