// The bounded queue of texts that every part of the worker uses to reach the signaling
// connection: signaling message texts and the control words "CLOSE" and
// "CLOSE_IMMEDIATE". Sending fails once the connection's task has dropped the receiver.
#pragma once

#include "link/signaling/tunables.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/error_code.hpp>
#include <memory>
#include <optional>
#include <string>

namespace corvane::link::signaling {

inline constexpr const char* kCloseItem = "CLOSE";
inline constexpr const char* kCloseImmediateItem = "CLOSE_IMMEDIATE";

using OutgoingChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)>;

class OutgoingSender {
public:
    explicit OutgoingSender(std::shared_ptr<OutgoingChannel> channel) : channel_(std::move(channel)) {}

    // Waits while all places are taken; false once the receiver is gone.
    boost::asio::awaitable<bool> send(std::string item) const;

    // Without waiting; false when full or the receiver is gone.
    bool try_send(std::string item) const;

private:
    std::shared_ptr<OutgoingChannel> channel_;
};

class OutgoingReceiver {
public:
    explicit OutgoingReceiver(std::shared_ptr<OutgoingChannel> channel) : channel_(std::move(channel)) {}
    OutgoingReceiver(OutgoingReceiver&&) = default;
    OutgoingReceiver& operator=(OutgoingReceiver&&) = default;
    ~OutgoingReceiver() {
        if (channel_) channel_->close();
    }

    // One item if one is waiting, without waiting.
    std::optional<std::string> try_receive();

private:
    std::shared_ptr<OutgoingChannel> channel_;
};

struct OutgoingQueue {
    OutgoingSender sender;
    OutgoingReceiver receiver;
};

OutgoingQueue make_outgoing_queue(boost::asio::any_io_executor executor);

}  // namespace corvane::link::signaling
