// corvane-signal: see --help.
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <csignal>
#include <functional>
#include <iostream>
#include <thread>

#include "corvane_server_page.h"
#include "server/address_watch.h"
#include "server/certificates.h"
#include "server/local_certificates.h"
#include "server/server_identity.h"
#include "server/command_line.h"
#include "server/local_registry.h"
#include "server/redis_registry.h"
#include "server/server.h"
#include "server/server_log.h"
#include "server/shared_key.h"
#include "server/tunables.h"
#include "server/worker_pool.h"

namespace {

namespace net = boost::asio;
using namespace corvane::server;

// Every connection is a descriptor: allow as many as the hard limit does.
void raise_descriptor_limit() {
    // Lifts only the soft limit, which needs no privileges; if the limits cannot be read they stay
    // as they are.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

bool has_turn_server(const IceConfig& ice) {
    for (const auto& server : ice.fixed)
        if (server.urls.starts_with("turn:") || server.urls.starts_with("turns:")) return true;
    return false;
}

int run(const CommandLine& command) {
    // Self-made certificates follow the addresses; a given one stays as it is.
    std::unique_ptr<LocalCertificates> local;
    std::unique_ptr<ServerIdentity> identity;
    std::unique_ptr<net::ssl::context> tls;
    if (!command.plain) {
        CertificateFiles files;
        if (command.cert_file.empty()) {
            local = std::make_unique<LocalCertificates>(command.data_dir, command.names);
            files = local->files();
        } else {
            files.cert_file = command.cert_file;
            files.key_file = command.key_file;
        }
        identity = std::make_unique<ServerIdentity>(files);
        tls = make_tls_context(files.cert_file.string(), files.key_file.string());
        identity->serve_through(tls->native_handle());
        // A given certificate is renewed in place (an ACME client): new connections get the
        // renewed one, open ones keep theirs.
        if (!local) {
            identity->follow(files, kCertificateFileLook);
            log_line("serving the certificate from {} ({})", files.cert_file.string(), identity->describe());
        }
    }
    if (command.server.ice.turn.empty() && !has_turn_server(command.server.ice))
        log_line("warning: no TURN server configured; most phones on mobile data cannot pair without one "
                 "(--turn-url with --turn-secret-file, or a turn: entry in --ice-config)");

    std::unique_ptr<Registry> registry;
    if (!command.redis) {
        registry = std::make_unique<LocalRegistry>();
    } else {
        const bool own_key = command.redis_key_file.empty();
        const std::filesystem::path key_file =
            own_key ? command.data_dir / "redis.key" : std::filesystem::path(command.redis_key_file);
        registry = std::make_unique<RedisRegistry>(*command.redis, read_shared_key(key_file, own_key),
                                                   command.redis_expiry);
        log_line("sharing registrations through Redis");
    }

    const unsigned threads =
        command.server.threads ? command.server.threads : std::max(1u, std::thread::hardware_concurrency());
    ServerOptions options = command.server;
    options.threads = threads;
    WorkerPool workers(threads);
    net::io_context& io = workers.first();
    Server server(io, std::move(options), *registry, tls.get(), corvane::server::page_assets::assets(), identity.get(),
                  &workers);
    std::unique_ptr<AddressWatch> watch;
    if (local) {
        try {
            watch = std::make_unique<AddressWatch>(io.get_executor(), [&] {
                if (local->refresh() && !identity->reload(local->files()))
                    log_line("could not load the new server certificate; the old one stays");
            });
        } catch (const std::exception& error) {
            log_line("{}: a new address needs a restart for its certificate", error.what());
        }
    }
    server.start();
    const auto endpoint = server.local_endpoint();
    log_line("listening on {}:{}{} ({} page files)", endpoint.address().to_string(), endpoint.port(),
             command.plain ? " without TLS, for a reverse proxy" : "", corvane::server::page_assets::assets().size());

    // SIGHUP (systemctl reload, a renewal's hook) loads a given certificate again at once; a
    // self-made one follows the addresses by itself, and the service's reload must not end
    // it. Without TLS it keeps its usual meaning.
    net::signal_set hangups(io);
    std::function<void()> await_hangup = [&] {
        hangups.async_wait([&](const boost::system::error_code& error, int) {
            if (error) return;
            if (local)
                log_line("SIGHUP: the self-made certificate follows the addresses by itself ({})", identity->describe());
            else
                identity->reload_followed();
            await_hangup();
        });
    };
    if (identity) {
        hangups.add(SIGHUP);
        await_hangup();
    }

    net::signal_set signals(io, SIGTERM, SIGINT);
    signals.async_wait([&](const boost::system::error_code& error, int number) {
        if (error) return;
        log_line("{}: stopping", number == SIGTERM ? "SIGTERM" : "SIGINT");
        hangups.cancel();
        net::co_spawn(
            io, [&]() -> net::awaitable<void> { co_await server.drain(corvane::server::kStopDrainLimit); }, 
            [&](std::exception_ptr) { workers.stop(); });
    });

    workers.run();
    if (watch) watch->stop();
    registry->shutdown();
    log_line("stopped");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    auto parsed = parse_command_line(argc, argv);
    if (!parsed.command) return parsed.exit_status;
    raise_descriptor_limit();
    try {
        return run(*parsed.command);
    } catch (const BindError& error) {
        std::cerr << "corvane-signal: " << error.what();
        if (error.code() == boost::asio::error::address_in_use)
            std::cerr << " (another program, perhaps another corvane-signal, serves on that port; "
                         "stop it or give --listen another port)";
        else if (error.code() == boost::asio::error::access_denied)
            std::cerr << " (ports below 1024 need privileges; give --listen a higher port)";
        else if (error.code() == boost::system::errc::address_not_available)
            std::cerr << " (no interface of this computer has that address)";
        std::cerr << "\n";
        return 1;
    } catch (const std::exception& error) {
        std::cerr << "corvane-signal: " << error.what() << "\n";
        return 1;
    }
}
