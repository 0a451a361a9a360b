// The bounded queue that every part of the worker uses to reach the signaling connection:
// signaling message texts, and in their order (as items of their own kind, never as texts)
// the requests to close the connection: soon (once the link is up, after a pause for the last
// candidates) or now (the link has ended). Texts queued before a close request still go out;
// after a close now, nothing more does. Sending fails once the connection's task has dropped
// the receiver.
#pragma once

#include "link/signaling/tunables.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/error_code.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace corvane::link::signaling {

enum class CloseRequest { none, soon, now };

struct OutgoingItem {
    std::string text;                         // a signaling message, when `close` is none
    CloseRequest close = CloseRequest::none;
    friend bool operator==(const OutgoingItem&, const OutgoingItem&) = default;
};

using OutgoingChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, OutgoingItem)>;

// The channel and the receiver's wake-up, shared by both ends.
struct OutgoingShared {
    OutgoingShared(boost::asio::any_io_executor executor, std::size_t capacity) : channel(executor, capacity) {}

    // Called after each item put in, from the sender's thread.
    void notify();

    OutgoingChannel channel;
    std::mutex lock;
    std::function<void()> on_item;
};

class OutgoingSender {
public:
    explicit OutgoingSender(std::shared_ptr<OutgoingShared> shared) : shared_(std::move(shared)) {}

    // Waits while all places are taken; false once the receiver is gone.
    boost::asio::awaitable<bool> send(std::string text) const;
    boost::asio::awaitable<bool> close(CloseRequest request) const;

    // Without waiting; false when full or the receiver is gone.
    bool try_send(std::string text) const;
    bool try_close(CloseRequest request) const;

private:
    boost::asio::awaitable<bool> put(OutgoingItem item) const;
    bool try_put(OutgoingItem item) const;

    std::shared_ptr<OutgoingShared> shared_;
};

class OutgoingReceiver {
public:
    explicit OutgoingReceiver(std::shared_ptr<OutgoingShared> shared) : shared_(std::move(shared)) {}
    OutgoingReceiver(OutgoingReceiver&&) = default;
    OutgoingReceiver& operator=(OutgoingReceiver&&) = default;
    ~OutgoingReceiver();

    // One item if one is waiting, without waiting.
    std::optional<OutgoingItem> try_receive();

    // Whether an item is waiting.
    bool ready() const;

    // Called (on the sender's thread) after every item put in, so that a receiver waiting on
    // something else can look at the queue at once.
    void on_item(std::function<void()> wake);

private:
    std::shared_ptr<OutgoingShared> shared_;
};

struct OutgoingQueue {
    OutgoingSender sender;
    OutgoingReceiver receiver;
};

OutgoingQueue make_outgoing_queue(boost::asio::any_io_executor executor);

}  // namespace corvane::link::signaling
