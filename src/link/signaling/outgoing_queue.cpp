#include "link/signaling/outgoing_queue.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvane::link::signaling {

boost::asio::awaitable<bool> OutgoingSender::send(std::string item) const {
    if (!channel_->is_open()) co_return false;
    auto [ec] = co_await channel_->async_send(boost::system::error_code{}, std::move(item),
                                              boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return !ec;
}

bool OutgoingSender::try_send(std::string item) const {
    return channel_->is_open() && channel_->try_send(boost::system::error_code{}, std::move(item));
}

std::optional<std::string> OutgoingReceiver::try_receive() {
    std::optional<std::string> item;
    channel_->try_receive([&](boost::system::error_code ec, std::string text) {
        if (!ec) item = std::move(text);
    });
    return item;
}

OutgoingQueue make_outgoing_queue(boost::asio::any_io_executor executor) {
    auto channel = std::make_shared<OutgoingChannel>(executor, kOutgoingQueueCapacity);
    return OutgoingQueue{OutgoingSender(channel), OutgoingReceiver(channel)};
}

}  // namespace corvane::link::signaling
