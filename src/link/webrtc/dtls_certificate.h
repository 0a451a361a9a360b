// The DTLS certificate that the desktop's peer connections present. Its fingerprint is in
// every answer the browser reads: one made anew for each pairing id keeps a new pairing (after
// "Change link") from being linked to an earlier one.
#pragma once

#include <chrono>
#include <string>

namespace corvane::link::webrtc {

struct DtlsCertificate {
    // The certificate followed by its private key, both PEM, as webrtcbin's DTLS takes them.
    std::string pem;
    // The certificate's SHA-256 as SDP writes it ("AB:CD:..."), for the answer's a=fingerprint.
    std::string fingerprint;

    bool empty() const { return pem.empty(); }
};

// A fresh self-signed ECDSA P-256 certificate; empty when OpenSSL could not make one.
DtlsCertificate make_dtls_certificate();

// Starts making the certificate for this pairing id in the background, unless it is the
// pairing id of the certificate prepared last; returns at once.
void prepare_dtls_certificate(const std::string& pairing_id);

// The certificate of the pairing id prepared last, waiting for it at most `patience`. Empty
// when none was prepared, or it is not made in time (logged): webrtcbin then presents its own,
// one per process, as it always did.
DtlsCertificate current_dtls_certificate(std::chrono::milliseconds patience = std::chrono::milliseconds::zero());

}  // namespace corvane::link::webrtc
