#include "link/signaling/outgoing_queue.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvane::link::signaling {

void OutgoingShared::notify() {
    std::function<void()> wake;
    {
        std::lock_guard guard(lock);
        // Copied under the lock but called outside it, so a wake-up may itself call on_item
        // without deadlock.
        wake = on_item;
    }
    if (wake) wake();
}

boost::asio::awaitable<bool> OutgoingSender::put(OutgoingItem item) const {
    if (!shared_->channel.is_open()) co_return false;
    auto [ec] = co_await shared_->channel.async_send(boost::system::error_code{}, std::move(item),
                                                     boost::asio::as_tuple(boost::asio::use_awaitable));
    if (!ec) shared_->notify();
    co_return !ec;
}

bool OutgoingSender::try_put(OutgoingItem item) const {
    const bool sent =
        shared_->channel.is_open() && shared_->channel.try_send(boost::system::error_code{}, std::move(item));
    if (sent) shared_->notify();
    return sent;
}

boost::asio::awaitable<bool> OutgoingSender::send(std::string text) const {
    OutgoingItem item{std::move(text), CloseRequest::none};  // named (GCC 12 coroutine rule)
    auto putting = put(std::move(item));
    co_return co_await std::move(putting);
}

boost::asio::awaitable<bool> OutgoingSender::close(CloseRequest request) const {
    OutgoingItem item{{}, request};
    auto putting = put(std::move(item));
    co_return co_await std::move(putting);
}

bool OutgoingSender::try_send(std::string text) const { return try_put({std::move(text), CloseRequest::none}); }

bool OutgoingSender::try_close(CloseRequest request) const { return try_put({{}, request}); }

OutgoingReceiver::~OutgoingReceiver() {
    // A moved-from receiver holds no state and must not close the channel its successor uses.
    if (!shared_) return;
    on_item(nullptr);  // the wake-up may refer to what the receiver's owner is about to destroy
    shared_->channel.close();
}

std::optional<OutgoingItem> OutgoingReceiver::try_receive() {
    std::optional<OutgoingItem> item;
    shared_->channel.try_receive([&](boost::system::error_code ec, OutgoingItem received) {
        if (!ec) item = std::move(received);
    });
    return item;
}

bool OutgoingReceiver::ready() const { return shared_->channel.ready(); }

void OutgoingReceiver::on_item(std::function<void()> wake) {
    std::lock_guard guard(shared_->lock);
    shared_->on_item = std::move(wake);
}

OutgoingQueue make_outgoing_queue(boost::asio::any_io_executor executor) {
    auto shared = std::make_shared<OutgoingShared>(executor, kOutgoingQueueCapacity);
    return OutgoingQueue{OutgoingSender(shared), OutgoingReceiver(shared)};
}

}  // namespace corvane::link::signaling
