// corvane-signal's settings file: the flags' long names as keys, flags win, errors say where.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "server/command_line.h"

namespace {

namespace fs = std::filesystem;

struct Result {
    corvane::server::ParsedCommandLine parsed;
    std::string errors;  // what the parse wrote to standard error
};

// Runs the parser as if from a shell, with the program name put in front as argv[0]. The pointers
// in argv refer to the strings in args, so args must not change once they are collected.
Result parse(std::vector<std::string> args) {
    args.insert(args.begin(), "corvane-signal");
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    std::ostringstream errors;
    // Redirects std::cerr into a local buffer. The old one has to be put back before the function
    // returns, or std::cerr would keep pointing at a destroyed stream.
    auto* saved = std::cerr.rdbuf(errors.rdbuf());
    Result result{corvane::server::parse_command_line(static_cast<int>(argv.size()), argv.data()), {}};
    std::cerr.rdbuf(saved);
    result.errors = errors.str();
    return result;
}

// Writes text to a new temporary file, which the caller removes.
fs::path write_config(const std::string& text) {
    std::string pattern = (fs::temp_directory_path() / "corvane-signal-XXXXXX.conf").string();
    // mkstemps replaces the X characters to get a unique name; 5 is the length of the ".conf"
    // suffix that it must leave alone.
    const int fd = mkstemps(pattern.data(), 5);
    if (fd < 0) throw std::runtime_error("mkstemps");
    close(fd);
    // The unnamed stream closes at the end of this statement, so the text is on file before the
    // path is returned.
    std::ofstream(pattern) << text;
    return pattern;
}

TEST(ServerConfigFileTest, KeysAreTheFlagsAndTheCommandLineWins) {
    const auto config = write_config("listen = \"127.0.0.1:9443\"\nmax-connections = 7\n");
    const auto from_file = parse({"--config", config.string()});
    ASSERT_TRUE(from_file.parsed.command) << from_file.errors;
    EXPECT_EQ(from_file.parsed.command->server.listen_address, "127.0.0.1");
    EXPECT_EQ(from_file.parsed.command->server.port, 9443);
    EXPECT_EQ(from_file.parsed.command->server.limits.max_connections, 7u);

    // Only the listen address is given again, so the limit of 7 must still come from the file:
    // flags win key by key, not as a whole.
    const auto overridden = parse({"--config", config.string(), "--listen", "127.0.0.2:10443"});
    ASSERT_TRUE(overridden.parsed.command) << overridden.errors;
    EXPECT_EQ(overridden.parsed.command->server.listen_address, "127.0.0.2");
    EXPECT_EQ(overridden.parsed.command->server.limits.max_connections, 7u);
    fs::remove(config);
}

TEST(ServerConfigFileTest, ErrorsNameTheFileAndLineAndStopTheServer) {
    const struct {
        const char* text;
        const char* expected;  // after the file's name
    } cases[] = {
        {"listen = \"127.0.0.1:9443\"\nmax-conections = 7\n", ":2: unknown key \"max-conections\""},
        {"# limits\nmax-connections = many\n", ":2: "},
        {"cert = \"/nonexistent/cert.pem\"\n", ":1: "},
    };
    for (const auto& c : cases) {
        const auto config = write_config(c.text);
        const auto result = parse({"--config", config.string()});
        EXPECT_FALSE(result.parsed.command) << c.text;
        EXPECT_NE(result.parsed.exit_status, 0);
        EXPECT_NE(result.errors.find(config.string() + c.expected), std::string::npos)
            << "config:\n" << c.text << "errors: " << result.errors;
        fs::remove(config);
    }
    // A settings file that cannot be found stops the parse as well; it does not fall back to
    // defaults.
    const auto missing = parse({"--config", "/nonexistent/corvane-signal.conf"});
    EXPECT_FALSE(missing.parsed.command);
    EXPECT_NE(missing.errors.find("/nonexistent/corvane-signal.conf"), std::string::npos) << missing.errors;
}

// Words that say what to change, never a library's internals.
TEST(ServerCommandLineTest, ABadListenAddressOrAPublicNameIsRefusedWithTheReason) {
    const struct {
        std::vector<std::string> args;
        const char* expected;
    } cases[] = {
        {{"--listen", "localhost:8443"}, "corvane-signal: --listen: not an IP address: localhost\n"},
        {{"--listen", "127.0.0.1:http"}, "corvane-signal: --listen: not a port: http\n"},
        {{"--listen", "127.0.0.1:70000"}, "corvane-signal: --listen: not a port: 70000\n"},
        {{"--name", "signal.example.org", "--data-dir", "/tmp"},
         "corvane-signal: --name signal.example.org: the self-made CA vouches for localhost and .local names only, "
         "never a public one; give --cert and --key for that name\n"},
    };
    for (const auto& c : cases) {
        const auto result = parse(c.args);
        EXPECT_FALSE(result.parsed.command) << c.args[1];
        EXPECT_EQ(result.parsed.exit_status, 2);
        EXPECT_EQ(result.errors, c.expected);
    }
    const auto local = parse({"--name", "mybox.local", "--data-dir", "/tmp"});
    EXPECT_TRUE(local.parsed.command) << local.errors;
}

}  // namespace
