// Connecting to the signaling server, step by step: the name, TCP, TLS (SNI, the peer and
// its name verified, a kept session resumed), the WebSocket upgrade, the registration. One
// deadline bounds them all; a step that fails or runs out of time is named with its reason.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "link/signaling/client_tls.h"
#include "link/signaling/connect_failure.h"
#include "link/signaling/websocket_url.h"

namespace corvane::link::signaling {

using Strand = boost::asio::strand<boost::asio::any_io_executor>;
// Beast's TLS wrapper (a frame goes out as one record) straight over the socket.
using Stream = boost::beast::websocket::stream<boost::beast::ssl_stream<boost::asio::ip::tcp::socket>>;

// The WebSocket and what it needs to live: touched only on its strand. Holds the client's
// TLS side, whose context and kept session the stream uses.
struct WebsocketLink {
    WebsocketLink(Strand s, std::shared_ptr<ClientTls> client_tls)
        : strand(s), tls(std::move(client_tls)), ws(strand, tls->context()) {}

    Strand strand;
    std::shared_ptr<ClientTls> tls;
    Stream ws;
    bool resumed = false;  // the TLS handshake resumed the kept session
};

// One connect of one link. Made and run on the link's strand.
class ConnectAttempt : public std::enable_shared_from_this<ConnectAttempt> {
public:
    ConnectAttempt(std::shared_ptr<WebsocketLink> link, std::chrono::milliseconds limit);

    // Every step within the limit; nothing when all went well, else the step and why.
    boost::asio::awaitable<std::optional<ConnectFailure>> run(WebsocketUrl url, std::string pairing_id);

    // Gives up (on the link's strand): the pending step ends at once and is told "cancelled".
    void cancel();

private:
    // The first certificate the TLS handshake refused, for the failure's reason.
    void verify_and_record(const std::string& host);
    void start_limit();
    // The failure of a step that returned: cancelled, timed out, or its own.
    std::optional<ConnectFailure> ended(ConnectFailure own, bool failed) const;

    std::shared_ptr<WebsocketLink> link_;
    const std::chrono::milliseconds limit_;
    boost::asio::steady_timer deadline_;
    bool connecting_ = true;
    bool cancelled_ = false;
    bool timed_out_ = false;
    boost::asio::ip::tcp::resolver* resolving_ = nullptr;  // while the name is being resolved
    std::optional<CertificateRefusal> refusal_;
};

}  // namespace corvane::link::signaling
