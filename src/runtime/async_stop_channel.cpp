#include "runtime/async_stop_channel.h"

namespace corvane::runtime {
namespace {

// Members are destroyed in reverse order: the channel (and the operations pending on it,
// which refer to the context) goes before the context.
struct Keep {
    std::shared_ptr<boost::asio::io_context> context;
    std::shared_ptr<detail::UnitChannel> channel;
};

}  // namespace

struct AsyncStopSender::State {
    Keep keep;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    explicit State(Keep k) : keep(std::move(k)) {}
    ~State() { keep.channel->close(); }
};

const char* try_send_failure_text(TrySendResult result) {
    switch (result) {
        case TrySendResult::sent:
            return "";
        case TrySendResult::full:
            return "no available capacity";
        case TrySendResult::closed:
            return "channel closed";
    }
    return "";
}

TrySendResult AsyncStopSender::try_send() const {
    auto& channel = *state_->keep.channel;
    if (channel.try_send(boost::system::error_code{})) return TrySendResult::sent;
    return channel.is_open() ? TrySendResult::full : TrySendResult::closed;
}

AsyncStopChannel make_async_stop_channel(std::shared_ptr<boost::asio::io_context> context) {
    auto channel = std::make_shared<detail::UnitChannel>(context->get_executor(), 1);
    auto state = std::make_shared<AsyncStopSender::State>(Keep{context, channel});
    // The receiver copies share a handle of their own, whose release closes the channel so
    // that the sender can tell a gone receiver from a full slot.
    std::shared_ptr<detail::UnitChannel> receiver_handle(
        channel.get(), [keep = Keep{std::move(context), channel}](detail::UnitChannel* c) mutable {
            c->close();
            keep.channel.reset();
            keep.context.reset();
        });
    return {AsyncStopSender(std::move(state)), DoneReceiver(std::move(receiver_handle))};
}

}  // namespace corvane::runtime
