// Which certificate authorities the signaling connection trusts: the system store (OpenSSL's
// default paths, so SSL_CERT_FILE and SSL_CERT_DIR are honoured) plus one optional extra CA
// file given with --ca-file.
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <optional>
#include <string>

namespace corvane::link::signaling {

// A TLS client context that verifies the peer against the trusted authorities (and those
// of `extra_ca_file`). Throws boost::system::system_error when that file cannot be loaded.
boost::asio::ssl::context make_client_tls_context(const std::optional<std::string>& extra_ca_file);

}  // namespace corvane::link::signaling
