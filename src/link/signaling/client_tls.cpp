#include "link/signaling/client_tls.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>

namespace corvane::link::signaling {
namespace {

// X25519 costs the server a fraction of the NIST curves' work; the others stay for servers
// without it. Set here, not left to the system's OpenSSL configuration.
constexpr const char* kKeyExchangeGroups = "X25519:P-256:P-384";

int kept_index() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

}  // namespace

boost::asio::ssl::context make_client_tls_context(const std::optional<std::string>& extra_ca_file) {
    boost::asio::ssl::context context(boost::asio::ssl::context::tls_client);
    context.set_options(boost::asio::ssl::context::default_workarounds | boost::asio::ssl::context::no_sslv2 |
                        boost::asio::ssl::context::no_sslv3 | boost::asio::ssl::context::no_tlsv1 |
                        boost::asio::ssl::context::no_tlsv1_1);
    SSL_CTX* native = context.native_handle();
    // As OpenSSL's default paths, but the folder instead of the bundle unless a bundle is asked for.
    const char* folder = std::getenv(X509_get_default_cert_dir_env());
    SSL_CTX_load_verify_locations(native, nullptr, folder && *folder ? folder : X509_get_default_cert_dir());
    // A bundle asked for is read only when an issuer is found neither among the authorities
    // already loaded (--ca-file's) nor in the folder: parsing it costs about 35 ms.
    if (const char* file = std::getenv(X509_get_default_cert_file_env()); file && *file)
        if (X509_LOOKUP* bundle = X509_STORE_add_lookup(SSL_CTX_get_cert_store(native), X509_LOOKUP_store()))
            X509_LOOKUP_add_store(bundle, file);
    if (extra_ca_file) context.load_verify_file(*extra_ca_file);
    context.set_verify_mode(boost::asio::ssl::verify_peer);
    SSL_CTX_set1_groups_list(native, kKeyExchangeGroups);
    return context;
}

ClientTls::ClientTls(std::optional<std::string> extra_ca_file) : extra_ca_file_(std::move(extra_ca_file)) {}

ClientTls::~ClientTls() {
    if (kept_) SSL_SESSION_free(kept_);
}

boost::asio::ssl::context& ClientTls::context() {
    std::lock_guard guard(lock_);
    if (!context_) {
        context_.emplace(make_client_tls_context(extra_ca_file_));
        SSL_CTX* native = context_->native_handle();
        // Sessions (TLS 1.3 tickets) come to the callback; none is cached inside OpenSSL.
        SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
        SSL_CTX_set_ex_data(native, kept_index(), this);
        SSL_CTX_sess_set_new_cb(native, &ClientTls::keep_new_session);
    }
    return *context_;
}

// The kept session is never handed to a connection itself, only a copy: OpenSSL marks the
// session of a connection freed without our close_notify as not resumable (as TLS 1.2 asked),
// and a lost server ends the connection exactly so. TLS 1.3 resumes such a session all the
// same, and it is the reconnection that most needs the short handshake.
void ClientTls::offer_kept_session(SSL* ssl) {
    SSL_SESSION* offered = nullptr;
    {
        std::lock_guard guard(lock_);
        if (kept_) offered = SSL_SESSION_dup(kept_);
    }
    if (!offered) return;
    SSL_set_session(ssl, offered);
    SSL_SESSION_free(offered);  // the connection holds its own reference
}

int ClientTls::keep_new_session(SSL* ssl, SSL_SESSION* session) {
    auto* self = static_cast<ClientTls*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), kept_index()));
    if (!self) return 0;
    // The session is also the connection's own (see offer_kept_session): a copy is kept.
    SSL_SESSION* copy = SSL_SESSION_dup(session);
    if (!copy) return 0;
    std::lock_guard guard(self->lock_);
    if (self->kept_) SSL_SESSION_free(self->kept_);
    self->kept_ = copy;
    return 0;  // OpenSSL keeps its reference to the original
}

}  // namespace corvane::link::signaling
