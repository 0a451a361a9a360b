/*
 * Waits on a one-slot channel and reports its outcome as a bool; the sender's shared presence
 * closes the channel, which ends the wait too.
 */
#include "runtime/done_channel.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvane::runtime {

boost::asio::awaitable<bool> DoneReceiver::wait() {
    if (!channel_) co_return false;
    // as_tuple returns a closed channel as an error code, giving false instead of an exception.
    auto [ec] = co_await channel_->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return !ec;
}

std::pair<DoneSender, DoneReceiver> make_done_channel(boost::asio::any_io_executor executor) {
    auto channel = std::make_shared<detail::UnitChannel>(executor, 1);
    auto presence = std::make_shared<detail::SenderPresence>(channel);
    return {DoneSender(std::move(presence)), DoneReceiver(std::move(channel))};
}

}  // namespace corvane::runtime
