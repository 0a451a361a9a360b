// HTTPS answers for the phone page, from the table of files built into the server:
//   /<file>        the file, Brotli as stored when the client accepts it
//   /<pairing id>  the page's document (the share link opens it)
//   /, /ca.pem, /ca.crt, /ca.der   how to trust the local CA, and the CA (trust_page.h)
//   /<pairing id>/app.webmanifest  the page's manifest, starting at that link (app_manifest.h)
//   anything else  404
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets/asset_table.h"

namespace corvane::server {

struct HttpAnswer {
    unsigned status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool head_only = false;  // HEAD: headers as for GET, no body
};

inline constexpr std::string_view kDocumentPath = "/index.html";

// True when an Accept-Encoding header value accepts "br" (a q-value of 0 refuses it).
bool accepts_brotli(std::string_view accept_encoding);

struct CertificateCopy;

// The answer to one request; `method` is the request's method text. `ca`: the local CA that
// the trust page offers, nullptr when the certificate is not self-made.
HttpAnswer answer_request(std::span<const assets::Asset> table, std::string_view method, std::string_view target,
                          std::string_view accept_encoding, const CertificateCopy* ca = nullptr);

}  // namespace corvane::server
