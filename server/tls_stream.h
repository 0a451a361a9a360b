// The TLS layer under every connection.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace corvane::signal {

class TlsStream {
public:
    using socket_type = boost::asio::ip::tcp::socket;
    using executor_type = socket_type::executor_type;

    TlsStream(socket_type socket, boost::asio::ssl::context& context) : stream_(std::move(socket), context) {}

    executor_type get_executor() { return stream_.get_executor(); }
    socket_type& socket() { return stream_.next_layer(); }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return stream_.async_read_some(buffers, std::forward<Token>(token));
    }
    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        return stream_.async_write_some(buffers, std::forward<Token>(token));
    }
    template <class Token>
    auto async_handshake(Token&& token) {
        return stream_.async_handshake(boost::asio::ssl::stream_base::server, std::forward<Token>(token));
    }
    template <class Token>
    auto async_shutdown(Token&& token) {
        return stream_.async_shutdown(std::forward<Token>(token));
    }

    template <class Handler>
    friend void async_teardown(boost::beast::role_type role, TlsStream& stream, Handler&& handler) {
        using boost::beast::async_teardown;
        async_teardown(role, stream.stream_, std::forward<Handler>(handler));
    }
    friend void teardown(boost::beast::role_type role, TlsStream& stream, boost::beast::error_code& error) {
        using boost::beast::teardown;
        teardown(role, stream.stream_, error);
    }

    // Beast closes the socket this way when a WebSocket operation times out.
    friend void beast_close_socket(TlsStream& stream) {
        boost::system::error_code ignored;
        stream.socket().close(ignored);
    }

private:
    boost::beast::ssl_stream<socket_type> stream_;
};

}  // namespace corvane::signal
