// The W3C peer-connection state, derived from the one bundled ICE transport and the DTLS
// transport above it. webrtcbin's own aggregate never reaches "closed" and misses a browser's
// close, so we compute it ourselves from the transport states.
#pragma once

#include "link/webrtc/peer_connection.h"

#include <optional>

namespace corvane::link::webrtc {

enum class DtlsState { New, Connecting, Connected, Closed, Failed };

// Transports that do not exist yet count as "new".
PeerConnectionState derive_peer_state(IceConnectionState ice, DtlsState dtls);

// Remembers what was last reported so that callbacks see changes only; "closed" is final.
class StateTracker {
public:
    // The state to report, or nothing when it is unchanged or the connection is already closed.
    std::optional<PeerConnectionState> update(IceConnectionState ice, DtlsState dtls);
    std::optional<PeerConnectionState> close();
    PeerConnectionState current() const { return reported_; }

private:
    std::optional<PeerConnectionState> report(PeerConnectionState next);
    PeerConnectionState reported_ = PeerConnectionState::New;
};

}  // namespace corvane::link::webrtc
