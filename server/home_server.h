// The signaling server inside another program (the desktop, when no server is configured):
// its own io_context on a thread of its own, registrations kept in process, certificates
// self-made in a data folder and remade for new addresses while it runs.
//
//   HomeServerSettings settings;  // (designated initializers leaving members out warn in GCC 12)
//   settings.data_dir = folder;
//   settings.page = page_assets::assets();
//   HomeServer server(std::move(settings));
//   server.start();
//   ... trust server.ca_file(), share https://ADDRESS:server.port()/ID ...
//   server.stop();
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "assets/asset_table.h"
#include "server/ice_servers.h"

namespace corvane::server {

struct HomeServerSettings {
    // The CA and the server certificate live here (made 0700, keys 0600).
    std::filesystem::path data_dir;
    // 0: any free port.
    unsigned short port = 8443;
    // "::" takes every address, IPv4 too.
    std::string listen_address = "::";
    // More addresses for the certificate beside this computer's own private ones (which
    // are always in it and followed while the server runs).
    std::vector<std::string> addresses;
    // What peers are told to use for ICE; empty: none (a home network needs none).
    IceConfig ice;
    // The phone page (corvane::server::page_assets::assets() of corvane_server_page).
    std::span<const assets::Asset> page;
};

class HomeServer {
public:
    // Makes or loads the certificates, binds and listens. Throws BindError (server.h) when
    // the port cannot be had (`code() == boost::asio::error::address_in_use`: busy), and
    // std::runtime_error when the certificates cannot be made.
    explicit HomeServer(HomeServerSettings settings);
    ~HomeServer();  // stop()
    HomeServer(const HomeServer&) = delete;
    HomeServer& operator=(const HomeServer&) = delete;

    // Serves on a thread of its own.
    void start();
    // Closes every connection (at most 2 s) and joins the thread; idempotent.
    void stop();

    unsigned short port() const;
    // The CA as PEM: what a TLS client on this computer trusts.
    std::filesystem::path ca_file() const;
    // The CA's SHA-256 fingerprint, "AB:CD:...", as the trust page shows it.
    std::string ca_fingerprint() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::server
