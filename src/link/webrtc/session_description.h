// Conversions between our session descriptions and webrtcbin's.
#pragma once

#include "main_process/datachannel/webrtc/gobject_ref.h"
#include "main_process/datachannel/webrtc/peer_connection.h"

namespace corvane::webrtc {

Result<SessionDescriptionRef> to_gst(const SessionDescription& description);
SessionDescription from_gst(const GstWebRTCSessionDescription& description);

}  // namespace corvane::webrtc
