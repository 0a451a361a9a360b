// Process start to "READY" (registered at the signaling server and its ICE server list in
// hand) against the real corvane-signal, beside the floor of merely starting the program
// (`corvane --version` to its exit) plus one full TLS 1.3 handshake with the same server
// (TCP connect to the handshake's end, no session resumed), in alternating rounds of one run.
// Run in a loopback-only namespace:
//   unshare -n sh -c 'ip link set lo up && exec build/bench/startup/bench_ready'
// Options: --rounds N (15), --desktop PATH (another corvane binary, to compare builds),
// --timeline (the desktop's lines of the last round, each with its time from the start).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "desktop_process.h"
#include "machine_load.h"
#include "signal_server.h"
#include "waiting.h"

extern char** environ;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using corvane::bench::quantile;
using corvane::bench::wait_until;

namespace {

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// Exec of the program to its exit, output thrown away.
double version_run(const std::string& binary) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string flag = "--version";
    char* argv[] = {const_cast<char*>(binary.c_str()), flag.data(), nullptr};
    const auto begin = Clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return ms_since(begin);
}

// TCP connect to the end of a full TLS 1.3 handshake with the server, verified against its CA
// and with TCP_NODELAY as the desktop sets it; -1 when it fails.
double tls_handshake(SSL_CTX* context, unsigned short port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto begin = Clock::now();
    double took = -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        SSL* ssl = SSL_new(context);
        SSL_set_fd(ssl, fd);
        SSL_set1_host(ssl, "127.0.0.1");
        if (SSL_connect(ssl) == 1 && SSL_get_verify_result(ssl) == X509_V_OK) took = ms_since(begin);
        SSL_free(ssl);
    }
    ::close(fd);
    return took;
}

void report(const char* what, const std::vector<double>& values) {
    std::printf("%s (ms): median %.1f, p90 %.1f, min %.1f\n", what, quantile(values, 0.5), quantile(values, 0.9),
                quantile(values, 0.0));
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 15;
    std::string desktop_binary = CORVANE_BINARY;
    bool timeline = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
        else if (arg == "--desktop" && i + 1 < argc) desktop_binary = argv[++i];
        else if (arg == "--timeline") timeline = true;
        else {
            std::fprintf(stderr, "usage: bench_ready [--rounds N] [--desktop PATH] [--timeline]\n");
            return 2;
        }
    }
    std::printf("load before: %s\n", corvane::bench::load_average().c_str());
    char pattern[] = "/tmp/corvane-bench-ready-XXXXXX";
    const std::filesystem::path data_dir = ::mkdtemp(pattern);
    int status = 0;
    {
        corvane::test::DesktopProcess server(CORVANE_SIGNAL_BINARY, {"--listen", "127.0.0.1:0", "--data-dir", data_dir.string()});
        const auto address = corvane::bench::wait_for_signal_server(server, 200us);
        if (!address) {
            std::fprintf(stderr, "corvane-signal did not start\n");
            return 1;
        }
        const unsigned short port = address->port;
        const std::string host = "127.0.0.1:" + std::to_string(port);
        const std::string& ca_file = address->ca_file;
        SSL_CTX* tls = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_min_proto_version(tls, TLS1_3_VERSION);
        SSL_CTX_set_session_cache_mode(tls, SSL_SESS_CACHE_OFF);
        SSL_CTX_set1_groups_list(tls, "X25519:P-256:P-384");
        SSL_CTX_set_verify(tls, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_load_verify_locations(tls, ca_file.c_str(), nullptr);

        std::vector<double> exec, handshake, floor, ready, connect;
        for (int i = 0; i < rounds && status == 0; ++i) {
            exec.push_back(version_run(desktop_binary));
            handshake.push_back(tls_handshake(tls, port));
            if (handshake.back() < 0) {
                std::fprintf(stderr, "round %d: no TLS handshake with corvane-signal\n", i);
                status = 1;
                break;
            }
            floor.push_back(exec.back() + handshake.back());
            const auto begin = Clock::now();
            corvane::test::DesktopProcess desktop(desktop_binary, {"--headless", "--signaling-url", "wss://" + host + "/",
                                                                   "--ca-file", ca_file, "--share-site", host});
            // The connection's own part: from the first connect line to READY, as seen here.
            if (!wait_until([&] { return desktop.count("websocket: connecting...") > 0; }, 10s, 200us)) {
                std::fprintf(stderr, "round %d: no connect\n", i);
                status = 1;
                break;
            }
            const auto connecting = Clock::now();
            if (!wait_until([&] { return desktop.count("READY") > 0; }, 10s, 200us)) {
                std::fprintf(stderr, "round %d: no READY\n", i);
                status = 1;
                break;
            }
            ready.push_back(ms_since(begin));
            connect.push_back(ms_since(connecting));
            // As the lines arrived here: a batch written at once shares one time.
            if (timeline && i + 1 == rounds)
                for (const auto& [line, at] : desktop.stamped_lines())
                    std::printf("  %8.3f ms  %s\n", std::chrono::duration<double, std::milli>(at - begin).count(),
                                line.c_str());
            desktop.signal_and_wait(SIGTERM, 10s);
        }
        if (status == 0) {
            report("exec of corvane --version to its exit", exec);
            report("one full TLS 1.3 handshake on loopback", handshake);
            report("floor: exec + handshake, each round", floor);
            report("process start -> READY against corvane-signal", ready);
            report("\"websocket: connecting...\" -> READY", connect);
            std::printf("ratio of the medians to the floor: %.2f (to the exec alone: %.2f)\n",
                        quantile(ready, 0.5) / quantile(floor, 0.5), quantile(ready, 0.5) / quantile(exec, 0.5));
        }
        SSL_CTX_free(tls);
    }
    std::filesystem::remove_all(data_dir);
    std::printf("load after: %s\n", corvane::bench::load_average().c_str());
    return status;
}
