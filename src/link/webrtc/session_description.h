// Conversions between our session descriptions and webrtcbin's.
#pragma once

#include "link/webrtc/gobject_ref.h"
#include "link/webrtc/peer_connection.h"

namespace corvane::link::webrtc {

Result<SessionDescriptionRef> to_gst(const SessionDescription& description);
SessionDescription from_gst(const GstWebRTCSessionDescription& description);

}  // namespace corvane::link::webrtc
