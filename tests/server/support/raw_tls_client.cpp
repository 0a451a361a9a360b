/*
 * Drives a TLS client by hand over a loopback socket, with OpenSSL working on two memory buffers
 * instead of the socket. Writing, key updates and tampering act on the ciphertext queued in
 * outgoing_, and flush() moves that queue to the socket. In the other direction receive_some()
 * copies ciphertext into incoming_, SSL_read decrypts it, and read() keeps any surplus plaintext
 * in pending_. The constructor makes the TCP connection but leaves TLS unstarted, so handshake()
 * comes before any exchange of data.
 */
#include "raw_tls_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include <openssl/err.h>

namespace corvane::test {

namespace {

// OpenSSL hands out the slot number once per process, on the first call, and all clients share it.
// The slot's content is per SSL object, which is how the alert callback finds its own client.
int client_index() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

}  // namespace

RawTlsClient::RawTlsClient(unsigned short port, const std::string& ca_file, RawTlsOptions options) {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The bind has to come before connect, which would otherwise pick the source address itself.
    // The source port stays 0, so the kernel chooses a free one.
    if (socket_ >= 0 && !options.source_address.empty()) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        ::inet_pton(AF_INET, options.source_address.c_str(), &source.sin_addr);
        ::bind(socket_, reinterpret_cast<sockaddr*>(&source), sizeof source);
    }
    // TCP settles its window scaling while connecting, so a buffer size set afterwards could not
    // fully shape the window the server sees.
    if (socket_ >= 0 && options.receive_buffer_bytes > 0)
        ::setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &options.receive_buffer_bytes, sizeof options.receive_buffer_bytes);
    // The destructor does not run when a constructor throws, so the socket is closed here by hand.
    if (socket_ < 0 || ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (socket_ >= 0) ::close(socket_);
        throw std::runtime_error("connecting to 127.0.0.1");
    }
    // With Nagle's algorithm off, a small flush leaves at once instead of waiting for the server
    // to acknowledge earlier bytes.
    const int one = 1;
    ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    context_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(context_, ca_file.c_str(), nullptr);
    SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_max_proto_version(context_, options.max_version);
    if (!options.ciphersuites.empty()) SSL_CTX_set_ciphersuites(context_, options.ciphersuites.c_str());
    if (!options.ciphers.empty()) SSL_CTX_set_cipher_list(context_, options.ciphers.c_str());
    if (options.max_fragment_length != 0) SSL_CTX_set_tlsext_max_fragment_length(context_, options.max_fragment_length);
    SSL_CTX_set_info_callback(context_, [](const SSL* ssl, int where, int value) {
        // OpenSSL takes a plain function pointer, so the lambda can capture nothing and gets the
        // client from the SSL object's slot.
        auto* client = static_cast<RawTlsClient*>(SSL_get_ex_data(ssl, client_index()));
        // An alert's value holds the level in its high byte and the description in its low byte:
        // 0x0214 is stored as 0x14, which is 20.
        if (client && (where & SSL_CB_READ_ALERT)) client->alert_ = value & 0xff;
    });
    ssl_ = SSL_new(context_);
    // The stored pointer is this object's address, which stays right because the class can be
    // neither copied nor moved.
    SSL_set_ex_data(ssl_, client_index(), this);
    // This names the host in the ClientHello; the next call is the one that makes verification
    // compare the certificate with that name.
    SSL_set_tlsext_host_name(ssl_, "localhost");
    SSL_set1_host(ssl_, "localhost");
    // An empty memory BIO reports "retry" and not end of file, so OpenSSL answers
    // SSL_ERROR_WANT_READ when it runs out of ciphertext. The loops below depend on that.
    incoming_ = BIO_new(BIO_s_mem());
    outgoing_ = BIO_new(BIO_s_mem());
    // Ownership of both BIOs passes to ssl_ here. The two members remain plain pointers, valid as
    // long as ssl_ is.
    SSL_set_bio(ssl_, incoming_, outgoing_);
    SSL_set_connect_state(ssl_);
}

RawTlsClient::~RawTlsClient() {
    // This frees the two BIOs as well, so they must not be freed separately. No close_notify is
    // sent; a test that wants one calls close_notify() first.
    SSL_free(ssl_);
    SSL_CTX_free(context_);
    ::close(socket_);
}

// With nothing queued the loop is skipped and the result is true.
bool RawTlsClient::flush() {
    char* data = nullptr;
    const long size = BIO_get_mem_data(outgoing_, &data);
    std::size_t sent = 0;
    while (sent < static_cast<std::size_t>(size)) {
        // MSG_NOSIGNAL turns a connection closed by the server into an error result; without it
        // SIGPIPE could end the test process. send may take fewer bytes than offered, hence the
        // loop.
        const auto result = ::send(socket_, data + sent, static_cast<std::size_t>(size) - sent, MSG_NOSIGNAL);
        if (result <= 0) return false;
        sent += static_cast<std::size_t>(result);
    }
    (void)BIO_reset(outgoing_);
    return true;
}

// Works in place on the BIO's own memory, so it belongs between write() and flush(). With 100
// bytes queued, 0 changes index 99 and 99 changes index 0; from 100 on nothing happens. Flipping a
// bit always alters the byte, but a second call with the same offset restores it.
void RawTlsClient::tamper(std::size_t from_end) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(outgoing_, &data);
    if (static_cast<long>(from_end) < size) data[size - 1 - static_cast<long>(from_end)] ^= 0x20;
}

