#include "server/address_watch.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <boost/asio/post.hpp>
#include <stdexcept>

namespace corvane::server {

namespace net = boost::asio;

struct AddressWatch::State : std::enable_shared_from_this<State> {
    State(net::any_io_executor executor, std::function<void()> on_change, std::chrono::milliseconds wait)
        : socket(executor), settle_timer(executor), changed(std::move(on_change)), settle(wait) {}

    void read() {
        socket.async_wait(net::posix::stream_descriptor::wait_read,
                          [self = shared_from_this()](const boost::system::error_code& error) {
                              if (error || self->stopped) return;
                              self->drain();
                              self->settle_timer.expires_after(self->settle);
                              self->settle_timer.async_wait([self](const boost::system::error_code& waited) {
                                  if (!waited && !self->stopped) self->changed();
                              });
                              self->read();
                          });
    }

    // The notices' content does not matter: the addresses are read afresh after them.
    void drain() {
        std::array<char, 8192> buffer;
        while (::recv(socket.native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT) > 0) {
        }
    }

    net::posix::stream_descriptor socket;
    net::steady_timer settle_timer;
    std::function<void()> changed;
    std::chrono::milliseconds settle;
    bool stopped = false;
};

AddressWatch::AddressWatch(net::any_io_executor executor, std::function<void()> changed,
                           std::chrono::milliseconds settle)
    : state_(std::make_shared<State>(executor, std::move(changed), settle)) {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) throw std::runtime_error("cannot watch the addresses (netlink)");
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot watch the addresses (netlink bind)");
    }
    state_->socket.assign(fd);
    state_->read();
}

AddressWatch::~AddressWatch() { stop(); }

void AddressWatch::stop() {
    if (!state_ || state_->stopped) return;
    // The pending handlers hold the state; they see `stopped` and end.
    state_->stopped = true;
    boost::system::error_code ignored;
    state_->settle_timer.cancel();
    state_->socket.cancel(ignored);
    state_->socket.close(ignored);
}

}  // namespace corvane::server
