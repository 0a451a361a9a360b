#include "bench/server/load_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace corvane::bench {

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
        // As the desktop and the browsers offer it, whatever this machine's configuration says.
        SSL_CTX_set1_groups_list(made, "X25519:P-256:P-384");
        // Thousands of idle peers: no buffers held between messages.
        SSL_CTX_set_mode(made, SSL_MODE_RELEASE_BUFFERS);
        return made;
    }();
    return context;
}

// True also when poll reports an error or hang-up, which the next SSL call then turns into a
// failure. False on a timeout or when poll itself fails.
bool wait_ready(int socket, short events, int milliseconds) {
    pollfd entry{socket, events, 0};
    return ::poll(&entry, 1, milliseconds) > 0;
}

}  // namespace

LoadPeer::LoadPeer(unsigned short port, const std::string& ca_file, const std::string& address) {
    std::uint32_t seed = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&seed), sizeof seed);
    // A xorshift state of zero stays zero for good, so the low bit is forced on.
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
    // 10'000 / 1000 gives 10 whole seconds. These limits act only while the socket blocks; later
    // waits get the same limit through wait_ready.
    timeval limit{kSetUpMilliseconds / 1000, 0};
    ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);

    // The handshake on the blocking socket (bounded by the timeouts above).
    ssl_ = SSL_new(client_context(ca_file));
    if (!ssl_) throw std::runtime_error("SSL_new failed");
    SSL_set_fd(ssl_, socket_);
    SSL_set_tlsext_host_name(ssl_, "localhost");
    // Makes verification compare the certificate's name too; the line above only tells the server
    // which name is wanted.
    SSL_set1_host(ssl_, "localhost");
    if (SSL_connect(ssl_) != 1) throw std::runtime_error("TLS handshake failed");

    ::fcntl(socket_, F_SETFL, ::fcntl(socket_, F_GETFL) | O_NONBLOCK);
    // Must come after the switch to non-blocking: read_available reads until OpenSSL wants more,
    // and on a blocking socket that last read would sit out the receive timeout.
    upgrade();
    if (!send_text(R"({"id":")" + address + R"(","operation":"INITIALIZE"})"))
        throw std::runtime_error("cannot send the registration");
    const std::string ice_servers = read_frame_blocking();
    if (ice_servers.find("iceServers") == std::string::npos)
        throw std::runtime_error("no ICE server message after registering: " + ice_servers.substr(0, 200));
}

LoadPeer::~LoadPeer() {
    // SSL_set_fd leaves the descriptor with the caller, so freeing the SSL object does not close
    // the socket.
    if (ssl_) SSL_free(ssl_);
    if (socket_ >= 0) ::close(socket_);
}

void LoadPeer::upgrade() {
    unsigned char nonce[16];
    RAND_bytes(nonce, sizeof nonce);
    char key[32] = {};
    // 16 bytes become 24 base64 characters and a terminating zero, 25 in all, which fits the 32
    // byte buffer.
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(key), nonce, sizeof nonce);
    const std::string request = std::string("GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\n"
                                            "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: ") +
                                key + "\r\n\r\n";
    if (!write_all(reinterpret_cast<const std::uint8_t*>(request.data()), request.size()))
        throw std::runtime_error("cannot send the upgrade request");
    while (plain_.find("\r\n\r\n") == std::string::npos)
        if (!receive_some_blocking()) throw std::runtime_error("no answer to the upgrade request");
    if (!plain_.starts_with("HTTP/1.1 101")) throw std::runtime_error("upgrade refused: " + plain_.substr(0, 200));
    // Only the response head is dropped. Bytes after the blank line may already be the start of
    // the first frame.
    plain_.erase(0, plain_.find("\r\n\r\n") + 4);
}

