#include "server/tls_stream.h"

#include <sys/socket.h>

#include <boost/asio/error.hpp>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace corvane::server {

namespace net = boost::asio;

namespace {

TlsStream::Inbox& inbox_of(BIO* bio) { return *static_cast<TlsStream::Inbox*>(BIO_get_data(bio)); }

// A plain write() raises SIGPIPE when the peer has gone; MSG_NOSIGNAL spares every host
// program from ignoring it. An interrupted send is retried; -1 with errno otherwise.
ssize_t send_without_signal(int descriptor, const void* bytes, std::size_t size) {
    for (;;) {
        const auto sent = ::send(descriptor, bytes, size, MSG_NOSIGNAL);
        if (sent >= 0 || errno != EINTR) return sent;
    }
}

bool socket_full() { return errno == EAGAIN || errno == EWOULDBLOCK; }

// Replaces OpenSSL's own socket BIO, which writes with write().
int bio_write(BIO* bio, const char* data, int length) {
    BIO_clear_retry_flags(bio);
    const auto sent = send_without_signal(inbox_of(bio).descriptor, data, static_cast<std::size_t>(length));
    if (sent < 0 && socket_full()) BIO_set_retry_write(bio);
    return static_cast<int>(sent);
}

// Hands over what the inbox holds; asks to be called again once it is empty, unless the
// socket's input has ended (0 for its end, -1 with errno for an error).
int bio_read(BIO* bio, char* data, int length) {
    BIO_clear_retry_flags(bio);
    TlsStream::Inbox& box = inbox_of(bio);
    const std::size_t held = box.end - box.begin;
    if (held > 0) {
        const std::size_t taken = std::min(held, static_cast<std::size_t>(std::max(length, 0)));
        std::memcpy(data, box.data() + box.begin, taken);
        box.begin += taken;
        return static_cast<int>(taken);
    }
    if (!box.ended) {
        BIO_set_retry_read(bio);
        return -1;
    }
    if (box.ended == net::error::eof) return 0;
    errno = box.ended.category() == boost::system::system_category() ? box.ended.value() : EIO;
    return -1;
}

long bio_control(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int bio_create(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD* socket_method() {
    static BIO_METHOD* const method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                        "corvane-signal socket");
        BIO_meth_set_write(made, bio_write);
        BIO_meth_set_read(made, bio_read);
        BIO_meth_set_ctrl(made, bio_control);
        BIO_meth_set_create(made, bio_create);
        return made;
    }();
    return method;
}

}  // namespace

void TlsStream::Inbox::make_room(std::size_t bytes) {
    const std::size_t held = end - begin;
    if (begin > 0 && begin + bytes > capacity()) {
        std::memmove(data(), data() + begin, held);
        begin = 0;
        end = held;
    }
    if (bytes <= capacity()) return;
    auto grown = std::make_unique<char[]>(bytes);
    std::memcpy(grown.get(), data() + begin, held);
    large = std::move(grown);
    large_size = bytes;
    begin = 0;
    end = held;
}

void TlsStream::Inbox::shrink() {
    if (begin == end) begin = end = 0;
    const std::size_t held = end - begin;
    if (!large || plain_begin < plain_end || held > small.size()) return;
    std::memcpy(small.data(), large.get() + begin, held);
    large.reset();
    large_size = 0;
    begin = 0;
    end = held;
}

TlsStream::TlsStream(socket_type socket, net::ssl::context& context)
    : socket_(std::move(socket)),
      inbox_(std::make_unique<Inbox>()),
      ssl_(SSL_new(context.native_handle())),
      secrets_(std::make_unique<tls13::KeyLogSecrets>()) {
    if (!ssl_) throw std::bad_alloc();
    tls13::collect_traffic_secrets(ssl_, secrets_.get());
    socket_.non_blocking(true);
    inbox_->descriptor = socket_.native_handle();
    BIO* bio = BIO_new(socket_method());
    if (!bio) {
        SSL_free(ssl_);
        throw std::bad_alloc();
    }
    BIO_set_data(bio, inbox_.get());
    SSL_set_bio(ssl_, bio, bio);
    SSL_set_accept_state(ssl_);
}

TlsStream::TlsStream(TlsStream&& other) noexcept
    : socket_(std::move(other.socket_)),
      inbox_(std::move(other.inbox_)),
      ssl_(other.ssl_),
      secrets_(std::move(other.secrets_)),
      records_(std::move(other.records_)),
      write_in_progress_(other.write_in_progress_) {
    other.ssl_ = nullptr;
}

