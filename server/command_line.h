// corvane-signal's command line.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "server/redis_link.h"
#include "server/server_options.h"

namespace corvane::server {

struct CommandLine {
    ServerOptions server;
    std::string cert_file;
    std::string key_file;
    std::vector<std::string> names;  // more DNS names for the self-made certificate
    // Plain HTTP and WebSocket on a loopback address, for a reverse proxy that terminates TLS.
    bool plain = false;
    std::filesystem::path data_dir;
    // None: registrations stay in process.
    std::optional<RedisEndpoint> redis;
    // The digests' key, shared by the instances; empty: redis.key in the data folder.
    std::string redis_key_file;
    // How long a killed instance's registrations stay in Redis.
    std::chrono::seconds redis_expiry{15};
};

// Where Redis is: the URL from --redis, else from $CORVANE_REDIS_URL; the password from
// `password_file`, else $CORVANE_REDIS_PASSWORD, else the URL. A password in a URL given on
// the command line is refused (every local user can read a process's arguments). Nothing
// when no URL is given. Throws std::runtime_error.
std::optional<RedisEndpoint> redis_endpoint(const std::string& url_argument, const std::string& password_file);

// The parsed command line, or the exit status when parsing ended the program (--help, a
// bad flag, an unreadable ICE configuration).
struct ParsedCommandLine {
    std::optional<CommandLine> command;
    int exit_status = 0;
};

ParsedCommandLine parse_command_line(int argc, char** argv);

}  // namespace corvane::server
