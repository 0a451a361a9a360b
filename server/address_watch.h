// Tells when this computer's addresses change (DHCP, another network, a cable), from the
// kernel's own notices (rtnetlink), so that a server certificate for a new address is
// made at once, with no polling while nothing changes.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>

#include "server/tunables.h"

namespace corvane::server {

class AddressWatch {
public:
    // `changed` runs on `executor` after a burst of notices has settled (an address comes
    // with several); it looks at the addresses itself. Throws std::runtime_error when the
    // kernel's notices cannot be had.
    AddressWatch(boost::asio::any_io_executor executor, std::function<void()> changed,
                 std::chrono::milliseconds settle = kAddressSettle);
    ~AddressWatch();
    AddressWatch(const AddressWatch&) = delete;
    AddressWatch& operator=(const AddressWatch&) = delete;

    // Ends the watch (and its pending call), on the executor's thread or while nothing runs
    // it; the destructor does the same.
    void stop();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace corvane::server
