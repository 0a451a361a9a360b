#include "server/tls_stream.h"

#include <sys/socket.h>

#include <boost/asio/error.hpp>
#include <cerrno>
#include <cstring>

namespace corvane::server {

namespace net = boost::asio;

namespace {

TlsStream::Inbox& inbox_of(BIO* bio) { return *static_cast<TlsStream::Inbox*>(BIO_get_data(bio)); }

// A plain write() raises SIGPIPE when the peer has gone; MSG_NOSIGNAL spares every host
// program from ignoring it. An interrupted send is retried; -1 with errno otherwise.
ssize_t send_without_signal(int descriptor, const void* bytes, std::size_t size, bool more_follows) {
    // More to follow at once: the kernel holds the bytes for the next send instead of
    // delivering each piece (on loopback, the receiver's whole input path and its wake-up).
    const int flags = MSG_NOSIGNAL | (more_follows ? MSG_MORE : 0);
    for (;;) {
        const auto sent = ::send(descriptor, bytes, size, flags);
        if (sent >= 0 || errno != EINTR) return sent;
    }
}

// Reads errno, so it must directly follow the failed send.
bool socket_full() { return errno == EAGAIN || errno == EWOULDBLOCK; }

// Replaces OpenSSL's own socket BIO, which writes with write().
int bio_write(BIO* bio, const char* data, int length) {
    BIO_clear_retry_flags(bio);
    const TlsStream::Inbox& box = inbox_of(bio);
    const auto sent = send_without_signal(box.descriptor, data, static_cast<std::size_t>(length), box.more_follows);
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
        // With 500 bytes held and a length of 5, 5 are copied and 495 stay for the next call.
        const std::size_t taken = std::min(held, static_cast<std::size_t>(std::max(length, 0)));
        std::memcpy(data, box.bytes.data() + box.begin, taken);
        box.begin += taken;
        return static_cast<int>(taken);
    }
    if (!box.ended) {
        BIO_set_retry_read(bio);
        return -1;
    }
    if (box.ended == net::error::eof) return 0;
    // Only system errors fit in errno; others become EIO. classify picks the value up again.
    errno = box.ended.category() == boost::system::system_category() ? box.ended.value() : EIO;
    return -1;
}

// OpenSSL flushes during a handshake and takes 0 as a failure; nothing is buffered here, so 1 is
// the whole answer.
long bio_control(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

// OpenSSL refuses to read or write a BIO that is not marked as initialized.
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

TlsStream::TlsStream(socket_type socket, net::ssl::context* context)
    : socket_(std::move(socket)), inbox_(std::make_unique<Inbox>()), ssl_(context ? SSL_new(context->native_handle()) : nullptr) {
    // bio_write and write_plain send directly and count on EAGAIN; a blocking socket would hold up
    // the thread.
    socket_.non_blocking(true);
    inbox_->descriptor = socket_.native_handle();
    if (!context) return;
    if (!ssl_) throw std::bad_alloc();
    BIO* bio = BIO_new(socket_method());
    if (!bio) {
        // A constructor that throws does not run the destructor, so the SSL is freed by hand.
        SSL_free(ssl_);
        throw std::bad_alloc();
    }
    BIO_set_data(bio, inbox_.get());
    // The SSL owns the BIO from here on, for both directions, and SSL_free releases it.
    SSL_set_bio(ssl_, bio, bio);
    SSL_set_accept_state(ssl_);
}

// Only the pointer to the Inbox moves, so the address in the BIO stays good. Clearing the other's
// ssl_ keeps it from being freed twice.
TlsStream::TlsStream(TlsStream&& other) noexcept
    : socket_(std::move(other.socket_)),
      inbox_(std::move(other.inbox_)),
      ssl_(other.ssl_) {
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
    // Saved first, because the OpenSSL calls below may change errno.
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
            // Handshake, Read and Write zero errno beforehand, so 0 means that no system call
            // failed and the input was simply cut off.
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

TlsStream::Outcome TlsStream::Handshake::attempt(TlsStream& stream) {
    if (!stream.ssl_) return {Want::Done, {}};
    // SSL_get_error also looks at the thread's error queue, where an entry left by another
    // connection would pass for this call's failure.
    ERR_clear_error();
    errno = 0;
    return stream.classify(SSL_do_handshake(stream.ssl_));
}

TlsStream::Outcome TlsStream::Shutdown::attempt(TlsStream& stream) {
    // After close() the Inbox still holds the old descriptor number, which the system may have
    // given to another socket.
    if (!stream.socket_.is_open() || !stream.ssl_) return {Want::Done, {}};
    ERR_clear_error();
    const int result = SSL_shutdown(stream.ssl_);
    // 0: our close_notify is out; 1: both are. Either way we are done.
    if (result >= 0) return {Want::Done, {}};
    Outcome outcome = stream.classify(result);
    if (outcome.want == Want::Read) return {Want::Done, {}};
    return outcome;
}

TlsStream::Outcome TlsStream::read_plain(net::mutable_buffer buffer) {
    Inbox& box = *inbox_;
    if (box.begin < box.end) {
        const std::size_t taken = std::min(buffer.size(), box.end - box.begin);
        std::memcpy(buffer.data(), box.bytes.data() + box.begin, taken);
        box.begin += taken;
        return {Want::Done, {}, taken};
    }
    // Checked only once the inbox is empty, so bytes that came before the end are delivered first.
    if (box.ended) return {Want::Failed, box.ended};
    return {Want::Read, {}};
}

TlsStream::Outcome TlsStream::write_plain(net::const_buffer data) {
    const auto sent = send_without_signal(inbox_->descriptor, data.data(), data.size(), inbox_->more_follows);
    if (sent >= 0) return {Want::Done, {}, static_cast<std::size_t>(sent)};
    if (socket_full()) return {Want::Write, {}};
    return {Want::Failed, boost::system::error_code(errno, boost::system::system_category())};
}

TlsStream::Outcome TlsStream::Read::attempt(TlsStream& stream) {
    // A zero-byte SSL_read returns 0, which classify would not count as done.
    if (buffer.size() == 0) return {Want::Done, {}, 0};
    if (!stream.ssl_) return stream.read_plain(buffer);
    ERR_clear_error();
    errno = 0;
    // SSL_read takes an int, so a larger buffer is filled only in part.
    const int size = static_cast<int>(std::min<std::size_t>(buffer.size(), 1 << 30));
    return stream.classify(SSL_read(stream.ssl_, buffer.data(), size));
}

TlsStream::Outcome TlsStream::Write::attempt(TlsStream& stream) {
    // `buffer` is just the first non-empty piece of the caller's data; the gathered copy starts
    // with it and replaces it.
    const net::const_buffer data = gathered.empty() ? buffer : net::const_buffer(gathered.data(), gathered.size());
    if (data.size() == 0) return {Want::Done, {}, 0};
    if (!stream.ssl_) return stream.write_plain(data);
    ERR_clear_error();
    errno = 0;
    const int size = static_cast<int>(std::min<std::size_t>(data.size(), 1 << 30));
    return stream.classify(SSL_write(stream.ssl_, data.data(), size));
}

}  // namespace corvane::server