std::string LoadPeer::read_frame_blocking() {
    std::string frame;
    bool got = false;
    for (;;) {
        // Frames are looked for before reading, since upgrade() may have left a whole one in
        // plain_, and waiting for more bytes could then time out.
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
    const std::size_t before = plain_.size();
    // A readable socket need not yield application data: a TLS session ticket, for one, adds
    // nothing to plain_. So the loop goes by growth of plain_, not by readiness.
    while (plain_.size() == before) {
        if (!read_available()) return false;
        if (plain_.size() == before && !wait_ready(socket_, POLLIN, kSetUpMilliseconds)) return false;
    }
    return true;
}

bool LoadPeer::read_available() {
    char buffer[16 * 1024];
    for (;;) {
        // SSL_get_error also looks at the thread's error queue, where an old entry would make a
        // harmless result look fatal.
        ERR_clear_error();
        const int got = SSL_read(ssl_, buffer, sizeof buffer);
        if (got > 0) {
            plain_.append(buffer, static_cast<std::size_t>(got));
            // Reading goes on until OpenSSL wants more, because bytes it has already taken off the
            // socket would not make the descriptor readable again.
            continue;
        }
        const int error = SSL_get_error(ssl_, got);
        if (error == SSL_ERROR_WANT_READ) return true;
        // Writing while reading (a KeyUpdate's answer) into a full socket.
        if (error == SSL_ERROR_WANT_WRITE && wait_ready(socket_, POLLOUT, kSetUpMilliseconds)) continue;
        ended_ = true;
        return false;
    }
}

// Server frames are never masked. A text message comes as one frame: the server writes
// small messages whole.
bool LoadPeer::take_frames(const std::function<void(std::string_view)>& on_text) {
    // Consumed bytes are only counted here and erased in one go after the loop, so the payload
    // views stay valid while frames are handled. A callback that keeps the text must copy it.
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
            // Lengths are big-endian: bytes 1 and 44 give 256 + 44 = 300.
            length = (std::size_t(head[2]) << 8) | head[3];
            header = 4;
        } else if (length == 127) {
            if (left < 10) break;
            length = 0;
            for (int i = 2; i < 10; ++i) length = (length << 8) | head[i];
            header = 10;
        }
        // An incomplete frame stays in plain_ and is parsed again from its header once more bytes
        // have come.
        if (left < header + length) break;
        const std::string_view payload(plain_.data() + used + header, length);
        used += header + length;
        if (!final) return false;
        // 1 is text, 9 a ping, answered by a pong (10) with the same payload, and 8 a close. Other
        // opcodes are skipped. After a close the loop still works through the frames left in the
        // buffer.
        if (opcode == 1) on_text(payload);
        else if (opcode == 9 && !send_frame(10, payload)) return false;
        else if (opcode == 8) ended_ = true;
    }
    plain_.erase(0, used);
    return true;
}

bool LoadPeer::send_frame(std::uint8_t opcode, std::string_view payload) {
    // Room for the longest header built here: 2 bytes, 2 of extended length and 4 of mask.
    std::uint8_t head[8];
    std::size_t header = 2;
    head[0] = static_cast<std::uint8_t>(0x80 | opcode);
    if (payload.size() < 126) {
        head[1] = static_cast<std::uint8_t>(0x80 | payload.size());
    } else if (payload.size() <= 0xffff) {
        head[1] = 0x80 | 126;
        // For 300 bytes this stores 1 and 44; with the mask the header is 8 bytes and the frame
        // 308.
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

    // The vector keeps its capacity, so it allocates only when a frame is larger than those before
    // it.
    outgoing_.resize(header + payload.size());
    std::uint8_t* out = outgoing_.data();
    std::memcpy(out, head, header);
    for (std::size_t i = 0; i < payload.size(); ++i) out[header + i] = static_cast<std::uint8_t>(payload[i]) ^ mask[i % 4];
    return write_all(outgoing_.data(), outgoing_.size());
}

bool LoadPeer::send_text(std::string_view text) { return !ended_ && send_frame(1, text); }

bool LoadPeer::write_all(const std::uint8_t* bytes, std::size_t size) {
    // Without partial writes, a write that waited is retried with the same bytes until it
    // is all out.
    for (;;) {
        ERR_clear_error();
        const int written = SSL_write(ssl_, bytes, static_cast<int>(size));
        if (written > 0) return true;
        const int error = SSL_get_error(ssl_, written);
        if (error == SSL_ERROR_WANT_WRITE) {
            if (!wait_ready(socket_, POLLOUT, kSetUpMilliseconds)) return false;
        } else if (error == SSL_ERROR_WANT_READ) {
            // TLS may have to read from the other side before it can go on writing.
            if (!wait_ready(socket_, POLLIN, kSetUpMilliseconds)) return false;
        } else {
            ended_ = true;
            return false;
        }
    }
}

bool LoadPeer::receive(const std::function<void(std::string_view)>& on_text) {
    if (ended_) return false;
    const bool open = read_available();
    // Framing runs even when the read failed, so messages that arrived just before the end are
    // still delivered.
    return take_frames(on_text) && open && !ended_;
}

}  // namespace corvane::bench
