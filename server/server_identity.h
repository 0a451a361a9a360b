// The certificate a TLS server presents, replaceable while it runs: every handshake takes
// the current one, so a certificate made for a new address is served at once, without a
// restart and without touching connections already open. It also holds the local CA (if
// the certificates are self-made) for the pages that offer it to phones.
#pragma once

#include <openssl/ssl.h>

#include <filesystem>
#include <memory>
#include <mutex>

#include "server/certificates.h"

namespace corvane::server {

class ServerIdentity {
public:
    // Reads the files of `files` (the CA may be absent: a certificate given with --cert).
    // Throws std::runtime_error when the certificate and key do not load or do not match.
    explicit ServerIdentity(const CertificateFiles& files);
    ~ServerIdentity();
    ServerIdentity(const ServerIdentity&) = delete;
    ServerIdentity& operator=(const ServerIdentity&) = delete;

    // Reads them again; false (the current ones stay) when they do not load or match.
    bool reload(const CertificateFiles& files);

    // Makes every handshake of `context` present the current certificate. The identity
    // must outlive the context's connections.
    void serve_through(SSL_CTX* context);

    // The local CA, or nullptr when the certificate is not self-made.
    std::shared_ptr<const CertificateCopy> ca() const;

private:
    struct Loaded;
    // The leaf, the rest of the chain and the key; nullptr unless all load and match.
    static std::shared_ptr<const Loaded> load(const CertificateFiles& files);
    static int select_certificate(SSL* ssl, void* self);

    mutable std::mutex lock_;
    std::shared_ptr<const Loaded> current_;
    std::shared_ptr<const CertificateCopy> ca_;
};

}  // namespace corvane::server
