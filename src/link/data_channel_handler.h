// What happens on each data channel the browser opens: the desktop's description when it
// opens, every message handed to remote input strictly one at a time with its follow-up
// carried out before the next, and the end of the peer link when it closes.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <memory>

#include "main_process/datachannel/webrtc/peer_connection.h"
#include "runtime/done_channel.h"

namespace corvane::datachannel {

// Messages waiting for their turn are capped in bytes, so that a flooding peer cannot
// exhaust memory; beyond the cap a message is dropped with a log line.
inline constexpr std::size_t kMaxWaitingMessageBytes = 8 * 1024 * 1024;

void handle_new_data_channel(std::shared_ptr<webrtc::DataChannel> channel, runtime::DoneSender done,
                             boost::asio::any_io_executor executor);

}  // namespace corvane::datachannel
