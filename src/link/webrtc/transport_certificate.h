// Gives webrtcbin's DTLS transports a certificate of our own. webrtcbin 1.22 has no property
// for it: each transport's decoder takes one ("pem") as long as it has not started, and
// webrtcbin adds a transport's bins to itself before it starts them.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>

namespace corvane::link::webrtc {

// What became of the certificate; written on webrtcbin's threads while it builds transports,
// which it does before it answers the remote description.
struct CertificateUse {
    explicit CertificateUse(std::string pem) : pem(std::move(pem)) {}

    const std::string pem;
    std::atomic<int> presented{0};
    // A transport that had started already presents webrtcbin's shared certificate instead.
    std::atomic<int> missed{0};

    // Every transport presents our certificate: the answer must name it.
    bool only_ours() const { return presented.load() > 0 && missed.load() == 0; }
};

// Every transport that webrtcbin makes from now on presents `pem` (certificate and key).
std::shared_ptr<const CertificateUse> present_certificate(GstElement* webrtcbin, std::string pem);

}  // namespace corvane::link::webrtc
