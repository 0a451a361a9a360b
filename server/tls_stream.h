// The TLS layer under every connection: OpenSSL working directly on the non-blocking
// socket, waiting for readiness through Asio when it needs to.
//
// Why not asio::ssl::stream: it gives every connection two 17 KiB buffers of its own for
// its whole life, which for ten thousand idle registered peers is most of the memory the
// server has. Here OpenSSL writes the socket itself and, with SSL_MODE_RELEASE_BUFFERS,
// holds no buffer while a connection is quiet.
//
// Ciphertext comes in through Asio's own receive into a small inbox that OpenSSL reads
// from: Asio receives speculatively only when the socket may hold data, so a drained
// socket costs neither a receive that fails with EAGAIN nor re-arming epoll, which a
// readiness wait does on every call. Those two system calls were a third of a relayed
// message's cost.
//
// Without a TLS context the stream is plain TCP with the same interface: the listener
// behind a reverse proxy that terminates TLS itself.
//
// One read and one write may be outstanding at once (as Beast's WebSocket needs); both
// must run on the socket's strand.
#pragma once

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/system/error_code.hpp>
#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "server/tunables.h"

namespace corvane::server {

class TlsStream {
public:
    using socket_type = boost::asio::ip::tcp::socket;
    using executor_type = socket_type::executor_type;

    // `context` nullptr: plain TCP.
    TlsStream(socket_type socket, boost::asio::ssl::context* context);
    ~TlsStream();
    TlsStream(TlsStream&& other) noexcept;
    TlsStream& operator=(TlsStream&&) = delete;

    executor_type get_executor() { return socket_.get_executor(); }
    // Ciphertext received and not yet read by OpenSSL, with how the socket's input ended.
    struct Inbox {
        int descriptor = -1;  // OpenSSL sends on it directly
        // A signaling message's record (a candidate, an envelope) in one receive; ten
        // thousand idle connections each keep it.
        std::array<char, 384> bytes;
        std::size_t begin = 0, end = 0;
        boost::system::error_code ended;  // eof or the receive's error, once it has happened
        bool more_follows = false;  // see more_follows()
    };

    socket_type& socket() { return socket_; }
    // What is written until this is set again has another write right behind it (the next
    // queued message): the kernel may hold it back for that one. The writer must clear it
    // before its last write, or the bytes wait for a send that never comes.
    void more_follows(bool more) { inbox_->more_follows = more; }

    template <class Token>
    auto async_handshake(Token&& token) {
        return boost::asio::async_compose<Token, void(boost::system::error_code)>(
            Step<Handshake>{*this}, token, socket_);
    }

    template <class Token>
    auto async_shutdown(Token&& token) {
        return boost::asio::async_compose<Token, void(boost::system::error_code)>(Step<Shutdown>{*this}, token,
                                                                                  socket_);
    }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
            Step<Read>{*this, Read{first_buffer<boost::asio::mutable_buffer>(buffers)}}, token, socket_);
    }

    // Beast hands a frame over as header and payload: small pieces are gathered so that a
    // message goes out as one TLS record in one send.
    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        Step<Write> step{*this, Write{first_buffer<boost::asio::const_buffer>(buffers)}};
        const std::size_t total = boost::asio::buffer_size(buffers);
        if (total > step.operation.buffer.size() && step.operation.buffer.size() < kGatherBytes)
            step.operation.gathered.assign(buffers, std::min(total, kGatherBytes));
        return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(std::move(step), token,
                                                                                               socket_);
    }

    // How Beast ends a WebSocket on this stream: close_notify (not waited for), then close.
    template <class Handler>
    friend void async_teardown(boost::beast::role_type, TlsStream& stream, Handler&& handler) {
        auto executor = boost::asio::get_associated_executor(handler, stream.get_executor());
        stream.async_shutdown(boost::asio::bind_executor(
            executor, [&stream, handler = std::forward<Handler>(handler)](boost::system::error_code) mutable {
                stream.close();
                std::move(handler)(boost::system::error_code{});
            }));
    }
    friend void teardown(boost::beast::role_type, TlsStream& stream, boost::system::error_code& error) {
        if (stream.ssl_) SSL_shutdown(stream.ssl_);
        stream.close();
        error = {};
    }
    friend void beast_close_socket(TlsStream& stream) { stream.close(); }

    void close();

