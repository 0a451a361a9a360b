// Which certificate authorities the signaling connection trusts: the system store (OpenSSL's
// default paths, so SSL_CERT_FILE and SSL_CERT_DIR are honoured) plus one optional extra CA
// file given with --ca-file.
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <optional>
#include <string>

namespace corvane::link::signaling {

// Set once at start-up (and by tests); later connections use the new value.
void set_extra_ca_file(std::optional<std::string> path);
std::optional<std::string> extra_ca_file();

// A TLS client context that verifies the peer against the trusted authorities. Throws
// boost::system::system_error when the extra CA file cannot be loaded.
boost::asio::ssl::context make_client_tls_context();

}  // namespace corvane::link::signaling
