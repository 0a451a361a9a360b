// A loopback TCP port free at the moment of asking, for a corvane-signal a bench starts.
#pragma once

#include <boost/asio.hpp>

namespace corvane::bench {

inline unsigned short free_port() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(
        io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

}  // namespace corvane::bench
