// The DTLS certificate that the desktop's peer connections present. Its fingerprint is in
// every answer the browser reads: one made anew for each pairing id keeps a new pairing (after
// "Change link") from being linked to an earlier one.
#pragma once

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

}  // namespace corvane::link::webrtc
