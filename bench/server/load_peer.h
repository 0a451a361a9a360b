// A registered signaling peer that costs the load harness as little CPU as it can, so
// that the server, not its client, is what the relay figures measure: the client shares
// the machine's cores with the server.
//
// Set-up is blocking and ordinary (TCP, OpenSSL's TLS 1.3 handshake, the WebSocket
// upgrade, the registration); afterwards the socket is non-blocking, the harness's own
// epoll loop says when it is readable, and OpenSSL's SSL_read and SSL_write carry frames
// built by hand: no Asio, no strand, no allocation per message. What goes on the wire is
// what any client sends: TLS 1.3 records, masked WebSocket text frames.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::bench {

class LoadPeer {
public:
    // Connects to 127.0.0.1:port, verifies the server with the CA file, upgrades to a
    // WebSocket and registers `address`, reading the server's ICE server message. Throws
    // std::runtime_error on any failure. The socket is non-blocking afterwards.
    LoadPeer(unsigned short port, const std::string& ca_file, const std::string& address);
    ~LoadPeer();
    LoadPeer(const LoadPeer&) = delete;
    LoadPeer& operator=(const LoadPeer&) = delete;

    int descriptor() const { return socket_; }

    // One masked text frame in one record and one send (waits for room if the socket is
    // full). False once the connection has failed.
    bool send_text(std::string_view text);

    // Receives what the socket holds without blocking and hands each whole text frame to
    // `on_text`. False once the connection has ended or failed.
    bool receive(const std::function<void(std::string_view)>& on_text);

private:
    // Writes all of `bytes` as one SSL_write (one record), waiting for room when the
    // socket is full.
    bool write_all(const std::uint8_t* bytes, std::size_t size);
    bool send_frame(std::uint8_t opcode, std::string_view payload);
    // Blocking set-up helpers.
    void upgrade();
    std::string read_frame_blocking();
    bool receive_some_blocking();
    // Reads what OpenSSL can give without blocking into `plain_`; false when the stream
    // ended or failed.
    bool read_available();
    // Hands over whole frames from `plain_`.
    bool take_frames(const std::function<void(std::string_view)>& on_text);

    int socket_ = -1;
    SSL* ssl_ = nullptr;
    std::string plain_;  // application bytes not yet framed
    std::vector<std::uint8_t> outgoing_;
    std::uint32_t mask_state_;
    bool ended_ = false;
};

}  // namespace corvane::bench
