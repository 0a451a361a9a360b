// What happens on each data channel the browser opens: the desktop's description when it
// opens, every message handed to remote input strictly one at a time with its follow-up
// carried out before the next, the heartbeat when the page offers it, and the end of the
// peer link when it closes or falls silent.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <memory>

#include "link/link_end.h"
#include "link/tunables.h"
#include "link/webrtc/peer_connection.h"

namespace corvane::link {

// Ends a channel's handling at once: what its browser held is released, messages that
// come later are dropped, and any press still being posted (or still waiting) is released
// as soon as it is posted. Safe from any thread, any number of times.
using ChannelEnd = std::function<void()>;

class MotionLink;

// The link hears of the channel's end through `ends`: page closed (the channel closed) or
// heartbeat lapse (a page that offered the heartbeat fell silent). `motion` is shared by every
// channel of one peer link (null: no motion channel).
ChannelEnd handle_new_data_channel(std::shared_ptr<webrtc::DataChannel> channel, LinkEndSender ends,
                                   boost::asio::any_io_executor executor, std::shared_ptr<MotionLink> motion = nullptr);

}  // namespace corvane::link
