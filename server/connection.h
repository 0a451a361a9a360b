// One client connection: TLS, then either HTTPS requests for the phone page or a WebSocket
// that registers, relays and is refused by the rules of frame_handling.h.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <span>
#include <string>

#include "assets/asset_table.h"
#include "server/connection_tracker.h"
#include "server/registry.h"
#include "server/server_options.h"

namespace corvane::server {

class ServerIdentity;

// What every connection shares while it runs. The tracker is shared because connections
// still queued when the io_context is destroyed leave it from their destructors.
struct ServerContext {
    const ServerOptions& options;
    Registry& registry;
    std::span<const assets::Asset> assets;
    boost::asio::ssl::context* tls;  // nullptr: plain TCP behind a reverse proxy
    std::shared_ptr<ConnectionTracker> tracker;
    // The certificate's holder when the server can replace it, and the local CA that the
    // trust page offers; nullptr: neither.
    const ServerIdentity* identity = nullptr;
};

// Runs the connection until it ends, on the executor that `socket` was accepted on; `id` is
// what the tracker admitted it as (it leaves the tracker when the connection ends);
// `client` is the peer's IP text for the log.
// `from_proxy`: the peer is a trusted reverse proxy, whose X-Forwarded-For names the client.
void start_connection(ServerContext& context, ConnectionTracker::Id id, boost::asio::ip::tcp::socket socket,
                      std::string client, bool from_proxy);

// Whether `address` is one of the options' trusted proxies.
bool is_trusted_proxy(const ServerOptions& options, const boost::asio::ip::address& address);

}  // namespace corvane::server