TlsStream::~TlsStream() {
    if (ssl_) SSL_free(ssl_);
}

void TlsStream::close() {
    boost::system::error_code ignored;
    socket_.shutdown(socket_type::shutdown_both, ignored);
    socket_.close(ignored);
}

TlsStream::Outcome TlsStream::classify(int result) {
    if (result > 0) return {Want::Done, {}, static_cast<std::size_t>(result)};
    const int saved_errno = errno;
    switch (SSL_get_error(ssl_, result)) {
        case SSL_ERROR_WANT_READ:
            return {Want::Read, {}};
        case SSL_ERROR_WANT_WRITE:
            return {Want::Write, {}};
        case SSL_ERROR_ZERO_RETURN:
            return {Want::Failed, net::error::eof};
        case SSL_ERROR_SYSCALL: {
            const unsigned long queued = ERR_get_error();
            if (queued != 0)
                return {Want::Failed, boost::system::error_code(static_cast<int>(queued), net::error::get_ssl_category())};
            if (saved_errno == 0) return {Want::Failed, net::ssl::error::stream_truncated};
            return {Want::Failed, boost::system::error_code(saved_errno, boost::system::system_category())};
        }
        default: {
            const unsigned long queued = ERR_get_error();
            ERR_clear_error();
            return {Want::Failed, boost::system::error_code(static_cast<int>(queued), net::error::get_ssl_category())};
        }
    }
}

// Only a TLS 1.3 connection with both traffic secrets, one of the AEAD suites our record
// layer knows, and nothing held inside OpenSSL: with read-ahead off, OpenSSL has read the
// handshake's records and no more, so what follows the client's Finished is still in the
// inbox; the server sends no session tickets, so both directions start at sequence 0.
void TlsStream::adopt_record_layer() {
    const auto secrets = std::move(secrets_);
    tls13::collect_traffic_secrets(ssl_, nullptr);
    if (!secrets || SSL_has_pending(ssl_) || SSL_want_write(ssl_) || SSL_get_num_tickets(ssl_) != 0) return;
    records_ = tls13::record_layer_after_handshake(ssl_, *secrets, tls13::Side::Server);
    if (!records_) return;
    SSL_free(ssl_);
    ssl_ = nullptr;
}

TlsStream::Outcome TlsStream::Handshake::attempt(TlsStream& stream) {
    Outcome outcome = stream.classify(SSL_do_handshake(stream.ssl_));
    if (outcome.want == Want::Done) stream.adopt_record_layer();
    return outcome;
}

TlsStream::Outcome TlsStream::send_sealed(const std::uint8_t* bytes, std::size_t size, std::size_t& sent) {
    while (sent < size) {
        const auto result = send_without_signal(inbox_->descriptor, bytes + sent, size - sent);
        if (result < 0) {
            if (socket_full()) return {Want::Write, {}};
            return {Want::Failed, boost::system::error_code(errno, boost::system::system_category())};
        }
        sent += static_cast<std::size_t>(result);
    }
    return {Want::Done, {}};
}

// A close_notify in one non-blocking send, for a teardown that cannot wait.
void TlsStream::send_close_notify_now() {
    if (ssl_) {
        SSL_shutdown(ssl_);
        return;
    }
    if (!records_ || write_in_progress_ || !socket_.is_open()) return;
    Shutdown shutdown;
    shutdown.attempt(*this);
}

TlsStream::Outcome TlsStream::Shutdown::attempt(TlsStream& stream) {
    if (!stream.socket_.is_open()) return {Want::Done, {}};
    if (stream.records_) {
        if (!started) {
            started = true;
            // Nothing may go before or inside a record sealed earlier; a failed stream sends nothing.
            if (stream.write_in_progress_) return {Want::Done, {}};
            tls13::RecordLayer& records = *stream.records_;
            constexpr std::array<std::uint8_t, 2> kCloseNotify = {1, 0};  // warning, close_notify
            size = records.sealed_bytes(kCloseNotify.size());
            std::copy(kCloseNotify.begin(), kCloseNotify.end(), sealed.begin() + records.content_offset());
            if (records.seal(tls13::ContentType::Alert, std::span(sealed.data(), size))) return {Want::Done, {}};
        }
        const Outcome outcome = stream.send_sealed(sealed.data(), size, sent);
        return outcome.want == Want::Failed ? Outcome{Want::Done, {}} : outcome;
    }
    ERR_clear_error();
    const int result = SSL_shutdown(stream.ssl_);
    // 0: our close_notify is out; 1: both are. Either way we are done.
    if (result >= 0) return {Want::Done, {}};
    Outcome outcome = stream.classify(result);
    if (outcome.want == Want::Read) return {Want::Done, {}};
    return outcome;
}

