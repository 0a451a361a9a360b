// The process's pairing certificates. While a PairingCertificates lives, each new pairing id
// that a session prepares (once registered under it) gets a DTLS certificate of its own, made
// on the maker's thread, and every peer connection made then presents it. The process entry owns one for as long as
// workers may run; without one, connections present webrtcbin's own, one per process.
#pragma once

#include <chrono>
#include <string>

#include "link/webrtc/certificate_maker.h"

namespace corvane::link::webrtc {

// At most one at a time.
class PairingCertificates {
public:
    explicit PairingCertificates(CertificateMaker::Make make = make_dtls_certificate);
    // Withdrawn first (waiting for a connection that is asking, at most its patience), then
    // the maker's thread is joined.
    ~PairingCertificates();
    PairingCertificates(const PairingCertificates&) = delete;
    PairingCertificates& operator=(const PairingCertificates&) = delete;

private:
    const bool exit_hook_;  // before the maker: see the source
    CertificateMaker maker_;
};

// Starts making this pairing id's certificate, unless it is the one prepared last; returns
// at once. Nothing without a PairingCertificates.
void prepare_dtls_certificate(const std::string& pairing_id);

// The certificate of the pairing id prepared last, waiting for it at most `patience`; empty
// without a PairingCertificates or when it is not ready (see CertificateMaker::current).
DtlsCertificate current_dtls_certificate(std::chrono::milliseconds patience);

}  // namespace corvane::link::webrtc
