// Gives webrtcbin's DTLS transports a certificate of our own. webrtcbin 1.22 has no property
// for it: each transport's decoder takes one ("pem") as long as it has not started, and
// webrtcbin adds a transport's bins to itself before it starts them.
#pragma once

#include <gst/gst.h>

#include <string>

namespace corvane::link::webrtc {

// Every transport that webrtcbin makes from now on presents `pem` (certificate and key). With
// an empty `pem` nothing changes.
void present_certificate(GstElement* webrtcbin, const std::string& pem);

}  // namespace corvane::link::webrtc
