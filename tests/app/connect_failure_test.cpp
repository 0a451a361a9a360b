// `corvane --headless` tells why the signaling server cannot be reached: each failure made
// for real on loopback (nothing listening, a name that does not resolve, a certificate from
// a CA nobody trusts, nginx declining the upgrade) against the lines the program prints.
// Runs in a loopback-only network namespace.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "desktop_process.h"
#include "eventually.h"
#include "test_signaling_server.h"
#include "free_port.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;

// Tries one TCP connection to loopback and closes it again; DecliningNginx polls this to learn
// when its server is up.
bool accepts(unsigned short port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// Debian's nginx over TLS with the test server's trusted certificate, declining every
// WebSocket upgrade: 403 under /forbidden, 404 anywhere else.
class DecliningNginx {
public:
    // Writes the configuration, starts nginx as a child and returns once the port accepts
    // connections or 10 seconds have passed.
    DecliningNginx() : port_(free_port()) {
        char pattern[] = "/tmp/corvane-nginx-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        const std::string d = dir_.string();
        // Without daemon and master process, nginx stays the one process that fork created, so
        // killing pid_ stops all of it. The pid file, error log and temporary paths lie in dir_,
        // so removing that directory clears them.
        std::ofstream(dir_ / "nginx.conf") << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
            << "pid " << d << "/nginx.pid;\nerror_log " << d << "/error.log;\n"
            << "events { worker_connections 64; }\nhttp {\n  access_log off;\n"
            << "  client_body_temp_path " << d << "/body;\n  proxy_temp_path " << d << "/proxy;\n"
            << "  fastcgi_temp_path " << d << "/fastcgi;\n  uwsgi_temp_path " << d << "/uwsgi;\n"
            << "  scgi_temp_path " << d << "/scgi;\n"
            << "  server {\n    listen 127.0.0.1:" << port_ << " ssl;\n"
            << "    ssl_certificate " << TestSignalingServer::certificate_file() << ";\n"
            << "    ssl_certificate_key " << TestSignalingServer::key_file() << ";\n"
            << "    location /forbidden { return 403; }\n    location / { return 404; }\n  }\n}\n";
        // The child becomes nginx. It gets to _exit only if execl fails, and _exit ends it without
        // running the exit handlers and static destructors copied from the test process.
        pid_ = ::fork();
        if (pid_ == 0) {
            const std::string config = (dir_ / "nginx.conf").string();
            ::execl("/usr/sbin/nginx", "nginx", "-p", d.c_str(), "-c", config.c_str(), nullptr);
            ::_exit(127);
        }
        // A constructor cannot use the ASSERT macros, which return from the function, so the
        // failure is recorded and the test runs on.
        if (!eventually([&] { return accepts(port_); }, 10s)) ADD_FAILURE() << "nginx did not start";
    }
    // Waiting after the kill reaps the child and makes sure that nginx no longer writes into the
    // directory when it is removed.
    ~DecliningNginx() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        std::filesystem::remove_all(dir_);
    }
    unsigned short port() const { return port_; }

private:
    unsigned short port_;
    std::filesystem::path dir_;
    pid_t pid_ = -1;
};

struct Case {
    std::string name;
    // The signaling URL; the server it needs lives as long as the returned holder.
    std::function<std::string(std::shared_ptr<void>& keep)> url;
    std::string failure;  // the failing step and reason, a regular expression
    std::string what_to_do;
};

const std::string kCheckUrl = "Check the server's URL \\(--signaling-url\\)";
const std::string kNotOurServer = kCheckUrl + ": is corvane-signal serving there\\?";

// GoogleTest prints parameters through this operator, so reports show the case's name.
std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

class ConnectFailureTest : public ::testing::TestWithParam<Case> {};

