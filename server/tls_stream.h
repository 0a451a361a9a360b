// The TLS layer under every connection: OpenSSL working directly on the non-blocking
// socket, waiting for readiness through Asio when it needs to.
//
// Why not asio::ssl::stream: it gives every connection two 17 KiB buffers of its own for
// its whole life, which for ten thousand idle registered peers is most of the memory the
// server has. Here OpenSSL reads and writes the socket itself and, with
// SSL_MODE_RELEASE_BUFFERS, holds no buffer while a connection is quiet.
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
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/system/error_code.hpp>
#include <algorithm>
#include <vector>

namespace corvane::signal {

class TlsStream {
public:
    using socket_type = boost::asio::ip::tcp::socket;
    using executor_type = socket_type::executor_type;

    TlsStream(socket_type socket, boost::asio::ssl::context& context);
    ~TlsStream();
    TlsStream(TlsStream&& other) noexcept;
    TlsStream& operator=(TlsStream&&) = delete;

    executor_type get_executor() { return socket_.get_executor(); }
    socket_type& socket() { return socket_; }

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
            Transfer<Read, boost::asio::mutable_buffer>{*this, first_buffer<boost::asio::mutable_buffer>(buffers)},
            token, socket_);
    }

    // Beast hands a frame over as header and payload: small pieces are gathered so that a
    // message goes out as one TLS record in one send.
    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        Transfer<Write, boost::asio::const_buffer> transfer{*this, first_buffer<boost::asio::const_buffer>(buffers)};
        const std::size_t total = boost::asio::buffer_size(buffers);
        if (total > transfer.buffer.size() && transfer.buffer.size() < kGatherBytes) {
            transfer.gathered.resize(std::min(total, kGatherBytes));
            boost::asio::buffer_copy(boost::asio::buffer(transfer.gathered), buffers);
            transfer.buffer = boost::asio::buffer(transfer.gathered);
        }
        return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(std::move(transfer),
                                                                                               token, socket_);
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
        SSL_shutdown(stream.ssl_);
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

    // One attempt of an OpenSSL call on the non-blocking socket.
    Outcome classify(int result);
    struct Handshake {
        static Outcome attempt(TlsStream& stream) { return stream.classify(SSL_do_handshake(stream.ssl_)); }
    };
    struct Shutdown {
        // Sends our close_notify; the peer's is not waited for.
        static Outcome attempt(TlsStream& stream);
    };
    struct Read {
        static Outcome attempt(TlsStream& stream, boost::asio::mutable_buffer buffer);
    };
    struct Write {
        static Outcome attempt(TlsStream& stream, boost::asio::const_buffer buffer);
    };

    template <class Buffer, class Buffers>
    static Buffer first_buffer(const Buffers& buffers) {
        for (auto buffer : boost::beast::buffers_range_ref(buffers))
            if (buffer.size() > 0) return Buffer(buffer);
        return Buffer();
    }

    // Tries the call; waits for the socket when OpenSSL asks to; completes through a post
    // when it is done at the first try (never inside the initiating call).
    template <class Operation>
    struct Step {
        TlsStream& stream;
        bool waited = false;
        Outcome outcome{Want::Read, {}};
        bool finished = false;

        template <class Self>
        void operator()(Self& self, boost::system::error_code wait_error = {}) {
            if (finished) return self.complete(outcome.error);
            if (wait_error) return self.complete(wait_error);
            outcome = Operation::attempt(stream);
            if (outcome.want == Want::Read || outcome.want == Want::Write) {
                waited = true;
                return stream.socket_.async_wait(
                    outcome.want == Want::Read ? socket_type::wait_read : socket_type::wait_write, std::move(self));
            }
            if (waited) return self.complete(outcome.error);
            finished = true;
            boost::asio::post(stream.socket_.get_executor(), std::move(self));
        }
    };

    template <class Operation, class Buffer>
    struct Transfer {
        TlsStream& stream;
        Buffer buffer;
        std::vector<char> gathered{};  // a heap block: `buffer` stays valid when the operation moves
        bool waited = false;
        Outcome outcome{Want::Read, {}};
        bool finished = false;

        template <class Self>
        void operator()(Self& self, boost::system::error_code wait_error = {}) {
            if (finished) return self.complete(outcome.error, outcome.bytes);
            if (wait_error) return self.complete(wait_error, 0);
            outcome = buffer.size() == 0 ? Outcome{Want::Done, {}, 0} : Operation::attempt(stream, buffer);
            if (outcome.want == Want::Read || outcome.want == Want::Write) {
                waited = true;
                return stream.socket_.async_wait(
                    outcome.want == Want::Read ? socket_type::wait_read : socket_type::wait_write, std::move(self));
            }
            if (waited) return self.complete(outcome.error, outcome.bytes);
            finished = true;
            boost::asio::post(stream.socket_.get_executor(), std::move(self));
        }
    };

    socket_type socket_;
    SSL* ssl_ = nullptr;
};

}  // namespace corvane::signal