// False means either that nothing came in time or that the connection is over; ended_ tells the
// two apart.
bool RawTlsClient::receive_some(std::chrono::milliseconds limit) {
    pollfd waiting{socket_, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(limit.count())) <= 0) return false;
    char buffer[16384];
    const auto received = ::recv(socket_, buffer, sizeof buffer, 0);
    if (received <= 0) {
        ended_ = true;
        return false;
    }
    BIO_write(incoming_, buffer, static_cast<int>(received));
    return true;
}

// Alternates between letting OpenSSL advance and exchanging bytes with the server. The five
// seconds cover the whole handshake, not each wait.
bool RawTlsClient::handshake(bool hold_last_flight) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        ERR_clear_error();
        const int result = SSL_do_handshake(ssl_);
        // In TLS 1.3 the client's Finished is still queued at this point, so it can be held back.
        // In a full TLS 1.2 handshake the server answers that Finished, so it has already left
        // through the flush below and holding has no effect.
        if (result == 1) return hold_last_flight || flush();
        // The queued flight must go out before waiting, or both sides would wait for each other.
        if (SSL_get_error(ssl_, result) != SSL_ERROR_WANT_READ || !flush()) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !receive_some(left)) return false;
    }
}

// A TLS record carries at most 16384 bytes of plaintext, so a longer text becomes several records:
// 40000 bytes make three.
bool RawTlsClient::write(std::string_view text) {
    return SSL_write(ssl_, text.data(), static_cast<int>(text.size())) == static_cast<int>(text.size());
}

// SSL_key_update only schedules the message, and SSL_do_handshake then writes it to outgoing_,
// where it waits for flush(). OpenSSL refuses this below TLS 1.3, which gives false.
bool RawTlsClient::key_update(bool request_peer_update) {
    return SSL_key_update(ssl_, request_peer_update ? SSL_KEY_UPDATE_REQUESTED : SSL_KEY_UPDATE_NOT_REQUESTED) == 1 &&
           SSL_do_handshake(ssl_) == 1;
}

// SSL_shutdown gives 0 when our close_notify is written but the server's has not come, and 1 when
// both are done. Either counts as success.
bool RawTlsClient::close_notify() { return SSL_shutdown(ssl_) >= 0 && flush(); }

// Records need not match the sizes asked for: read(1) on a 20-byte record returns one byte and
// leaves 19 in pending_. After a timeout the bytes gathered so far stay there for the next call.
std::optional<std::string> RawTlsClient::read(std::size_t size, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (pending_.size() < size) {
        char buffer[16384];
        // The thread's error queue may hold another client's failure.
        ERR_clear_error();
        const int result = SSL_read(ssl_, buffer, sizeof buffer);
        if (result > 0) {
            pending_.append(buffer, static_cast<std::size_t>(result));
            continue;
        }
        if (SSL_get_error(ssl_, result) != SSL_ERROR_WANT_READ) {
            ended_ = true;
            return std::nullopt;
        }
        // OpenSSL may owe the server something (its answer to a KeyUpdate, for example).
        flush();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !receive_some(left)) return std::nullopt;
    }
    std::string taken = pending_.substr(0, size);
    pending_.erase(0, size);
    return taken;
}

// Plaintext that arrives during the wait is thrown away, so anything a test still needs must be
// read first. Either a close_notify or the end of the TCP connection counts as the end.
bool RawTlsClient::wait_ended(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!ended_ && std::chrono::steady_clock::now() < end) {
        char buffer[16384];
        ERR_clear_error();
        if (SSL_read(ssl_, buffer, sizeof buffer) > 0) continue;
        if (SSL_get_error(ssl_, 0) == SSL_ERROR_ZERO_RETURN) ended_ = true;
        if (ended_) break;
        receive_some(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
        if (ended_) {
            // Whatever was still in flight is read before the end counts.
            while (SSL_read(ssl_, buffer, sizeof buffer) > 0) {
            }
        }
    }
    return ended_;
}

bool RawTlsClient::upgrade_websocket(std::chrono::milliseconds limit) {
    if (!write("GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n") ||
        !flush())
        return false;
    const auto end = std::chrono::steady_clock::now() + limit;
    std::string head;
    // Going byte by byte stops exactly behind the blank line, so a frame that came in the same
    // record stays in pending_ for the next read().
    while (head.find("\r\n\r\n") == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        const auto byte = left.count() > 0 ? read(1, left) : std::nullopt;
        if (!byte) return false;
        head += *byte;
    }
    return head.starts_with("HTTP/1.1 101");
}

// The frame is encrypted but not sent; the caller flushes, and may queue several frames first. The
// length forms used here reach up to 65535 bytes.
bool RawTlsClient::write_text_frame(std::string_view text) {
    // A client's frames are masked; a zero mask leaves the payload as it is.
    std::string frame = {'\x81'};
    // The high bit marks the frame as masked. A 5-byte text gives 0x85; a 300-byte text gives
    // 0xFE, then 0x01 and 0x2C, since 300 is 256 + 44.
    if (text.size() < 126) {
        frame += static_cast<char>(0x80 | text.size());
    } else {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>(text.size() >> 8);
        frame += static_cast<char>(text.size() & 0xff);
    }
    frame.append(4, '\0');
    frame += text;
    return write(frame);
}

}  // namespace corvane::test
