/*
 * Measures loopback round trips with two UDP sockets connected to each other, the calling thread
 * sending and timing while a second thread echoes. One datagram is in flight at a time, so each
 * trip is timed alone. The result is all or nothing: a failed call or a timeout on either side
 * ends the loop, and a short list is returned as empty.
 */
#include "udp_floor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <thread>

namespace corvane::bench {
namespace {

// A bound loopback UDP socket that closes itself; receives time out after a second so
// that a lost datagram cannot hang the harness.
class Socket {
public:
    // The port stays zero, so the kernel picks a free one. After any failure fd_ is -1, which is
    // what ok() and the destructor test.
    Socket() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
        if (fd_ < 0) return;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval limit{1, 0};
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Asks the other socket for the port the kernel gave it. Once connected, send needs no address
    // and recv takes datagrams from that peer only.
    bool connect_to(const Socket& other) const {
        sockaddr_in address{};
        socklen_t size = sizeof address;
        if (::getsockname(other.fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) return false;
        return ::connect(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0;
    }

private:
    int fd_;
};

}  // namespace

std::vector<std::chrono::nanoseconds> udp_round_trips(int count) {
    Socket pinger;
    Socket echo;
    if (!pinger.ok() || !echo.ok() || !pinger.connect_to(echo) || !echo.connect_to(pinger)) return {};

    std::thread echoer([&] {
        std::array<char, 64> buffer{};
        for (int i = 0; i < count; ++i) {
            const ssize_t got = ::recv(echo.fd(), buffer.data(), buffer.size(), 0);
            if (got <= 0) return;
            if (::send(echo.fd(), buffer.data(), static_cast<std::size_t>(got), 0) != got) return;
        }
    });

    std::vector<std::chrono::nanoseconds> trips;
    trips.reserve(static_cast<std::size_t>(count));
    std::array<char, 16> message{"m,1,0 ping"};
    std::array<char, 64> reply{};
    for (int i = 0; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (::send(pinger.fd(), message.data(), message.size(), 0) != static_cast<ssize_t>(message.size())) break;
        if (::recv(pinger.fd(), reply.data(), reply.size(), 0) <= 0) break;
        trips.push_back(std::chrono::steady_clock::now() - start);
    }
    // Joined before the sockets go out of scope, since the echoer uses them; if the loop above
    // broke off, its recv gives up after about a second.
    echoer.join();
    if (trips.size() != static_cast<std::size_t>(count)) return {};
    return trips;
}

}  // namespace corvane::bench
