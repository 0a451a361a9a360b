#include "server/command_line.h"

#include <CLI/CLI.hpp>
#include <boost/asio/ip/address.hpp>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "app/config_file.h"
#include "server/certificates.h"

namespace corvane::server {
namespace {

// Reads the file whole and in binary, so line ends arrive as they are; callers that hold secrets
// trim them.
std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    // An empty file sets failbit on `text`, but str() still gives an empty string; the password
    // and TURN secret callers refuse that themselves.
    text << file.rdbuf();
    return text.str();
}

// "ADDRESS:PORT", "[IPV6]:PORT" or ":PORT".
void parse_listen(const std::string& text, ServerOptions& options) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) throw std::runtime_error("--listen wants ADDRESS:PORT");
    std::string host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const std::string port_text = text.substr(colon + 1);
    int port = -1;
    if (!port_text.empty() && port_text.size() <= 5 && port_text.find_first_not_of("0123456789") == std::string::npos)
        port = std::stoi(port_text);
    if (port < 0 || port > 65535) throw std::runtime_error("--listen: not a port: " + port_text);
    options.listen_address = host.empty() ? "::" : host;
    boost::system::error_code error;
    boost::asio::ip::make_address(options.listen_address, error);
    if (error) throw std::runtime_error("--listen: not an IP address: " + options.listen_address);
    options.port = static_cast<unsigned short>(port);
}

// Takes numeric addresses only: a name such as "localhost" does not parse and so counts as not
// loopback.
bool net_is_loopback(const std::string& address) {
    boost::system::error_code error;
    const auto parsed = boost::asio::ip::make_address(address, error);
    return !error && parsed.is_loopback();
}

// Strips line ends only. Spaces may belong to a secret, so "abc \r\n" becomes "abc " with its
// space.
std::string trim_line_end(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

}  // namespace

std::optional<RedisEndpoint> redis_endpoint(const std::string& url_argument, const std::string& password_file) {
    std::string url = url_argument;
    // Remembered before the environment can fill `url`, because only a URL from the arguments is
    // refused for holding a password.
    const bool from_arguments = !url.empty();
    if (url.empty())
        if (const char* from_environment = std::getenv("CORVANE_REDIS_URL")) url = from_environment;
    if (url.empty()) return std::nullopt;
    RedisEndpoint endpoint = parse_redis_url(url);
    if (from_arguments && !endpoint.password.empty())
        throw std::runtime_error("--redis: no password on the command line; use --redis-password-file, "
                                 "CORVANE_REDIS_PASSWORD or CORVANE_REDIS_URL");
    // The file replaces a password from the URL, and so does the variable when there is no file. A
    // variable that is set but empty is passed over, leaving the URL's password in place.
    if (!password_file.empty()) {
        endpoint.password = trim_line_end(read_file(password_file));
        if (endpoint.password.empty()) throw std::runtime_error("the Redis password file is empty");
    } else if (const char* password = std::getenv("CORVANE_REDIS_PASSWORD"); password && *password) {
        endpoint.password = password;
    }
    return endpoint;
}

