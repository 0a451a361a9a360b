/*
 * Keeps the link's shared state in function-local slots and passes it by value: a getter copies
 * out, a setter stores over the old value. A reader therefore keeps the link or sender it took
 * even when another replaces it a moment later. Making a connection reads the factory and options
 * slots at the call, so a change there reaches only later connections.
 */
#include "link/peer_slots.h"

#include "link/peer_link.h"
#include "runtime/slot.h"

namespace corvane::link {
namespace {

// The slots hold channels and connections bound to a worker's runtime: never destroyed.
using runtime::leaked_slot;
using runtime::Slot;

Slot<std::optional<std::vector<webrtc::IceServer>>>& ICE_SERVERS() {
    return leaked_slot<std::optional<std::vector<webrtc::IceServer>>>();
}

Slot<std::optional<signaling::OutgoingSender>>& WEBSOCKET_SENDER() {
    return leaked_slot<std::optional<signaling::OutgoingSender>>();
}

Slot<std::shared_ptr<PeerLink>>& PEER_CONNECTION() {
    return leaked_slot<std::shared_ptr<PeerLink>>();
}

Slot<webrtc::Options>& PEER_OPTIONS() {
    return leaked_slot<webrtc::Options>();
}

Slot<PeerConnectionFactory>& FACTORY() {
    return leaked_slot<PeerConnectionFactory>();
}

}  // namespace

std::optional<std::vector<webrtc::IceServer>> ice_servers() { return ICE_SERVERS().get(); }
// std::nullopt means that no list is set, which a reader can tell from a list that is present but
// empty.
void set_ice_servers(std::optional<std::vector<webrtc::IceServer>> servers) { ICE_SERVERS().set(std::move(servers)); }

std::optional<signaling::OutgoingSender> websocket_sender() { return WEBSOCKET_SENDER().get(); }
void set_websocket_sender(std::optional<signaling::OutgoingSender> sender) { WEBSOCKET_SENDER().set(std::move(sender)); }

std::shared_ptr<PeerLink> current_peer_link() { return PEER_CONNECTION().get(); }
void set_current_peer_link(std::shared_ptr<PeerLink> link) { PEER_CONNECTION().set(std::move(link)); }

// Callers get the slot itself, not a copy of its content as from the getters above.
runtime::Slot<std::optional<runtime::DoneReceiver>>& STOP_RECEIVER() {
    return leaked_slot<std::optional<runtime::DoneReceiver>>();
}

link::webrtc::Options peer_options() { return PEER_OPTIONS().get(); }
void set_peer_options(webrtc::Options options) { PEER_OPTIONS().set(options); }

link::webrtc::Result<std::shared_ptr<webrtc::PeerConnection>> create_peer_connection(
    boost::asio::any_io_executor executor, const std::vector<webrtc::IceServer>& servers) {
    // The copy lets the factory run outside the slot's lock. An empty function counts as none set
    // and selects PeerConnection::create.
    const auto factory = FACTORY().get();
    if (factory) return factory(executor, servers, peer_options());
    return webrtc::PeerConnection::create(executor, servers, peer_options());
}

void set_peer_connection_factory(PeerConnectionFactory factory) { FACTORY().set(std::move(factory)); }

}  // namespace corvane::link
