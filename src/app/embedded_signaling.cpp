#include "app/embedded_signaling.h"

#include <boost/asio/error.hpp>
#include <fmt/format.h>

#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "corvane_server_page.h"
#include "log/log.h"
#include "server/certificates.h"
#include "server/home_server.h"
#include "server/server.h"

namespace corvane::app {

std::filesystem::path embedded_signaling_data_dir() {
    const auto absolute = [](const char* name) -> const char* {
        const char* value = std::getenv(name);
        return value && value[0] == '/' ? value : nullptr;
    };
    if (const char* data = absolute("XDG_DATA_HOME")) return std::filesystem::path(data) / "corvane" / "signaling";
    if (const char* home = absolute("HOME"))
        return std::filesystem::path(home) / ".local" / "share" / "corvane" / "signaling";
    return {};
}

EmbeddedSignaling::EmbeddedSignaling(std::filesystem::path data_dir, unsigned short first_port) {
    if (data_dir.empty()) throw std::runtime_error("no data folder for its certificates: set HOME");
    for (int tried = 0; tried < kEmbeddedPortsTried && !server_; ++tried) {
        const unsigned port = first_port + static_cast<unsigned>(tried);
        if (port > 65535) break;
        try {
            // Set one by one: GCC 12 warns on designated initializers that leave members out.
            server::HomeServerSettings settings;
            settings.data_dir = data_dir;
            settings.port = static_cast<unsigned short>(port);
            settings.page = server::page_assets::assets();
            server_ = std::make_unique<server::HomeServer>(std::move(settings));
        } catch (const server::BindError& error) {
            if (error.code() != boost::asio::error::address_in_use) throw std::runtime_error(error.what());
            log::line("signaling server: port {} is busy, trying {}", port, port + 1);
        }
    }
    if (!server_)
        throw std::runtime_error(fmt::format("ports {} to {} are all busy", first_port,
                                             first_port + kEmbeddedPortsTried - 1));
    const auto addresses = server::private_addresses();
    reachable_ = !addresses.empty();
    address_ = reachable_ ? addresses.front() : "127.0.0.1";
    server_->start();
    log::line("signaling server: serving in corvane on port {}{}", server_->port(),
              first_port == 0 || first_port == server_->port() ? "" : fmt::format(" (port {} was busy)", first_port));
    if (!reachable_)
        log::line("signaling server: this computer has no private network address: only a browser on this "
                  "computer can open the link");
}

EmbeddedSignaling::~EmbeddedSignaling() {
    if (server_) server_->stop();
}

std::string EmbeddedSignaling::url() const { return fmt::format("wss://127.0.0.1:{}/", server_->port()); }

std::string EmbeddedSignaling::site() const {
    if (address_.find(':') != std::string::npos) return fmt::format("[{}]:{}", address_, server_->port());
    return fmt::format("{}:{}", address_, server_->port());
}

std::string EmbeddedSignaling::trust_page() const { return fmt::format("https://{}/", site()); }

std::filesystem::path EmbeddedSignaling::ca_file() const { return server_->ca_file(); }

unsigned short EmbeddedSignaling::port() const { return server_->port(); }

}  // namespace corvane::app
