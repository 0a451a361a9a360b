#include "link/link_end.h"

#include <mutex>

namespace corvane::link {

namespace detail {

struct LinkEndState {
    std::mutex lock;
    std::optional<LinkEnd> reason;
    runtime::DoneSender given;
    runtime::DoneReceiver given_wait;
};

}  // namespace detail

std::string_view to_string(LinkEnd end) {
    switch (end) {
    case LinkEnd::page_closed: return "page closed";
    case LinkEnd::heartbeat_lapse: return "heartbeat lapse";
    case LinkEnd::ice_failed: return "ICE failed";
    case LinkEnd::server_lost: return "server lost";
    case LinkEnd::stop: return "stop";
    case LinkEnd::interrupt: return "interrupt";
    }
    return "unknown";
}

bool LinkEndSender::send(LinkEnd why) const {
    if (!state_) return false;
    {
        std::lock_guard guard(state_->lock);
        if (state_->reason) return false;
        state_->reason = why;
    }
    state_->given.try_send();
    return true;
}

boost::asio::awaitable<LinkEnd> LinkEndReceiver::wait() const {
    const auto state = state_;
    if (auto given = reason()) co_return *given;
    // A unit comes with the first reason; the waiting sender keeps the channel open.
    co_await state->given_wait.wait();
    co_return reason().value_or(LinkEnd::stop);
}

std::optional<LinkEnd> LinkEndReceiver::reason() const {
    if (!state_) return std::nullopt;
    std::lock_guard guard(state_->lock);
    return state_->reason;
}

std::pair<LinkEndSender, LinkEndReceiver> make_link_end(boost::asio::any_io_executor executor) {
    auto state = std::make_shared<detail::LinkEndState>();
    auto [sender, receiver] = runtime::make_done_channel(std::move(executor));
    state->given = std::move(sender);
    state->given_wait = std::move(receiver);
    return {LinkEndSender(state), LinkEndReceiver(state)};
}

}  // namespace corvane::link
