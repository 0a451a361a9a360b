// corvane-signal's command line.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "server/server_options.h"

namespace corvane::server {

struct CommandLine {
    ServerOptions server;
    std::string cert_file;
    std::string key_file;
    std::filesystem::path data_dir;
    std::string redis_url;  // empty: registrations stay in process
    // How long a killed instance's registrations stay in Redis.
    std::chrono::seconds redis_expiry{15};
};

// The parsed command line, or the exit status when parsing ended the program (--help, a
// bad flag, an unreadable ICE configuration).
struct ParsedCommandLine {
    std::optional<CommandLine> command;
    int exit_status = 0;
};

ParsedCommandLine parse_command_line(int argc, char** argv);

}  // namespace corvane::server
