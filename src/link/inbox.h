// Messages of one data channel waiting for the dispatcher. webrtcbin's side only appends
// and never waits; the consumer takes them one at a time.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::link {

// Whether a message lets go of something held (a key-up or button-up): never dropped
// while anything else waiting can make room for it.
bool releases_input(std::string_view message);

class Inbox {
public:
    Inbox(boost::asio::any_io_executor executor, std::size_t max_bytes);

    // Appends a message while the waiting ones stay within the byte cap. A release that
    // does not fit makes room by dropping waiting motion first, then anything else but
    // releases, oldest first. False when the message had to be dropped.
    bool push(std::string message);

    // Ends the consumer's wait once the waiting messages are taken.
    void close();

    // The next message; nothing once closed and empty.
    boost::asio::awaitable<std::optional<std::string>> next();

    // What waits now, oldest first.
    std::deque<std::string> waiting() const;

private:
    // Drops waiting messages for which `droppable` holds, oldest first, until `needed` bytes
    // fit; under the lock.
    template <class Droppable>
    void drop_until_fits(std::size_t needed, Droppable droppable);

    const std::size_t max_bytes_;
    mutable std::mutex lock_;
    std::deque<std::string> messages_;
    std::size_t bytes_ = 0;
    bool closed_ = false;
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> wake_;
};

}  // namespace corvane::link
