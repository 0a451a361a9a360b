// Why a peer link ended, as a value: the link returns it, its log lines show it, and the
// session decides from it whether to start over.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string_view>

#include "runtime/done_channel.h"

namespace corvane::link {

enum class LinkEnd {
    page_closed,      // the browser closed its data channel or its connection
    heartbeat_lapse,  // a page that offered the heartbeat fell silent
    ice_failed,       // the connection failed or was lost (ICE or DTLS)
    server_lost,      // the signaling server went before the connection was up
    stop,             // the worker was told to stop (restart, "Change link", exit)
    interrupt,        // Ctrl-C: the session does not start over
};

// "page closed", "heartbeat lapse"...
std::string_view to_string(LinkEnd end);

namespace detail {
struct LinkEndState;
}

// Where the parts of one link report that it is over. The first reason is kept; later ones
// change nothing. Safe from any thread; copies share.
class LinkEndSender {
public:
    LinkEndSender() = default;
    explicit LinkEndSender(std::shared_ptr<detail::LinkEndState> state) : state_(std::move(state)) {}

    // False when a reason was given before.
    bool send(LinkEnd why) const;

private:
    std::shared_ptr<detail::LinkEndState> state_;
};

class LinkEndReceiver {
public:
    LinkEndReceiver() = default;
    explicit LinkEndReceiver(std::shared_ptr<detail::LinkEndState> state) : state_(std::move(state)) {}

    // The first reason, once one is given.
    boost::asio::awaitable<LinkEnd> wait() const;
    std::optional<LinkEnd> reason() const;
    bool ready() const { return reason().has_value(); }

private:
    std::shared_ptr<detail::LinkEndState> state_;
};

std::pair<LinkEndSender, LinkEndReceiver> make_link_end(boost::asio::any_io_executor executor);

}  // namespace corvane::link
