/*
 * Holds the process-wide values that peer connection code shares: ICE servers, the websocket
 * sender, the current link, connection options and an optional factory. Each Slot is a
 * function-local static with its own mutex, built on first use; getters return copies and setters
 * replace the whole value. create_peer_connection combines two slots under separate locks, so a
 * change between the two reads is seen by the second alone.
 */
#include "main_process/datachannel/peer_slots.h"

#include "main_process/datachannel/peer_link.h"

namespace corvane::datachannel {
namespace {

template <class T>
struct Slot {
    std::mutex lock;
    T value{};

    T get() {
        std::lock_guard guard(lock);
        return value;
    }
    // The old value is let go while the lock is held, so its destructor must not call back into
    // the same slot.
    void set(T v) {
        std::lock_guard guard(lock);
        value = std::move(v);
    }
};

Slot<std::optional<std::vector<webrtc::IceServer>>>& ICE_SERVERS() {
    static Slot<std::optional<std::vector<webrtc::IceServer>>> slot;
    return slot;
}

Slot<std::optional<OutgoingSender>>& WEBSOCKET_SENDER() {
    static Slot<std::optional<OutgoingSender>> slot;
    return slot;
}

Slot<std::shared_ptr<PeerLink>>& PEER_CONNECTION() {
    static Slot<std::shared_ptr<PeerLink>> slot;
    return slot;
}

Slot<webrtc::Options>& PEER_OPTIONS() {
    static Slot<webrtc::Options> slot;
    return slot;
}

Slot<PeerConnectionFactory>& FACTORY() {
    static Slot<PeerConnectionFactory> slot;
    return slot;
}

}  // namespace

std::optional<std::vector<webrtc::IceServer>> ice_servers() { return ICE_SERVERS().get(); }
void set_ice_servers(std::optional<std::vector<webrtc::IceServer>> servers) { ICE_SERVERS().set(std::move(servers)); }

std::optional<OutgoingSender> websocket_sender() { return WEBSOCKET_SENDER().get(); }
void set_websocket_sender(std::optional<OutgoingSender> sender) { WEBSOCKET_SENDER().set(std::move(sender)); }

std::shared_ptr<PeerLink> current_peer_link() { return PEER_CONNECTION().get(); }
void set_current_peer_link(std::shared_ptr<PeerLink> link) { PEER_CONNECTION().set(std::move(link)); }

// Handed out by reference, unlike the other slots: callers work on the one shared object.
StopReceiverSlot& STOP_RECEIVER() {
    static StopReceiverSlot slot;
    return slot;
}

webrtc::Options peer_options() { return PEER_OPTIONS().get(); }
void set_peer_options(webrtc::Options options) { PEER_OPTIONS().set(options); }

webrtc::Result<std::shared_ptr<webrtc::PeerConnection>> create_peer_connection(
    boost::asio::any_io_executor executor, const std::vector<webrtc::IceServer>& servers) {
    // A copy is called, outside the lock, so the factory may itself replace or clear the slot.
    const auto factory = FACTORY().get();
    if (factory) return factory(executor, servers, peer_options());
    return webrtc::PeerConnection::create(executor, servers, peer_options());
}

void set_peer_connection_factory(PeerConnectionFactory factory) { FACTORY().set(std::move(factory)); }

}  // namespace corvane::datachannel
