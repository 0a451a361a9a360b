/*
 * Translates session descriptions between plain strings and GStreamer's structures, in both
 * directions. Text going in must have a known type, parse, and hold a media section unless it is a
 * rollback.
 */
#include "link/webrtc/session_description.h"

#include <array>
#include <utility>

namespace corvane::link::webrtc {
namespace {

constexpr std::array<std::pair<std::string_view, GstWebRTCSDPType>, 4> kTypes{{
    {"offer", GST_WEBRTC_SDP_TYPE_OFFER},
    {"pranswer", GST_WEBRTC_SDP_TYPE_PRANSWER},
    {"answer", GST_WEBRTC_SDP_TYPE_ANSWER},
    {"rollback", GST_WEBRTC_SDP_TYPE_ROLLBACK},
}};

}  // namespace

Result<SessionDescriptionRef> to_gst(const SessionDescription& description) {
    std::optional<GstWebRTCSDPType> type;
    // The match is exact and case-sensitive: "Offer" finds nothing and ends in the error below.
    for (const auto& [name, value] : kTypes) {
        if (name == description.type) type = value;
    }
    if (!type) return Error{"unknown session description type \"" + description.type + "\""};
    GstSDPMessage* message = nullptr;
    if (gst_sdp_message_new_from_text(description.sdp.c_str(), &message) != GST_SDP_OK) {
        return Error{"session description does not parse"};
    }
    // Takes ownership before the next check, so that its early return frees the message too.
    SdpMessageRef owned(message);
    // gst_sdp_message_new_from_text accepts nearly any text; an SDP without version or media
    // lines is not one a browser sends.
    if (gst_sdp_message_medias_len(message) == 0 && *type != GST_WEBRTC_SDP_TYPE_ROLLBACK) {
        return Error{"session description has no media section"};
    }
    // The new description takes over the message, hence release(): if `owned` kept it as well, it
    // would be freed twice.
    return SessionDescriptionRef(gst_webrtc_session_description_new(*type, owned.release()));
}

SessionDescription from_gst(const GstWebRTCSessionDescription& description) {
    SessionDescription out;
    out.type = gst_webrtc_sdp_type_to_string(description.type);
    out.sdp = take_string(gst_sdp_message_as_text(description.sdp));
    return out;
}

}  // namespace corvane::link::webrtc