TEST_P(ConnectFailureTest, NamesTheStepAndReasonWithTheNextRetrysDelay) {
    std::shared_ptr<void> server;
    const std::string url = GetParam().url(server);
    DesktopProcess desktop(CORVANE_BINARY, {"--headless", "--signaling-url", url, "--ca-file",
                                            TestSignalingServer::ca_file(), "--share-site", "share.example"});
    const std::string prefix = "Cannot reach the signaling server: " + GetParam().failure + "; next try in ";
    const std::string then = " s\\. " + GetParam().what_to_do;
    const std::regex first(prefix + "0\\.5" + then), second(prefix + "0\\.9" + then);
    EXPECT_TRUE(eventually([&] { return desktop.find(second).has_value(); }, 15s));
    EXPECT_TRUE(desktop.find(first).has_value());

    // The state stays put while it retries: told once, never repeated.
    std::vector<std::string> states;
    for (const auto& line : desktop.lines())
        if (line.starts_with("state: ")) states.push_back(line);
    EXPECT_EQ(states, std::vector<std::string>{"state: CONNECTING_SERVER"});
    // No link is offered that cannot work yet: it comes once the server has registered us.
    EXPECT_FALSE(desktop.find(std::regex("share link: .*")).has_value());
    EXPECT_EQ(desktop.signal_and_wait(SIGTERM, 5s), 0);
    if (::testing::Test::HasFailure())
        for (const auto& line : desktop.lines()) std::cerr << "  corvane: " << line << "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ConnectFailureTest,
    ::testing::Values(
        Case{"NothingListening",
             [](std::shared_ptr<void>&) { return "wss://127.0.0.1:" + std::to_string(free_port()) + "/"; },
             "connecting to 127\\.0\\.0\\.1:[0-9]+ failed \\(connection refused\\)",
             "Start the signaling server \\(corvane-signal\\), or check its URL \\(--signaling-url\\)"},
        Case{"NameNotResolved", [](std::shared_ptr<void>&) { return std::string("wss://nowhere.invalid/"); },
             "resolving nowhere\\.invalid failed \\(name not resolved: .+\\)", kCheckUrl},
        Case{"CertificateFromAnUnknownCa",
             [](std::shared_ptr<void>& keep) {
                 auto server = std::make_shared<TestSignalingServer>(SignalingServerOptions{.trusted_certificate = false});
                 keep = server;
                 return server->url();
             },
             "the TLS handshake with localhost failed \\(certificate not trusted, issued by "
             "\"CN=corvane-test-other_ca\": unable to get local issuer certificate\\)",
             "If this is your server, trust its CA with --ca-file FILE \\(its ca\\.pem\\)"},
        Case{"UpgradeForbidden",
             [](std::shared_ptr<void>& keep) {
                 auto nginx = std::make_shared<DecliningNginx>();
                 keep = nginx;
                 return "wss://localhost:" + std::to_string(nginx->port()) + "/forbidden";
             },
             "the WebSocket upgrade at /forbidden failed \\(HTTP 403 Forbidden\\)", kNotOurServer},
        Case{"UpgradeNotFound",
             [](std::shared_ptr<void>& keep) {
                 auto nginx = std::make_shared<DecliningNginx>();
                 keep = nginx;
                 return "wss://localhost:" + std::to_string(nginx->port()) + "/elsewhere";
             },
             "the WebSocket upgrade at /elsewhere failed \\(HTTP 404 Not Found\\)", kNotOurServer}),
    [](const auto& info) { return info.param.name; });

// A URL that can never work is refused at start with the reason, from the command line or
// the settings file alike, instead of retried for ever.
TEST(MalformedSignalingUrlTest, IsRefusedAtStartWithTheReason) {
    const struct {
        std::string url;
        std::string reason;
    } cases[] = {
        {"ws://signal.example:8443", "it does not start with wss://"},
        {"wss://signal.example:84430", "its port is not a number from 1 to 65535"},
        {"signal.example", "it does not start with wss://"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        DesktopProcess desktop(CORVANE_BINARY, {"--headless", "--signaling-url", c.url});
        const auto status = desktop.signal_and_wait(0, 5s);  // signal 0: just wait
        ASSERT_TRUE(status);
        EXPECT_NE(*status, 0);
        // The exit can be reaped before the last of its output has been read.
        const std::regex refusal(".*--signaling-url: \"" + std::regex_replace(c.url, std::regex("[.]"), "\\.") +
                                 "\" cannot be used: " + c.reason + ".*");
        EXPECT_TRUE(eventually([&] { return desktop.find(refusal).has_value(); }, 5s)) << "no reason given";
        EXPECT_FALSE(desktop.find(std::regex("websocket: connecting.*"))) << "it was tried";
    }
}

}  // namespace
}  // namespace corvane::test
