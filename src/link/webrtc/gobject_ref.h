// Owning holders for GLib and GStreamer references: every ref this wrapper takes is released
// by a destructor, so no early return or exception can leak one.
#pragma once

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <memory>
#include <string>

namespace corvane::link::webrtc {

struct GObjectUnref {
    void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
struct GstObjectUnref {
    void operator()(gpointer object) const noexcept { gst_object_unref(object); }
};
struct GstPromiseUnref {
    void operator()(GstPromise* promise) const noexcept { gst_promise_unref(promise); }
};
struct SessionDescriptionFree {
    void operator()(GstWebRTCSessionDescription* d) const noexcept { gst_webrtc_session_description_free(d); }
};
struct SdpMessageFree {
    void operator()(GstSDPMessage* message) const noexcept { gst_sdp_message_free(message); }
};
struct GstMessageUnref {
    void operator()(GstMessage* message) const noexcept { gst_message_unref(message); }
};
struct GFree {
    void operator()(gpointer memory) const noexcept { g_free(memory); }
};
struct GErrorFree {
    void operator()(GError* error) const noexcept { g_error_free(error); }
};

// Plain GObjects (transports, data channels, the ICE agent).
template <class T>
using ObjectRef = std::unique_ptr<T, GObjectUnref>;
// GstObjects (pipeline, elements, the ICE object): gst_object_unref keeps GStreamer's tracing right.
template <class T>
using GstRef = std::unique_ptr<T, GstObjectUnref>;
using PromiseRef = std::unique_ptr<GstPromise, GstPromiseUnref>;
using MessageRef = std::unique_ptr<GstMessage, GstMessageUnref>;
using SessionDescriptionRef = std::unique_ptr<GstWebRTCSessionDescription, SessionDescriptionFree>;
using SdpMessageRef = std::unique_ptr<GstSDPMessage, SdpMessageFree>;
using GCharRef = std::unique_ptr<gchar, GFree>;
using GErrorRef = std::unique_ptr<GError, GErrorFree>;

// Takes a new reference to a GObject; null stays null.
template <class T>
ObjectRef<T> ref_object(T* object) {
    return ObjectRef<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

// Copies a GLib string that the caller owns and frees it.
inline std::string take_string(gchar* text) {
    GCharRef owned(text);
    return owned ? std::string(owned.get()) : std::string();
}

}  // namespace corvane::link::webrtc
