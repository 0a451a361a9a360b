#include "server/server_identity.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <stdexcept>

namespace corvane::server {

struct ServerIdentity::Loaded {
    X509* leaf = nullptr;
    EVP_PKEY* key = nullptr;
    STACK_OF(X509)* chain = nullptr;  // what follows the leaf in the file

    Loaded() = default;
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;
    ~Loaded() {
        X509_free(leaf);
        EVP_PKEY_free(key);
        sk_X509_pop_free(chain, X509_free);
    }
};

std::shared_ptr<const ServerIdentity::Loaded> ServerIdentity::load(const CertificateFiles& files) {
    auto loaded = std::make_shared<Loaded>();
    FILE* file = std::fopen(files.cert_file.c_str(), "r");
    if (!file) return nullptr;
    loaded->leaf = PEM_read_X509(file, nullptr, nullptr, nullptr);
    loaded->chain = sk_X509_new_null();
    while (X509* more = PEM_read_X509(file, nullptr, nullptr, nullptr)) sk_X509_push(loaded->chain, more);
    std::fclose(file);
    file = std::fopen(files.key_file.c_str(), "r");
    if (!file) return nullptr;
    loaded->key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    // The end of the file is an error on OpenSSL's queue, not ours to leave for others.
    ERR_clear_error();
    if (!loaded->leaf || !loaded->key || X509_check_private_key(loaded->leaf, loaded->key) != 1) return nullptr;
    return loaded;
}

ServerIdentity::ServerIdentity(const CertificateFiles& files) {
    if (!reload(files))
        throw std::runtime_error("TLS: cannot use " + files.cert_file.string() + " with " + files.key_file.string());
}

ServerIdentity::~ServerIdentity() = default;

bool ServerIdentity::reload(const CertificateFiles& files) {
    auto loaded = load(files);
    if (!loaded) return false;
    std::shared_ptr<const CertificateCopy> ca;
    if (!files.ca_file.empty()) {
        try {
            ca = std::make_shared<const CertificateCopy>(read_certificate_copy(files.ca_file));
        } catch (const std::exception&) {
            return false;
        }
    }
    std::lock_guard guard(lock_);
    current_ = std::move(loaded);
    ca_ = std::move(ca);
    return true;
}

void ServerIdentity::serve_through(SSL_CTX* context) { SSL_CTX_set_cert_cb(context, &select_certificate, this); }

std::shared_ptr<const CertificateCopy> ServerIdentity::ca() const {
    std::lock_guard guard(lock_);
    return ca_;
}

int ServerIdentity::select_certificate(SSL* ssl, void* self) {
    auto* identity = static_cast<ServerIdentity*>(self);
    std::shared_ptr<const Loaded> current;
    {
        std::lock_guard guard(identity->lock_);
        current = identity->current_;
    }
    // The connection takes its own references: a reload later leaves it alone.
    return SSL_use_cert_and_key(ssl, current->leaf, current->key, current->chain, 1) == 1 ? 1 : 0;
}

}  // namespace corvane::server
