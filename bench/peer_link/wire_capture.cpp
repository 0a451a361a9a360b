#include "wire_capture.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <thread>

namespace corvane::bench {
namespace {

WallTime wall_time_of(const timespec& t) {
    return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::seconds(t.tv_sec) +
                                                                   std::chrono::nanoseconds(t.tv_nsec)));
}

// The UDP payload of an IPv4 packet, or nothing.
std::optional<std::pair<const std::uint8_t*, std::size_t>> udp_payload(const std::uint8_t* packet, std::size_t size) {
    if (size < 20 || (packet[0] >> 4) != 4 || packet[9] != IPPROTO_UDP) return std::nullopt;
    const std::size_t header = std::size_t(packet[0] & 0x0f) * 4;
    if (size < header + 8) return std::nullopt;
    return std::pair{packet + header + 8, size - header - 8};
}

}  // namespace

WireCapture::WireCapture() {
    fd_ = ::socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_IP));
    if (fd_ < 0) {
        error_ = std::string("packet socket: ") + std::strerror(errno);
        return;
    }
    sockaddr_ll where{};
    where.sll_family = AF_PACKET;
    where.sll_protocol = htons(ETH_P_IP);
    where.sll_ifindex = static_cast<int>(if_nametoindex("lo"));
    const int on = 1;
    const int buffer = 8 << 20;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
        ::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0) {
        error_ = std::string("packet socket set-up: ") + std::strerror(errno);
        ::close(fd_);
        fd_ = -1;
        return;
    }
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    seen_.reserve(1 << 16);
    thread_ = std::thread([this] { run(); });
}

WireCapture::~WireCapture() {
    stop();
}

std::vector<std::pair<std::uint64_t, WallTime>> WireCapture::stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return std::exchange(seen_, {});
}

void WireCapture::run() {
    std::array<std::uint8_t, 65536> packet{};
    std::array<char, 256> control{};
    // Reads in batches: the kernel stamps each datagram as it arrives, so waking once per
    // datagram would only compete for a core with the threads being measured.
    for (bool last = false; !last;) {
        last = stopping_;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        while (read_one(packet, control)) {
        }
    }
}

bool WireCapture::read_one(std::array<std::uint8_t, 65536>& packet, std::array<char, 256>& control) {
    sockaddr_ll from{};
    iovec part{packet.data(), packet.size()};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    const ssize_t got = ::recvmsg(fd_, &message, MSG_DONTWAIT);
    if (got < 0) return false;
    // Loopback shows each datagram twice, outgoing and received; the received copy
    // carries the time the kernel took it in.
    if (from.sll_pkttype != PACKET_HOST) return true;
    const auto payload = udp_payload(packet.data(), static_cast<std::size_t>(got));
    if (!payload || payload->second < 13 || payload->first[0] != 23) return true;
    std::optional<WallTime> at;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec t{};
            std::memcpy(&t, CMSG_DATA(c), sizeof t);
            at = wall_time_of(t);
        }
    }
    // Without the kernel's stamp (the first datagrams, while the kernel turns stamping on)
    // the time of reading would be off by the batch interval: such a datagram counts as unseen.
    if (at) seen_.emplace_back(datagram_hash(payload->first, payload->second), *at);
    return true;
}

}  // namespace corvane::bench
