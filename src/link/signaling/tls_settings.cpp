/*
 * Builds TLS client contexts that accept TLS 1.2 or newer. The extra CA path is read at each
 * build, so a new path leaves existing contexts unchanged.
 */
#include "link/signaling/tls_settings.h"

#include "runtime/slot.h"

namespace corvane::link::signaling {
namespace {

runtime::Slot<std::optional<std::string>>& EXTRA_CA_FILE() {
    static runtime::Slot<std::optional<std::string>> slot;
    return slot;
}

}  // namespace

void set_extra_ca_file(std::optional<std::string> path) { EXTRA_CA_FILE().set(std::move(path)); }

std::optional<std::string> extra_ca_file() { return EXTRA_CA_FILE().get(); }

boost::asio::ssl::context make_client_tls_context() {
    boost::asio::ssl::context context(boost::asio::ssl::context::tls_client);
    context.set_options(boost::asio::ssl::context::default_workarounds | boost::asio::ssl::context::no_sslv2 |
                        boost::asio::ssl::context::no_sslv3 | boost::asio::ssl::context::no_tlsv1 |
                        boost::asio::ssl::context::no_tlsv1_1);
    context.set_default_verify_paths();
    // Adds to the default paths loaded above and does not replace them.
    if (const auto path = extra_ca_file()) context.load_verify_file(*path);
    // This covers the certificate chain; the host name is checked by the callback each connection
    // installs.
    context.set_verify_mode(boost::asio::ssl::verify_peer);
    return context;
}

}  // namespace corvane::link::signaling