TlsStream::Outcome TlsStream::read_records(net::mutable_buffer buffer) {
    Inbox& box = *inbox_;
    tls13::RecordLayer& records = *records_;
    for (;;) {
        if (box.plain_begin < box.plain_end) {
            const std::size_t taken = std::min(buffer.size(), box.plain_end - box.plain_begin);
            std::memcpy(buffer.data(), box.data() + box.plain_begin, taken);
            box.plain_begin += taken;
            if (box.plain_begin == box.plain_end) {
                box.plain_begin = box.plain_end = 0;
                box.shrink();
            }
            return {Want::Done, {}, taken};
        }
        if (const auto finished = records.finished()) return {Want::Failed, finished};
        const std::size_t held = box.end - box.begin;
        std::size_t needed = tls13::kHeaderBytes;
        if (held >= tls13::kHeaderBytes) {
            std::size_t body = 0;
            const auto* const header = reinterpret_cast<const std::uint8_t*>(box.data() + box.begin);
            if (const auto error = tls13::read_header(std::span<const std::uint8_t, tls13::kHeaderBytes>(header, tls13::kHeaderBytes), body))
                return {Want::Failed, error};
            needed = tls13::kHeaderBytes + body;
            if (held >= needed) {
                auto* const record = reinterpret_cast<std::uint8_t*>(box.data() + box.begin);
                const auto inbound = records.open(std::span(record, needed));
                box.begin += needed;
                switch (inbound.kind) {
                    case tls13::RecordLayer::Inbound::Kind::Data:
                        box.plain_begin = static_cast<std::size_t>(reinterpret_cast<char*>(inbound.data.data()) - box.data());
                        box.plain_end = box.plain_begin + inbound.data.size();
                        continue;
                    case tls13::RecordLayer::Inbound::Kind::Nothing:
                        box.shrink();
                        continue;
                    case tls13::RecordLayer::Inbound::Kind::End:
                        return {Want::Failed, net::error::eof};
                    case tls13::RecordLayer::Inbound::Kind::Failed:
                        return {Want::Failed, inbound.error};
                }
            }
        }
        if (box.ended) {
            // The input ended without a close_notify: cut, as OpenSSL reports it.
            if (box.ended == net::error::eof) return {Want::Failed, net::ssl::error::stream_truncated};
            return {Want::Failed, box.ended};
        }
        box.make_room(needed);
        return {Want::Read, {}};
    }
}

TlsStream::Outcome TlsStream::Read::attempt(TlsStream& stream) {
    if (buffer.size() == 0) return {Want::Done, {}, 0};
    if (stream.records_) return stream.read_records(buffer);
    ERR_clear_error();
    errno = 0;
    const int size = static_cast<int>(std::min<std::size_t>(buffer.size(), 1 << 30));
    return stream.classify(SSL_read(stream.ssl_, buffer.data(), size));
}

TlsStream::Outcome TlsStream::Write::attempt(TlsStream& stream) {
    if (stream.records_) {
        const Outcome outcome =
            seal_error ? Outcome{Want::Failed, seal_error}
                       : stream.send_sealed(reinterpret_cast<const std::uint8_t*>(gathered.data()), gathered.size(), sent);
        if (outcome.want != Want::Write) stream.write_in_progress_ = false;
        return outcome.want == Want::Done ? Outcome{Want::Done, {}, plaintext_bytes} : outcome;
    }
    const net::const_buffer data = gathered.empty() ? buffer : net::const_buffer(gathered.data(), gathered.size());
    if (data.size() == 0) return {Want::Done, {}, 0};
    ERR_clear_error();
    errno = 0;
    const int size = static_cast<int>(std::min<std::size_t>(data.size(), 1 << 30));
    return stream.classify(SSL_write(stream.ssl_, data.data(), size));
}

}  // namespace corvane::server
