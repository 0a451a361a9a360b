// The signaling client's TLS side, made once for a worker and kept across its reconnections:
// the trusted authorities (loaded once), the key exchange groups, and the last session the
// server gave, so that a reconnection resumes it instead of doing the full handshake.
//
// Trust: the system's authorities are looked up in OpenSSL's hashed certificate folder
// (SSL_CERT_DIR, else the default one), one file per issuer asked for, instead of parsing the
// whole bundle (about 35 ms) at every start; SSL_CERT_FILE, when set, is read only once an
// issuer is found nowhere else.
// The --ca-file authorities come on top, never instead: a desktop told to trust its own CA may
// still be pointed at a server with a public certificate (behind a reverse proxy, say).
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

typedef struct ssl_st SSL;
typedef struct ssl_session_st SSL_SESSION;

namespace corvane::link::signaling {

// A TLS client context that verifies the peer against the trusted authorities (and those
// of `extra_ca_file`), with X25519 first among the key exchange groups. Throws
// boost::system::system_error when that file cannot be loaded.
boost::asio::ssl::context make_client_tls_context(const std::optional<std::string>& extra_ca_file);

class ClientTls : public std::enable_shared_from_this<ClientTls> {
public:
    explicit ClientTls(std::optional<std::string> extra_ca_file);
    ~ClientTls();
    ClientTls(const ClientTls&) = delete;
    ClientTls& operator=(const ClientTls&) = delete;

    // The context, made on first use (then kept); throws as make_client_tls_context does, and
    // tries again at the next call.
    boost::asio::ssl::context& context();

    // Before the handshake: offers the session kept from the last connection, if any.
    void offer_kept_session(SSL* ssl);

private:
    static int keep_new_session(SSL* ssl, SSL_SESSION* session);

    const std::optional<std::string> extra_ca_file_;
    std::mutex lock_;
    std::optional<boost::asio::ssl::context> context_;
    SSL_SESSION* kept_ = nullptr;
};

}  // namespace corvane::link::signaling
