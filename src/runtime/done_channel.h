// A one-slot signal with no payload between tasks: senders offer a unit without ever
// waiting; the receiver's wait ends when a unit arrives or when every sender is gone.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/error_code.hpp>
#include <memory>
#include <utility>

namespace corvane::runtime {

namespace detail {
using UnitChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// Closes the channel when the last sender copy goes away.
struct SenderPresence {
    explicit SenderPresence(std::shared_ptr<UnitChannel> c) : channel(std::move(c)) {}
    SenderPresence(const SenderPresence&) = delete;
    SenderPresence& operator=(const SenderPresence&) = delete;
    ~SenderPresence() { channel->close(); }

    std::shared_ptr<UnitChannel> channel;
};
}  // namespace detail

class DoneSender {
public:
    DoneSender() = default;
    explicit DoneSender(std::shared_ptr<detail::SenderPresence> presence) : presence_(std::move(presence)) {}

    // Offers one unit without waiting; false when the slot is taken or the receiver is gone.
    bool try_send() const {
        return presence_ && presence_->channel->is_open() && presence_->channel->try_send(boost::system::error_code{});
    }

private:
    std::shared_ptr<detail::SenderPresence> presence_;
};

class DoneReceiver {
public:
    DoneReceiver() = default;
    explicit DoneReceiver(std::shared_ptr<detail::UnitChannel> channel) : channel_(std::move(channel)) {}

    // Ends when a unit arrives or every sender is gone (true: a unit arrived).
    boost::asio::awaitable<bool> wait();

    // True when a unit is waiting or every sender is gone, without waiting.
    bool ready() const { return channel_ && channel_->ready(); }

private:
    std::shared_ptr<detail::UnitChannel> channel_;
};

// A new channel with capacity one: a sender (copy it freely) and its receiver.
std::pair<DoneSender, DoneReceiver> make_done_channel(boost::asio::any_io_executor executor);

}  // namespace corvane::runtime
