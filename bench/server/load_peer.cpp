#include "bench/server/load_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <stdexcept>

namespace corvane::bench {

namespace tls13 = server::tls13;

namespace {

constexpr int kSetUpMilliseconds = 10'000;

// One client context for the harness's one CA; never freed.
SSL_CTX* client_context(const std::string& ca_file) {
    static SSL_CTX* const context = [&] {
        SSL_CTX* made = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_min_proto_version(made, TLS1_3_VERSION);
        if (SSL_CTX_load_verify_locations(made, ca_file.c_str(), nullptr) != 1)
            throw std::runtime_error("cannot read the CA file " + ca_file);
        SSL_CTX_set_verify(made, SSL_VERIFY_PEER, nullptr);
        tls13::log_traffic_secrets(made);
        return made;
    }();
    return context;
}

bool wait_ready(int socket, short events, int milliseconds) {
    pollfd entry{socket, events, 0};
    return ::poll(&entry, 1, milliseconds) > 0;
}

}  // namespace

LoadPeer::LoadPeer(unsigned short port, const std::string& ca_file, const std::string& address)
    : inbox_(tls13::kMaxRecordBytes * 2) {
    std::uint32_t seed = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&seed), sizeof seed);
    mask_state_ = seed | 1;

    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (socket_ < 0 || ::connect(socket_, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0)
        throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
    const int on = 1;
    ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    timeval limit{kSetUpMilliseconds / 1000, 0};
    ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);

    // The handshake is OpenSSL's, on the blocking socket; read-ahead stays off, so it
    // reads nothing past the server's last handshake record.
    SSL* ssl = SSL_new(client_context(ca_file));
    tls13::KeyLogSecrets secrets;
    tls13::collect_traffic_secrets(ssl, &secrets);
    SSL_set_fd(ssl, socket_);
    SSL_set_tlsext_host_name(ssl, "localhost");
    SSL_set1_host(ssl, "localhost");
    const bool handshaken = SSL_connect(ssl) == 1;
    if (handshaken && !SSL_has_pending(ssl))
        records_ = tls13::record_layer_after_handshake(ssl, secrets, tls13::Side::Client);
    SSL_free(ssl);  // leaves the socket open
    if (!handshaken) throw std::runtime_error("TLS handshake failed");
    if (!records_) throw std::runtime_error("the connection cannot use the record layer");

    ::fcntl(socket_, F_SETFL, ::fcntl(socket_, F_GETFL) | O_NONBLOCK);
    upgrade();
    if (!send_text(R"({"id":")" + address + R"(","operation":"INITIALIZE"})"))
        throw std::runtime_error("cannot send the registration");
    const std::string ice_servers = read_frame_blocking();
    if (ice_servers.find("iceServers") == std::string::npos)
        throw std::runtime_error("no ICE server message after registering: " + ice_servers.substr(0, 200));
}

LoadPeer::~LoadPeer() {
    if (socket_ >= 0) ::close(socket_);
}

void LoadPeer::upgrade() {
    unsigned char nonce[16];
    RAND_bytes(nonce, sizeof nonce);
    char key[32] = {};
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(key), nonce, sizeof nonce);
    const std::string request = std::string("GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\n"
                                            "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: ") +
                                key + "\r\n\r\n";
    outgoing_.resize(records_->sealed_bytes(request.size()));
    std::memcpy(outgoing_.data() + records_->content_offset(), request.data(), request.size());
    if (records_->seal(tls13::ContentType::ApplicationData, outgoing_) || !send_all(outgoing_.data(), outgoing_.size()))
        throw std::runtime_error("cannot send the upgrade request");
    while (plain_.find("\r\n\r\n") == std::string::npos)
        if (!receive_some_blocking()) throw std::runtime_error("no answer to the upgrade request");
    if (!plain_.starts_with("HTTP/1.1 101")) throw std::runtime_error("upgrade refused: " + plain_.substr(0, 200));
    plain_.erase(0, plain_.find("\r\n\r\n") + 4);
}

std::string LoadPeer::read_frame_blocking() {
    std::string frame;
    bool got = false;
    for (;;) {
        if (!take_frames([&](std::string_view text) {
                if (!got) frame = text;
                got = true;
            }))
            throw std::runtime_error("the connection failed during set-up");
        if (got) return frame;
        if (!receive_some_blocking()) throw std::runtime_error("no frame from the server");
    }
}

bool LoadPeer::receive_some_blocking() {
    if (!wait_ready(socket_, POLLIN, kSetUpMilliseconds)) return false;
    const auto got = ::recv(socket_, inbox_.data() + inbox_held_, inbox_.size() - inbox_held_, 0);
    if (got <= 0) return false;
    inbox_held_ += static_cast<std::size_t>(got);
    return open_records();
}

