// A TLS WebSocket signaling server on 127.0.0.1 for tests: it speaks the server side of the
// signaling contract and records everything it receives.
//
//   - A connection registers with {"id": ADDRESS, "operation": "INITIALIZE"}; the server then
//     sends it one {"key":"iceServers","value":"[...]"} message (list, delay configurable, or
//     withheld).
//   - {"content": TEXT, "recipient": ADDRESS} delivers TEXT unchanged, as one text frame, to the
//     connection registered under ADDRESS (the latest one); unknown recipients are ignored.
//   - {"id":"-","operation":"CLOSE"} is counted per connection.
//
// Its certificate is made for "localhost" and 127.0.0.1 by a test CA (ca_file()); in the
// untrusted mode it comes from another CA that nobody trusts. The server runs its own
// io_context thread; the destructor stops it and joins.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::test {

struct SignalingServerOptions {
    // false: the certificate chains to a CA that the client does not know.
    bool trusted_certificate = true;
    // The JSON text of the ICE server list sent after a registration; nothing withholds it.
    std::optional<std::string> ice_servers = std::string("[]");
    std::chrono::milliseconds ice_servers_delay{0};
};

struct ReceivedFrame {
    std::string text;  // the raw payload of one text frame
    std::chrono::steady_clock::time_point at;
};

class TestSignalingServer {
public:
    explicit TestSignalingServer(SignalingServerOptions options = {});
    ~TestSignalingServer();
    TestSignalingServer(const TestSignalingServer&) = delete;
    TestSignalingServer& operator=(const TestSignalingServer&) = delete;

    unsigned short port() const;
    // wss://localhost:PORT (the certificate also names 127.0.0.1).
    std::string url() const;
    // The CA file that the trusted certificate chains to; give it to set_extra_ca_file.
    static std::string ca_file();
    // The trusted certificate (localhost, 127.0.0.1) and its key, for other servers of a test.
    static std::string certificate_file();
    static std::string key_file();

    // TCP connections accepted, including those whose TLS handshake failed.
    std::size_t tcp_accepts() const;
    // Connections that completed TLS and the WebSocket handshake, numbered from 0 in order.
    std::size_t connection_count() const;
    std::size_t registration_count() const;

    // Text frames received on one connection, in order.
    std::vector<ReceivedFrame> frames(std::size_t connection) const;
    std::vector<std::string> texts(std::size_t connection) const;
    std::size_t close_operations(std::size_t connection) const;
    // The client's close frame arrived (closing handshake).
    bool close_frame_received(std::size_t connection) const;
    // The connection has ended, however.
    bool ended(std::size_t connection) const;
    // The address a connection registered under, empty before registration.
    std::string address(std::size_t connection) const;

    // Sends to the connection registered under address; false when none is there.
    bool send_text(const std::string& address, const std::string& text);
    bool send_ping(const std::string& address, const std::string& payload);
    // Closes the TCP connection at once: no closing handshake, no TLS close.
    bool drop(const std::string& address);
    // Stops reading the connection, keeping it open: a server that hangs. Nothing more is
    // received on it, and its pings go unanswered.
    bool hang(const std::string& address);
    // Pings received on one connection.
    std::size_t pings(std::size_t connection) const;

    bool wait_for_connections(std::size_t count, std::chrono::milliseconds timeout) const;
    bool wait_for_registration(const std::string& address, std::chrono::milliseconds timeout) const;
    bool wait_for_frames(std::size_t connection, std::size_t count, std::chrono::milliseconds timeout) const;
    bool wait_for_end(std::size_t connection, std::chrono::milliseconds timeout) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// A TCP listener on 127.0.0.1 that never accepts: connects complete (the kernel queues them)
// but no TLS byte ever comes back.
class SilentTcpListener {
public:
    SilentTcpListener();
    ~SilentTcpListener();
    unsigned short port() const { return port_; }
    std::string url() const;

private:
    int fd_ = -1;
    unsigned short port_ = 0;
};

}  // namespace corvane::test