private:
    // One TLS record's worth of plaintext.
    static constexpr std::size_t kGatherBytes = 16 * 1024;

    enum class Want { Done, Read, Write, Failed };
    struct Outcome {
        Want want;
        boost::system::error_code error;
        std::size_t bytes = 0;
    };

    // The OpenSSL calls, each tried by Step until it needs nothing more from the socket.
    // `may_receive`: it fills the inbox when OpenSSL wants ciphertext (one at a time: the
    // handshake, then reads); `reports_bytes`: it completes with a byte count.
    Outcome classify(int result);
    // Plain TCP: what the inbox holds, then the socket directly.
    Outcome read_plain(boost::asio::mutable_buffer buffer);
    Outcome write_plain(boost::asio::const_buffer data);
    struct Handshake {
        static constexpr bool may_receive = true, reports_bytes = false;
        Outcome attempt(TlsStream& stream);
    };
    struct Shutdown {
        static constexpr bool may_receive = false, reports_bytes = false;
        // Sends our close_notify; the peer's is not waited for.
        Outcome attempt(TlsStream& stream);
    };
    struct Read {
        static constexpr bool may_receive = true, reports_bytes = true;
        boost::asio::mutable_buffer buffer;
        Outcome attempt(TlsStream& stream);
    };
    // The pieces of a small write gathered into one, so that OpenSSL makes one record of
    // them. In place when small (no allocation per message), on the heap otherwise. They
    // move with the operation, so the block is found anew at every attempt.
    class Gathered {
    public:
        void resize(std::size_t size) {
            size_ = size;
            if (size > kInPlaceBytes) heap_.resize(size);
        }
        template <class Buffers>
        void assign(const Buffers& buffers, std::size_t size) {
            resize(size);
            boost::asio::buffer_copy(boost::asio::buffer(data(), size), buffers);
        }
        bool empty() const { return size_ == 0; }
        char* data() { return size_ > kInPlaceBytes ? heap_.data() : in_place_.data(); }
        std::size_t size() const { return size_; }

    private:
        static constexpr std::size_t kInPlaceBytes = kGatheredInPlaceBytes;
        std::array<char, kInPlaceBytes> in_place_;
        std::vector<char> heap_;
        std::size_t size_ = 0;
    };
    struct Write {
        static constexpr bool may_receive = false, reports_bytes = true;
        boost::asio::const_buffer buffer;
        Gathered gathered{};  // when set, what is written instead of `buffer`
        Outcome attempt(TlsStream& stream);
    };

    template <class Buffer, class Buffers>
    static Buffer first_buffer(const Buffers& buffers) {
        for (auto buffer : boost::beast::buffers_range_ref(buffers))
            if (buffer.size() > 0) return Buffer(buffer);
        return Buffer();
    }

    // Gets what OpenSSL asked for: ciphertext into the inbox, or room to send. Only the
    // operations that may receive (one at a time: the handshake, then reads) fill the
    // inbox; the others wait for readiness and let the receiving one take the bytes.
    template <class Self>
    void wait_for(Want want, bool may_receive, Self&& self) {
        if (want == Want::Read && may_receive) {
            Inbox& box = *inbox_;
            if (box.begin == box.end) box.begin = box.end = 0;
            return socket_.async_receive(boost::asio::buffer(box.bytes.data() + box.end, box.bytes.size() - box.end),
                                         std::forward<Self>(self));
        }
        socket_.async_wait(want == Want::Read ? socket_type::wait_read : socket_type::wait_write,
                           std::forward<Self>(self));
    }
    void received(const boost::system::error_code& error, std::size_t bytes) {
        if (error) inbox_->ended = error;
        else inbox_->end += bytes;
    }

    // Tries the call; waits or receives when OpenSSL asks to; completes through a post when
    // it is done at the first try (never inside the initiating call).
    template <class Operation>
    struct Step {
        TlsStream& stream;
        Operation operation{};
        bool waited = false;
        Outcome outcome{Want::Read, {}};
        bool finished = false;

        template <class Self>
        void operator()(Self& self, boost::system::error_code wait_error = {}) {
            if (finished) return complete(self, outcome.error, outcome.bytes);
            if (wait_error) return complete(self, wait_error, 0);
            outcome = operation.attempt(stream);
            if (outcome.want == Want::Read || outcome.want == Want::Write) {
                waited = true;
                return stream.wait_for(outcome.want, Operation::may_receive, std::move(self));
            }
            if (waited) return complete(self, outcome.error, outcome.bytes);
            finished = true;
            boost::asio::post(stream.socket_.get_executor(), std::move(self));
        }
        // A receive into the inbox completed; at the input's end OpenSSL tells a close_notify
        // from a cut connection.
        template <class Self>
        void operator()(Self& self, boost::system::error_code error, std::size_t bytes) {
            stream.received(error, bytes);
            if (error && error != boost::asio::error::eof) return complete(self, error, 0);
            (*this)(self);
        }
        template <class Self>
        static void complete(Self& self, boost::system::error_code error, std::size_t bytes) {
            if constexpr (Operation::reports_bytes) self.complete(error, bytes);
            else self.complete(error);
        }
    };

    socket_type socket_;
    std::unique_ptr<Inbox> inbox_;  // on the heap: OpenSSL's BIO points at it across moves
    SSL* ssl_ = nullptr;
};

}  // namespace corvane::server
