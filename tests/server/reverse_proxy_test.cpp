// corvane-signal behind Debian's nginx on loopback, configured as docs/self-hosting.md
// shows: nginx terminates TLS and proxies the page and the WebSocket to the plain
// listener, which takes the client from X-Forwarded-For for its per-client limit.
// Run in a loopback-only network namespace of its own.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <optional>
#include <thread>

#include "wire/signaling_records.h"
#include "wire/relay_envelope.h"
#include "raw_tls_client.h"
#include "server_under_test.h"
#include "signal_client.h"
#include "free_port.h"

namespace corvane::test {
namespace {

namespace wire = corvane::wire;
namespace sig = corvane::server;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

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

// nginx in the foreground with a configuration of the test's own, everything it writes
// in a temporary folder.
class Nginx {
public:
    Nginx(unsigned short backend_port) : port_(free_port()) {
        char pattern[] = "/tmp/corvane-nginx-XXXXXX";
        dir_ = mkdtemp(pattern);
        const std::string d = dir_.string();
        std::ofstream(dir_ / "nginx.conf") << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
            << "pid " << d << "/nginx.pid;\nerror_log " << d << "/error.log;\n"
            << "events { worker_connections 256; }\nhttp {\n  access_log off;\n"
            << "  client_body_temp_path " << d << "/body;\n  proxy_temp_path " << d << "/proxy;\n"
            << "  fastcgi_temp_path " << d << "/fastcgi;\n  uwsgi_temp_path " << d << "/uwsgi;\n"
            << "  scgi_temp_path " << d << "/scgi;\n"
            // As in docs/self-hosting.md:
            << "  map $http_upgrade $connection_upgrade { default upgrade; '' close; }\n"
            << "  server {\n    listen 127.0.0.1:" << port_ << " ssl;\n"
            << "    ssl_certificate " << test_certificates().cert_file << ";\n"
            << "    ssl_certificate_key " << test_certificates().key_file << ";\n"
            << "    location / {\n      proxy_pass http://127.0.0.1:" << backend_port << ";\n"
            << "      proxy_http_version 1.1;\n"
            << "      proxy_set_header Upgrade $http_upgrade;\n"
            << "      proxy_set_header Connection $connection_upgrade;\n"
            << "      proxy_set_header Host $host;\n"
            << "      proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;\n"
            << "      proxy_read_timeout 1h;\n    }\n  }\n}\n";
        pid_ = ::fork();
        if (pid_ == 0) {
            const std::string config = (dir_ / "nginx.conf").string();
            ::execl("/usr/sbin/nginx", "nginx", "-p", d.c_str(), "-c", config.c_str(), nullptr);
            ::_exit(127);
        }
        const auto end = Clock::now() + 10s;
        while (Clock::now() < end && !accepts(port_)) std::this_thread::sleep_for(20ms);
        if (!accepts(port_)) ADD_FAILURE() << "nginx did not start: " << log();
    }
    ~Nginx() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        std::filesystem::remove_all(dir_);
    }
    unsigned short port() const { return port_; }
    std::string log() const {
        std::ifstream file(dir_ / "error.log");
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

private:
    unsigned short port_;
    std::filesystem::path dir_;
    pid_t pid_ = -1;
};

sig::ServerOptions options() {
    sig::ServerOptions options;
    options.limits.max_connections_per_client = 3;
    return options;
}

TEST(ReverseProxy, APhoneAndADesktopPairThroughNginx) {
    ServerUnderTest server(options(), {}, nullptr, true);
    Nginx nginx(server.port());
    const std::string id = "abcdef-ghijkm-npqrst-uvwxyz";
    SignalClient desktop(nginx.port(), server.ca_file()), browser(nginx.port(), server.ca_file());
    ASSERT_TRUE(desktop.register_as(wire::desktop_address(id))) << nginx.log();
    ASSERT_TRUE(browser.register_as(wire::browser_address(id)));
    const std::string offer = R"({"key":"RTCSessionDescription","value":"o"})";
    const std::string answer = R"({"key":"RTCSessionDescription","value":"a"})";
    ASSERT_TRUE(desktop.send(wire::envelope_text(offer, id)));
    EXPECT_EQ(browser.next(3s), offer);
    ASSERT_TRUE(browser.send(wire::write_relay_envelope({answer, wire::desktop_address(id)})));
    EXPECT_EQ(desktop.next(3s), answer);
    // The page comes through the proxy too.
    // No page assets in this server, and no self-made CA behind a proxy: nothing to install.
    const auto front = https_get(nginx.port(), server.ca_file(), "/");
    EXPECT_EQ(front.status, 200u);
    EXPECT_NE(front.body.find("nothing to install"), std::string::npos) << front.body;
    EXPECT_EQ(https_get(nginx.port(), server.ca_file(), "/ca.pem").status, 404u);
    EXPECT_EQ(https_get(nginx.port(), server.ca_file(), "/index.html").status, 404u);
    bool logged_client = false;
    for (const auto& line : server.log_lines()) logged_client = logged_client || line.find("from 127.0.0.1: registered") != std::string::npos;
    EXPECT_TRUE(logged_client);
}

// The upgrade through nginx from `source`, with `extra` header lines; the status line.
std::optional<std::string> upgrade_status(unsigned short port, const std::string& source, const std::string& extra = "") {
    RawTlsOptions options;
    options.source_address = source;
    RawTlsClient client(port, test_certificates().ca_file, options);
    if (!client.handshake()) return std::nullopt;
    if (!client.write("GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
                      extra + "\r\n") ||
        !client.flush())
        return std::nullopt;
    return client.read(12, 5s);
}

// Every connection comes from nginx, yet the limit counts the client nginx names: another
// client (another loopback address) still gets in when one has its cap of registered
// connections, and a client that names someone else in its own X-Forwarded-For is still
// counted as what nginx saw.
TEST(ReverseProxy, ThePerClientLimitCountsTheForwardedClient) {
    ServerUnderTest server(options(), {}, nullptr, true);
    Nginx nginx(server.port());
    std::vector<std::unique_ptr<SignalClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<SignalClient>(nginx.port(), server.ca_file()));
        ASSERT_TRUE(clients.back()->register_as(wire::desktop_address("abcdef-ghijkm-npqrst-uvwxy" + std::to_string(2 + i))));
    }
    EXPECT_THROW(SignalClient(nginx.port(), server.ca_file()), std::runtime_error);
    EXPECT_EQ(upgrade_status(nginx.port(), "127.0.0.2"), "HTTP/1.1 101");
    EXPECT_NE(upgrade_status(nginx.port(), "127.0.0.1", "X-Forwarded-For: 203.0.113.9\r\n"), "HTTP/1.1 101");

    clients.pop_back();
    ASSERT_TRUE(server.wait_for_connections(2, 5s));
    EXPECT_NO_THROW(SignalClient(nginx.port(), server.ca_file()));
}

}  // namespace
}  // namespace corvane::test
