#include "runtime/async_stop_channel.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvane::runtime {

namespace detail {

// A channel that never carries a unit: the stop closes it, which ends every pending wait and
// every later one at once. Members are destroyed in reverse order: the channel (and the
// operations pending on it, which refer to the context) goes before the context.
struct StopState {
    explicit StopState(std::shared_ptr<boost::asio::io_context> owned, boost::asio::any_io_executor executor)
        : context(std::move(owned)), channel(executor, 0) {}

    std::shared_ptr<boost::asio::io_context> context;  // empty when the runtime outlives both ends
    UnitChannel channel;
    std::atomic<bool> interrupt{false};
};

}  // namespace detail

namespace {

// Closes the channel when the last copy of one end goes: a sender that went asks for the
// stop, and a receiver that went makes every request fail with `closed`.
std::shared_ptr<detail::StopState> end_handle(const std::shared_ptr<detail::StopState>& state) {
    return std::shared_ptr<detail::StopState>(state.get(), [keep = state](detail::StopState* s) mutable {
        s->channel.close();
        keep.reset();
    });
}

AsyncStopChannel make_channel(std::shared_ptr<detail::StopState> state) {
    return {AsyncStopSender(end_handle(state)), StopReceiver(end_handle(state))};
}

}  // namespace

const char* try_send_failure_text(TrySendResult result) {
    return result == TrySendResult::closed ? "channel closed" : "";
}

TrySendResult AsyncStopSender::request(StopReason reason) const {
    auto& channel = state_->channel;
    if (!channel.is_open()) return TrySendResult::closed;
    // Set first: a wait that ends on the close reads it.
    if (reason == StopReason::interrupt) state_->interrupt = true;
    channel.close();
    return TrySendResult::sent;
}

boost::asio::awaitable<void> StopReceiver::wait() const {
    if (!state_) co_return;
    auto [ignored] = co_await state_->channel.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    (void)ignored;
}

bool StopReceiver::requested() const { return !state_ || !state_->channel.is_open(); }

StopReason StopReceiver::reason() const {
    return state_ && state_->interrupt ? StopReason::interrupt : StopReason::stop;
}

AsyncStopChannel make_async_stop_channel(std::shared_ptr<boost::asio::io_context> context) {
    const auto executor = context->get_executor();
    return make_channel(std::make_shared<detail::StopState>(std::move(context), executor));
}

AsyncStopChannel make_stop_channel(boost::asio::any_io_executor executor) {
    return make_channel(std::make_shared<detail::StopState>(nullptr, std::move(executor)));
}

}  // namespace corvane::runtime
