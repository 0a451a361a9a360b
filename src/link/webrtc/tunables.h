// Every tunable of this module, with its reason.
#pragma once

#include <chrono>

namespace corvane::link::webrtc {

// How long close() lets the SCTP stream resets reach the browser before the pipeline stops:
// stopping at once loses them and the browser only notices seconds later through ICE.
inline constexpr auto kChannelCloseGrace = std::chrono::milliseconds(1000);
// How often it looks whether they have gone out within that grace.
inline constexpr auto kChannelClosePoll = std::chrono::milliseconds(10);

// A pairing's DTLS certificate: valid from a day back (a phone whose clock is behind still
// takes it) for thirty days, longer than any one pairing is left open.
inline constexpr auto kDtlsCertificateBackdate = std::chrono::seconds(24 * 3600);
inline constexpr auto kDtlsCertificateLifetime = std::chrono::seconds(30 * 24 * 3600);
// How long a new peer connection waits for its pairing's certificate, should it still be in
// the making (under a millisecond on a quiet machine), before presenting webrtcbin's own.
inline constexpr auto kDtlsCertificatePatience = std::chrono::milliseconds(100);

}  // namespace corvane::link::webrtc