bool LoadPeer::open_records() {
    std::size_t used = 0;
    while (inbox_held_ - used >= tls13::kHeaderBytes) {
        std::size_t body = 0;
        if (tls13::read_header(std::span<const std::uint8_t, tls13::kHeaderBytes>(inbox_.data() + used, tls13::kHeaderBytes),
                               body))
            return false;
        const std::size_t whole = tls13::kHeaderBytes + body;
        if (inbox_held_ - used < whole) break;
        const auto opened = records_->open(std::span(inbox_.data() + used, whole));
        used += whole;
        using Kind = tls13::RecordLayer::Inbound::Kind;
        if (opened.kind == Kind::Data) plain_.append(reinterpret_cast<const char*>(opened.data.data()), opened.data.size());
        else if (opened.kind == Kind::End) ended_ = true;
        else if (opened.kind == Kind::Failed) return false;
    }
    std::memmove(inbox_.data(), inbox_.data() + used, inbox_held_ - used);
    inbox_held_ -= used;
    return true;
}

// Server frames are never masked. A text message comes as one frame: the server writes
// small messages whole.
bool LoadPeer::take_frames(const std::function<void(std::string_view)>& on_text) {
    std::size_t used = 0;
    for (;;) {
        const std::size_t left = plain_.size() - used;
        if (left < 2) break;
        const auto* head = reinterpret_cast<const std::uint8_t*>(plain_.data() + used);
        const bool final = head[0] & 0x80;
        const std::uint8_t opcode = head[0] & 0x0f;
        if (head[1] & 0x80) return false;
        std::size_t length = head[1] & 0x7f, header = 2;
        if (length == 126) {
            if (left < 4) break;
            length = (std::size_t(head[2]) << 8) | head[3];
            header = 4;
        } else if (length == 127) {
            if (left < 10) break;
            length = 0;
            for (int i = 2; i < 10; ++i) length = (length << 8) | head[i];
            header = 10;
        }
        if (left < header + length) break;
        const std::string_view payload(plain_.data() + used + header, length);
        used += header + length;
        if (!final) return false;
        if (opcode == 1) on_text(payload);
        else if (opcode == 9 && !send_frame(10, payload)) return false;
        else if (opcode == 8) ended_ = true;
    }
    plain_.erase(0, used);
    return true;
}

bool LoadPeer::send_frame(std::uint8_t opcode, std::string_view payload) {
    std::uint8_t head[8];
    std::size_t header = 2;
    head[0] = static_cast<std::uint8_t>(0x80 | opcode);
    if (payload.size() < 126) {
        head[1] = static_cast<std::uint8_t>(0x80 | payload.size());
    } else if (payload.size() <= 0xffff) {
        head[1] = 0x80 | 126;
        head[2] = static_cast<std::uint8_t>(payload.size() >> 8);
        head[3] = static_cast<std::uint8_t>(payload.size());
        header = 4;
    } else {
        return false;  // the harness sends small envelopes only
    }
    // xorshift: masks need not be secret here, only varied.
    mask_state_ ^= mask_state_ << 13;
    mask_state_ ^= mask_state_ >> 17;
    mask_state_ ^= mask_state_ << 5;
    std::memcpy(head + header, &mask_state_, 4);
    const std::uint8_t* mask = head + header;
    header += 4;

    const std::size_t content = header + payload.size();
    outgoing_.resize(records_->sealed_bytes(content));
    std::uint8_t* out = outgoing_.data() + records_->content_offset();
    std::memcpy(out, head, header);
    for (std::size_t i = 0; i < payload.size(); ++i) out[header + i] = static_cast<std::uint8_t>(payload[i]) ^ mask[i % 4];
    if (records_->seal(tls13::ContentType::ApplicationData, outgoing_)) return false;
    return send_all(outgoing_.data(), outgoing_.size());
}

bool LoadPeer::send_text(std::string_view text) { return !ended_ && send_frame(1, text); }

bool LoadPeer::send_all(const std::uint8_t* bytes, std::size_t size) {
    std::size_t sent = 0;
    while (sent < size) {
        const auto result = ::send(socket_, bytes + sent, size - sent, MSG_NOSIGNAL);
        if (result > 0) {
            sent += static_cast<std::size_t>(result);
        } else if (result < 0 && errno == EINTR) {
        } else if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_ready(socket_, POLLOUT, kSetUpMilliseconds)) return false;
        } else {
            return false;
        }
    }
    return true;
}

bool LoadPeer::receive(const std::function<void(std::string_view)>& on_text) {
    if (ended_) return false;
    const auto got = ::recv(socket_, inbox_.data() + inbox_held_, inbox_.size() - inbox_held_, 0);
    if (got == 0) return false;
    if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    inbox_held_ += static_cast<std::size_t>(got);
    return open_records() && take_frames(on_text) && !ended_;
}

}  // namespace corvane::bench
