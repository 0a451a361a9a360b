#include "main_process/datachannel/peer_slots.h"

#include "main_process/datachannel/peer_link.h"

namespace corvane::datachannel {
namespace {

// The slots hold channels and connections bound to a worker's runtime. They are never
// destroyed, so that nothing of theirs is torn down at exit after that runtime is gone.
template <class T>
T& leaked() {
    static T* const slot = new T;
    return *slot;
}

template <class T>
struct Slot {
    std::mutex lock;
    T value{};

    T get() {
        std::lock_guard guard(lock);
        return value;
    }
    void set(T v) {
        std::lock_guard guard(lock);
        value = std::move(v);
    }
};

Slot<std::optional<std::vector<webrtc::IceServer>>>& ICE_SERVERS() {
    return leaked<Slot<std::optional<std::vector<webrtc::IceServer>>>>();
}

Slot<std::optional<OutgoingSender>>& WEBSOCKET_SENDER() {
    return leaked<Slot<std::optional<OutgoingSender>>>();
}

Slot<std::shared_ptr<PeerLink>>& PEER_CONNECTION() {
    return leaked<Slot<std::shared_ptr<PeerLink>>>();
}

Slot<webrtc::Options>& PEER_OPTIONS() {
    return leaked<Slot<webrtc::Options>>();
}

Slot<PeerConnectionFactory>& FACTORY() {
    return leaked<Slot<PeerConnectionFactory>>();
}

}  // namespace

std::optional<std::vector<webrtc::IceServer>> ice_servers() { return ICE_SERVERS().get(); }
void set_ice_servers(std::optional<std::vector<webrtc::IceServer>> servers) { ICE_SERVERS().set(std::move(servers)); }

std::optional<OutgoingSender> websocket_sender() { return WEBSOCKET_SENDER().get(); }
void set_websocket_sender(std::optional<OutgoingSender> sender) { WEBSOCKET_SENDER().set(std::move(sender)); }

std::shared_ptr<PeerLink> current_peer_link() { return PEER_CONNECTION().get(); }
void set_current_peer_link(std::shared_ptr<PeerLink> link) { PEER_CONNECTION().set(std::move(link)); }

StopReceiverSlot& STOP_RECEIVER() { return leaked<StopReceiverSlot>(); }

webrtc::Options peer_options() { return PEER_OPTIONS().get(); }
void set_peer_options(webrtc::Options options) { PEER_OPTIONS().set(options); }

webrtc::Result<std::shared_ptr<webrtc::PeerConnection>> create_peer_connection(
    boost::asio::any_io_executor executor, const std::vector<webrtc::IceServer>& servers) {
    const auto factory = FACTORY().get();
    if (factory) return factory(executor, servers, peer_options());
    return webrtc::PeerConnection::create(executor, servers, peer_options());
}

void set_peer_connection_factory(PeerConnectionFactory factory) { FACTORY().set(std::move(factory)); }

}  // namespace corvane::datachannel
