#include "link/signaling/client_tls.h"

namespace corvane::link::signaling {

boost::asio::ssl::context make_client_tls_context(const std::optional<std::string>& extra_ca_file) {
    boost::asio::ssl::context context(boost::asio::ssl::context::tls_client);
    context.set_options(boost::asio::ssl::context::default_workarounds | boost::asio::ssl::context::no_sslv2 |
                        boost::asio::ssl::context::no_sslv3 | boost::asio::ssl::context::no_tlsv1 |
                        boost::asio::ssl::context::no_tlsv1_1);
    context.set_default_verify_paths();
    if (extra_ca_file) context.load_verify_file(*extra_ca_file);
    context.set_verify_mode(boost::asio::ssl::verify_peer);
    return context;
}

}  // namespace corvane::link::signaling
