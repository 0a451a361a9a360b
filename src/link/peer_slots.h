// The process-wide slots through which the signaling session, its message handler and the
// peer link meet. Each is created empty on first use and guarded by its own lock, held
// only for a copy or a store.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "link/signaling/outgoing_queue.h"
#include "link/webrtc/peer_connection.h"
#include "runtime/done_channel.h"
#include "runtime/slot.h"

namespace corvane::link {

std::optional<std::vector<webrtc::IceServer>> ice_servers();
void set_ice_servers(std::optional<std::vector<webrtc::IceServer>> servers);

std::optional<signaling::OutgoingSender> websocket_sender();
void set_websocket_sender(std::optional<signaling::OutgoingSender> sender);

class PeerLink;
std::shared_ptr<PeerLink> current_peer_link();
void set_current_peer_link(std::shared_ptr<PeerLink> link);

// The receiving end of the stop channel: put in by the session before each peer link,
// waited on by the link while it runs.
runtime::Slot<std::optional<runtime::DoneReceiver>>& STOP_RECEIVER();

// Settings of every peer connection this process makes.
link::webrtc::Options peer_options();
void set_peer_options(webrtc::Options options);

// How peer connections are made: webrtcbin, unless a test puts a stand-in in its place.
using PeerConnectionFactory = std::function<webrtc::Result<std::shared_ptr<webrtc::PeerConnection>>(
    boost::asio::any_io_executor, const std::vector<webrtc::IceServer>&, const webrtc::Options&)>;
link::webrtc::Result<std::shared_ptr<webrtc::PeerConnection>> create_peer_connection(
    boost::asio::any_io_executor executor, const std::vector<webrtc::IceServer>& servers);
void set_peer_connection_factory(PeerConnectionFactory factory);

}  // namespace corvane::link
