// Messages of one data channel waiting for the dispatcher, each stamped with its arrival.
// webrtcbin's side only appends and never waits; the consumer takes them one at a time, or
// a run of moves at once.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/clock.h"

namespace corvane::link {

// Whether a message lets go of something held (a key-up or button-up): never dropped
// while anything else waiting can make room for it.
bool releases_input(std::string_view message);

// Whether a message is pointer motion ("m,dx,dy").
bool is_motion(std::string_view message);

struct Received {
    std::string text;
    runtime::Nanos arrived = 0;  // runtime::now_ns() when pushed
};

class Inbox {
public:
    Inbox(boost::asio::any_io_executor executor, std::size_t max_bytes);

    // Appends a message while the waiting ones stay within the byte cap. A release that
    // does not fit makes room by dropping waiting motion first, then anything else but
    // releases, oldest first. False when the message had to be dropped.
    bool push(std::string message);

    // Ends the consumer's wait once the waiting messages are taken.
    void close();

    // The next message; when it is motion, every motion message waiting right behind it
    // too, so that a backlog of moves is taken as one. Empty once closed and empty.
    boost::asio::awaitable<std::vector<Received>> next();

    // Whether the next message waiting is motion or the end of a stroke ("mouseidle").
    bool motion_or_idle_waits() const;

    // Waits `pause` at most: less once motion or a stroke's end waits, or the inbox is
    // closed. A half step's pause must not hold back the move that makes it moot.
    boost::asio::awaitable<void> pause_unless_motion(std::chrono::nanoseconds pause);

    // What waits now, oldest first.
    std::deque<std::string> waiting() const;

private:
    // Drops waiting messages for which `droppable` holds, oldest first, until `needed` bytes
    // fit; under the lock.
    template <class Droppable>
    void drop_until_fits(std::size_t needed, Droppable droppable);

    const std::size_t max_bytes_;
    mutable std::mutex lock_;
    std::deque<Received> messages_;
    std::size_t bytes_ = 0;
    bool closed_ = false;
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> wake_;
};

}  // namespace corvane::link
