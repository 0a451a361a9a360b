// webrtcbin 1.22 computes the answer's a=fingerprint over every base64 line of the DTLS
// element's PEM, so with our own certificate and key it hashes the key too and no browser
// would accept the handshake. The answer gets the certificate's own fingerprint instead.
#pragma once

#include <string>
#include <string_view>

namespace corvane::link::webrtc {

// `sdp` with every a=fingerprint line (session level or any media section) replaced by
// "a=fingerprint:sha-256 <sha256>"; line endings (CRLF or LF) are kept as they were.
std::string with_sha256_fingerprint(std::string_view sdp, std::string_view sha256);

}  // namespace corvane::link::webrtc
