#include "link/webrtc/gst_runtime.h"

#include "log/log.h"
#include "link/webrtc/gobject_ref.h"
#include "link/webrtc/peer_connection.h"

#include <chrono>
#include <mutex>

namespace corvane::link::webrtc {

bool ensure_gstreamer() {
    static std::once_flag once;
    static bool usable = false;
    std::call_once(once, [] {
        gst_init(nullptr, nullptr);
        // webrtcbin lives in plugins-bad, its ICE in gstreamer1.0-nice, and it always builds
        // rtpbin from plugins-good: check for all three up front for one clear log line.
        for (const char* factory : {"webrtcbin", "rtpbin", "dtlsdec"}) {
            GstRef<GstElementFactory> found(gst_element_factory_find(factory));
            if (!found) {
                log::line("webrtc: GStreamer element {} is missing", factory);
                return;
            }
        }
        usable = true;
    });
    return usable;
}

void PeerConnection::warm_up() {
    if (!ensure_gstreamer()) return;
    static std::once_flag once;
    std::call_once(once, [] {
        // dtlsdec makes the process-wide default certificate when the first one is created; every
        // later connection reuses it, so paying here keeps it out of the first pairing.
        const auto start = std::chrono::steady_clock::now();
        GstElement* element = gst_element_factory_make("dtlsdec", nullptr);
        if (element) GstRef<GstElement>(GST_ELEMENT(gst_object_ref_sink(element)));
        // The first offer would otherwise also load the plugins webrtcbin builds its
        // transports from (hundreds of ms on a first pairing).
        for (const char* plugin : {"nice", "srtp", "sctp", "rtp", "rtpmanager", "webrtc", "coreelements"}) {
            if (GstPlugin* loaded = gst_plugin_load_by_name(plugin)) gst_object_unref(loaded);
        }
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        log::line("webrtc: DTLS certificate and plugins ready in {} ms", spent.count());
    });
}

}  // namespace corvane::link::webrtc
