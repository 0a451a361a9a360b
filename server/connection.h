// One client connection: TLS, then either HTTPS requests for the phone page or a WebSocket
// that registers, relays and is refused by the rules of frame_handling.h.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <span>
#include <string>

#include "assets/asset_table.h"
#include "server/connection_tracker.h"
#include "server/registry.h"
#include "server/server_options.h"

namespace corvane::signal {

// What every connection shares; outlives them all.
struct ServerContext {
    const ServerOptions& options;
    Registry& registry;
    std::span<const assets::Asset> assets;
    boost::asio::ssl::context& tls;
    ConnectionTracker& tracker;
};

// Runs the connection on its own strand until it ends; `client` (the peer's IP text) has
// already been admitted by the tracker and leaves it when the connection ends.
void start_connection(ServerContext& context, boost::asio::ip::tcp::socket socket, std::string client);

}  // namespace corvane::signal
