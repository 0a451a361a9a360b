#include "link/webrtc/transport_certificate.h"

#include <cstring>

#include "log/log.h"

namespace corvane::link::webrtc {
namespace {

bool is_dtls_decoder(GstElement* element) {
    GstElementFactory* factory = gst_element_get_factory(element);
    return factory && std::strcmp(GST_OBJECT_NAME(factory), "dtlssrtpdec") == 0;
}

// Runs on a webrtcbin thread while it builds a transport; only sets a property, never blocks.
// The decoder makes the transport's DTLS connection again for the new certificate; the
// encoder takes that connection over only when it starts, after this.
void on_element_added(GstBin*, GstElement* element, gpointer data) {
    if (!GST_IS_BIN(element)) return;
    auto& use = *static_cast<std::shared_ptr<CertificateUse>*>(data);
    GstIterator* children = gst_bin_iterate_recurse(GST_BIN(element));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(children, &item) == GST_ITERATOR_OK) {
        auto* child = GST_ELEMENT(g_value_get_object(&item));
        if (is_dtls_decoder(child)) {
            if (GST_STATE(child) == GST_STATE_NULL) {
                g_object_set(child, "pem", use->pem.c_str(), nullptr);
                ++use->presented;
            } else {
                ++use->missed;
                log::line("webrtc: a DTLS transport had started before its certificate was set");
            }
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(children);
}

}  // namespace

std::shared_ptr<const CertificateUse> present_certificate(GstElement* webrtcbin, std::string pem) {
    auto use = std::make_shared<CertificateUse>(std::move(pem));
    g_signal_connect_data(webrtcbin, "element-added", G_CALLBACK(on_element_added),
                          new std::shared_ptr<CertificateUse>(use),
                          [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<CertificateUse>*>(data); },
                          GConnectFlags{});
    return use;
}

}  // namespace corvane::link::webrtc
