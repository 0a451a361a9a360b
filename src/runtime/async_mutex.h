// A mutex that a task awaits without blocking its thread, for state that stays locked
// across a wait. Waiters are served in arrival order.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/error_code.hpp>

namespace corvane::runtime {

class AsyncMutex {
public:
    explicit AsyncMutex(boost::asio::any_io_executor executor) : token_(executor, 1) {}

    class Guard {
    public:
        explicit Guard(AsyncMutex* owner) : owner_(owner) {}
        Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() {
            if (owner_) owner_->unlock();
        }

    private:
        AsyncMutex* owner_;
    };

    boost::asio::awaitable<Guard> lock();

private:
    void unlock();

    // Holding the lock is having put the one token into the channel.
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> token_;
};

}  // namespace corvane::runtime
