// What happens on each data channel the browser opens: the desktop's description when it
// opens, every message handed to remote input strictly one at a time with its follow-up
// carried out before the next, and the end of the peer link when it closes.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <memory>

#include "link/webrtc/peer_connection.h"
#include "runtime/done_channel.h"
#include "link/tunables.h"

namespace corvane::link {

void handle_new_data_channel(std::shared_ptr<webrtc::DataChannel> channel, runtime::DoneSender done,
                             boost::asio::any_io_executor executor);

}  // namespace corvane::link
