/*
 * Maps the two connection state enums to the lower-case names of the W3C API, and to a capitalised
 * "Unspecified" where there is no such name. The views point at string literals, so they stay
 * valid for the whole run.
 */
#include "link/webrtc/peer_connection.h"

namespace corvane::link::webrtc {

std::string_view to_string(PeerConnectionState state) {
    switch (state) {
    case PeerConnectionState::New: return "new";
    case PeerConnectionState::Connecting: return "connecting";
    case PeerConnectionState::Connected: return "connected";
    case PeerConnectionState::Disconnected: return "disconnected";
    case PeerConnectionState::Failed: return "failed";
    case PeerConnectionState::Closed: return "closed";
    // Without a default label, a compiler that warns about unhandled enumerators can point out a
    // newly added state.
    case PeerConnectionState::Unspecified: break;
    }
    return "Unspecified";
}

std::string_view to_string(IceConnectionState state) {
    switch (state) {
    case IceConnectionState::New: return "new";
    case IceConnectionState::Checking: return "checking";
    case IceConnectionState::Connected: return "connected";
    case IceConnectionState::Completed: return "completed";
    case IceConnectionState::Disconnected: return "disconnected";
    case IceConnectionState::Failed: return "failed";
    case IceConnectionState::Closed: return "closed";
    case IceConnectionState::Unspecified: break;
    }
    return "Unspecified";
}

}  // namespace corvane::link::webrtc