ParsedCommandLine parse_command_line(int argc, char** argv) {
    CLI::App app{"corvane-signal: the signaling server that pairs a phone's browser with a corvane desktop, "
                 "and serves the phone's page (HTTPS and WebSocket on one TLS port)"};
    CommandLine command;
    Limits& limits = command.server.limits;
    std::string listen = ":8443";
    std::string ice_config;
    std::vector<std::string> ice_urls;
    std::vector<std::string> turn_urls;
    std::string turn_secret_file;
    std::string turn_user = "corvane";
    long turn_ttl = 12 * 3600;
    long registration_timeout = limits.registration_timeout.count();
    long idle_timeout = limits.idle_timeout.count();
    std::string data_dir = default_data_dir().string();

    app.add_option("--listen", listen,
                   "Address and port to serve on (HTTPS and WebSocket); no address: IPv6 and IPv4 alike")
        ->capture_default_str();
    auto* plain = app.add_flag("--plain", command.plain,
                               "No TLS: serve plain HTTP and WebSocket on a loopback address (default "
                               "127.0.0.1:8080) to a reverse proxy that terminates TLS");
    app.add_option("--trusted-proxy", command.server.trusted_proxies,
                   "With --plain: an address whose X-Forwarded-For names the client (repeatable; "
                   "default 127.0.0.1 and ::1)")
        ->needs(plain);
    app.add_option("--name", command.names,
                   "A localhost or .local name this server is reached by, for the self-made certificate (repeatable)");
    app.add_option("--cert", command.cert_file, "Server certificate chain (PEM); with --key")->check(CLI::ExistingFile);
    app.add_option("--key", command.key_file, "The certificate's private key (PEM)")->check(CLI::ExistingFile);
    app.add_option("--data-dir", data_dir,
                   "Where the self-made local CA and server certificate are kept when --cert/--key are not given")
        // The rule, not the folder of whoever ran --help (the man page is made from it).
        ->option_text("DIR (default: $STATE_DIRECTORY under systemd, else $XDG_DATA_HOME/corvane-signal, "
                      "or ~/.local/share/corvane-signal)");
    std::string redis_url;
    std::string redis_password_file;
    app.add_option("--redis", redis_url,
                   "redis://[USER@]HOST[:PORT][/DB]: share registrations with other instances through Redis "
                   "(default: $CORVANE_REDIS_URL, which may hold USER:PASSWORD@)");
    app.add_option("--redis-password-file", redis_password_file,
                   "File holding the Redis password (default: $CORVANE_REDIS_PASSWORD)")
        ->check(CLI::ExistingFile);
    app.add_option("--redis-key-file", command.redis_key_file,
                   "File holding the key that hides pairing ids in Redis, the same for every instance "
                   "(default: redis.key in the data folder, made when missing)");
    long redis_expiry = command.redis_expiry.count();
    app.add_option("--redis-expiry", redis_expiry,
                   "Seconds a registration outlives an instance that stopped renewing it (killed)")
        ->capture_default_str();
    app.add_option("--ice-config", ice_config,
                   "JSON file: a list of {\"urls\", \"username\", \"credential\"} sent to every peer")
        ->check(CLI::ExistingFile);
    app.add_option("--ice-server", ice_urls, "A STUN or TURN URL without credentials (repeatable)");
    app.add_option("--turn-url", turn_urls, "A TURN URL whose credentials are made from --turn-secret-file (repeatable)");
    app.add_option("--turn-secret-file", turn_secret_file,
                   "File holding the secret shared with the TURN server (its static-auth-secret)")
        ->check(CLI::ExistingFile);
    app.add_option("--turn-user", turn_user, "User part of the made TURN user names")->capture_default_str();
    app.add_option("--turn-ttl", turn_ttl, "Seconds a made TURN credential stays valid")->capture_default_str();
    app.add_option("--max-connections", limits.max_connections, "Connections in all")->capture_default_str();
    app.add_option("--max-connections-per-client", limits.max_connections_per_client,
                   "Registered connections from one client address (beyond it, that address's quiet "
                   "unregistered connections are the first to go)")
        ->capture_default_str();
    app.add_option("--max-messages-per-second", limits.messages_per_second,
                   "Messages per second from one connection (bursts of twice this pass)")
        ->capture_default_str();
    app.add_option("--registration-timeout", registration_timeout,
                   "Seconds a connection may take to register (TLS and upgrade included)")
        ->capture_default_str();
    app.add_option("--idle-timeout", idle_timeout,
                   "Seconds of silence before a registered connection is pinged and, unanswered, closed")
        ->capture_default_str();
    app.add_option("--threads", command.server.threads, "Worker threads, each running its share of the connections (0: one per core)")->capture_default_str();

    corvane::app::add_config_file_option(app, "--config", "/etc/corvane-signal/corvane-signal.conf",
                                         "Read settings from FILE: \"key = value\" lines, the keys being these "
                                         "options' long names; options given here win");

    try {
        corvane::app::parse_with_config_file(app, argc, argv);
        if (command.cert_file.empty() != command.key_file.empty())
            throw CLI::ValidationError("--cert and --key", "give both or neither");
        if (turn_urls.empty() != turn_secret_file.empty())
            throw CLI::ValidationError("--turn-url and --turn-secret-file", "give both or neither");
        if (limits.messages_per_second <= 0) throw CLI::ValidationError("--max-messages-per-second", "must be > 0");
    } catch (const CLI::ParseError& error) {
        return {std::nullopt, app.exit(error)};
    }
    try {
        if (command.plain && app.count("--listen") == 0) listen = "127.0.0.1:8080";
        parse_listen(listen, command.server);
        if (command.plain && !net_is_loopback(command.server.listen_address))
            throw std::runtime_error("--plain serves on a loopback address only (the proxy's side of this host)");
        if (command.plain && !command.cert_file.empty()) throw std::runtime_error("--plain takes no --cert or --key");
        if (command.cert_file.empty() && !command.plain)
            for (const auto& name : command.names)
                if (!is_private_name(name))
                    throw std::runtime_error("--name " + name + ": the self-made CA vouches for localhost and .local "
                                             "names only, never a public one; give --cert and --key for that name");
        command.redis = redis_endpoint(redis_url, redis_password_file);
        const bool needs_data = (command.cert_file.empty() && !command.plain) ||
                                (command.redis && command.redis_key_file.empty());
        if (data_dir.empty() && needs_data)
            throw std::runtime_error("no data folder: set HOME or give --data-dir");
        if (!ice_config.empty()) command.server.ice.fixed = read_ice_config(read_file(ice_config));
        for (const auto& url : ice_urls) command.server.ice.fixed.push_back({url, "", ""});
        if (!turn_urls.empty()) {
            TurnSecret turn{turn_urls, trim_line_end(read_file(turn_secret_file)), turn_user,
                            std::chrono::seconds(turn_ttl)};
            if (turn.secret.empty()) throw std::runtime_error("the TURN secret file is empty");
            command.server.ice.turn.push_back(std::move(turn));
        }
    } catch (const std::exception& error) {
        std::cerr << "corvane-signal: " << error.what() << "\n";
        return {std::nullopt, 2};
    }
    limits.registration_timeout = std::chrono::seconds(registration_timeout);
    limits.idle_timeout = std::chrono::seconds(idle_timeout);
    command.data_dir = data_dir;
    command.redis_expiry = std::chrono::seconds(std::max(1L, redis_expiry));
    return {std::move(command), 0};
}

}  // namespace corvane::server
