/*
 * Locks by sending into a one-slot channel: a second sender waits until the guard's unlock
 * receives the token.
 */
#include "runtime/async_mutex.h"

#include <boost/asio/use_awaitable.hpp>

namespace corvane::runtime {

boost::asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
    co_await token_.async_send(boost::system::error_code{}, boost::asio::use_awaitable);
    co_return Guard(this);
}

void AsyncMutex::unlock() {
    token_.try_receive([](boost::system::error_code) {});
}

}  // namespace corvane::runtime
