// What a phone needs to trust a server whose certificates are self-made, served beside the
// phone page: the local CA (PEM, and DER as phones install it) and a short page at "/"
// that says how to trust it on Android and on iOS.
#pragma once

#include <optional>

#include "server/certificates.h"
#include "server/static_files.h"

namespace corvane::server {

// The answer for "/", "/ca.pem", "/ca.crt" or "/ca.der"; nothing for other paths. `ca` is
// nullptr when the server's certificate is not self-made (there is then nothing to trust).
std::optional<HttpAnswer> answer_trust_request(std::string_view path, const CertificateCopy* ca);

}  // namespace corvane::server
