/*
 * Folds the ICE and DTLS states into one peer state by testing them in order of precedence, then
 * passes on changes only. update() and close() both end in report(), which alone decides what is
 * news.
 */
#include "link/webrtc/connection_state.h"

namespace corvane::link::webrtc {

PeerConnectionState derive_peer_state(IceConnectionState ice, DtlsState dtls) {
    using Ice = IceConnectionState;
    using Peer = PeerConnectionState;
    // A browser's pc.close() reaches us only as the DTLS close alert: that is the end.
    if (dtls == DtlsState::Closed) return Peer::Closed;
    if (ice == Ice::Failed || dtls == DtlsState::Failed) return Peer::Failed;
    if (ice == Ice::Disconnected) return Peer::Disconnected;
    const bool ice_idle = ice == Ice::New || ice == Ice::Closed || ice == Ice::Unspecified;
    if (ice_idle && dtls == DtlsState::New) return Peer::New;
    // Both layers must be up: ICE Connected with DTLS still New falls through to Connecting.
    if ((ice == Ice::Connected || ice == Ice::Completed) && dtls == DtlsState::Connected) return Peer::Connected;
    return Peer::Connecting;
}

std::optional<PeerConnectionState> StateTracker::update(IceConnectionState ice, DtlsState dtls) {
    return report(derive_peer_state(ice, dtls));
}

std::optional<PeerConnectionState> StateTracker::close() { return report(PeerConnectionState::Closed); }

std::optional<PeerConnectionState> StateTracker::report(PeerConnectionState next) {
    // Tracking starts at New, so a first update that derives New returns nothing, as does a late
    // Connected after Closed.
    if (reported_ == PeerConnectionState::Closed || next == reported_) return std::nullopt;
    reported_ = next;
    return next;
}

}  // namespace corvane::link::webrtc
