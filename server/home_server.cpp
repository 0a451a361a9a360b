#include "server/home_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_future.hpp>
#include <thread>

#include "server/address_watch.h"
#include "server/local_certificates.h"
#include "server/local_registry.h"
#include "server/server.h"
#include "server/server_identity.h"
#include "server/server_log.h"
#include "server/tunables.h"

namespace corvane::server {

namespace net = boost::asio;

struct HomeServer::Impl {
    explicit Impl(HomeServerSettings settings)
        : certificates(settings.data_dir, {}, settings.addresses),
          identity(certificates.files()),
          tls(make_tls_context(certificates.files().cert_file.string(), certificates.files().key_file.string())) {
        identity.serve_through(tls->native_handle());
        ServerOptions options;
        options.listen_address = settings.listen_address;
        options.port = settings.port;
        options.ice = std::move(settings.ice);
        options.threads = 1;
        server = std::make_unique<Server>(io, std::move(options), registry, tls.get(), settings.page, &identity);
        port = server->local_endpoint().port();
        ca_file = certificates.files().ca_file;
    }

    LocalCertificates certificates;
    ServerIdentity identity;
    std::unique_ptr<net::ssl::context> tls;
    LocalRegistry registry;
    net::io_context io{1};
    std::unique_ptr<Server> server;
    std::unique_ptr<AddressWatch> watch;
    std::thread thread;
    bool stopped = false;
    unsigned short port = 0;
    std::filesystem::path ca_file;  // the same file whatever the refreshes make
};

HomeServer::HomeServer(HomeServerSettings settings) : impl_(std::make_unique<Impl>(std::move(settings))) {}

HomeServer::~HomeServer() { stop(); }

void HomeServer::start() {
    Impl& impl = *impl_;
    if (impl.thread.joinable() || impl.stopped) return;
    try {
        impl.watch = std::make_unique<AddressWatch>(impl.io.get_executor(), [&impl] {
            if (impl.certificates.refresh() && !impl.identity.reload(impl.certificates.files()))
                log_line("could not load the new server certificate; the old one stays");
        });
    } catch (const std::exception& error) {
        log_line("{}: a new address needs a restart for its certificate", error.what());
    }
    impl.server->start();
    impl.thread = std::thread([&impl] { impl.io.run(); });
}

void HomeServer::stop() {
    Impl& impl = *impl_;
    if (impl.stopped) return;
    impl.stopped = true;
    if (impl.thread.joinable()) {
        auto drained = net::co_spawn(
            impl.io,
            [&impl]() -> net::awaitable<void> {
                if (impl.watch) impl.watch->stop();
                co_await impl.server->drain(kEmbeddedDrainLimit);
            },
            net::use_future);
        drained.wait_for(kEmbeddedStopLimit);
        impl.io.stop();
        impl.thread.join();
    }
    impl.watch.reset();
}

unsigned short HomeServer::port() const { return impl_->port; }

std::filesystem::path HomeServer::ca_file() const { return impl_->ca_file; }

std::string HomeServer::ca_fingerprint() const {
    const auto ca = impl_->identity.ca();
    return ca ? ca->fingerprint : std::string();
}

}  // namespace corvane::server
