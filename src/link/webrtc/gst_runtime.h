// Process-wide GStreamer start-up: initialised once, whoever asks first.
#pragma once

namespace corvane::link::webrtc {

// Runs gst_init exactly once; returns false when webrtcbin cannot be made (plugins missing).
bool ensure_gstreamer();

}  // namespace corvane::link::webrtc
