// A reconnection to the signaling server against its floor, one resumed TLS 1.3 handshake,
// in alternating rounds of one run. corvane --headless reaches the real corvane-signal
// through a forwarder of this process, which cuts the desktop's connection on command (a
// reset, as a dropped path or a restarted server gives). Timed for each cut: from the cut,
// and from the new attempt's "websocket: connecting..." line, to "READY" again (each line
// stamped as it arrives here). The floor: TCP connect to the end of a TLS 1.3 handshake made
// by this process through the same forwarder to the same server, with X25519, verified, and
// offering the ticket of its previous connection (SSL_session_reused checked). The forwarder
// reads each connection's hellos, so the run says whether the desktop's reconnections offered
// a session and had it resumed. Run in a loopback-only namespace:
//   unshare -n sh -c 'ip link set lo up && exec build/bench/session/bench_reconnect'
// Options: --rounds N (20), --pause-ms N (300, between rounds), --desktop PATH (another
// corvane binary, to compare builds), --server PATH (another corvane-signal), --timeline (the desktop's lines of the last round, each
// with its time from the cut).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "desktop_process.h"
#include "machine_load.h"
#include "signal_server.h"
#include "tcp_forwarder.h"
#include "waiting.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using corvane::bench::quantile;
using corvane::bench::wait_until;

namespace {

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// A TLS 1.3 client that keeps the last session the server gave and offers it at its next
// connection, as the desktop does.
class ResumingClient {
public:
    ResumingClient(const std::string& ca_file, unsigned short port) : port_(port) {
        context_ = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_min_proto_version(context_, TLS1_3_VERSION);
        SSL_CTX_set1_groups_list(context_, "X25519:P-256:P-384");
        SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_load_verify_locations(context_, ca_file.c_str(), nullptr);
        SSL_CTX_set_session_cache_mode(context_, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
        SSL_CTX_set_app_data(context_, this);
        SSL_CTX_sess_set_new_cb(context_, [](SSL* ssl, SSL_SESSION* session) {
            auto* self = static_cast<ResumingClient*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
            if (self->kept_) SSL_SESSION_free(self->kept_);
            self->kept_ = session;
            self->new_ticket_ = true;
            return 1;
        });
    }
    ~ResumingClient() {
        if (kept_) SSL_SESSION_free(kept_);
        SSL_CTX_free(context_);
    }

    struct Handshake {
        double ms;
        bool resumed;
    };

    // TCP connect to the handshake's end, offering the kept session; nothing when it fails.
    // Then waits (untimed) for the server's new ticket, for the next connection.
    std::optional<Handshake> connect() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return std::nullopt;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port_);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::optional<Handshake> done;
        SSL* ssl = SSL_new(context_);
        SSL_set1_host(ssl, "127.0.0.1");
        if (kept_) SSL_set_session(ssl, kept_);
        const auto begin = Clock::now();
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            SSL_set_fd(ssl, fd);
            if (SSL_connect(ssl) == 1 && SSL_get_verify_result(ssl) == X509_V_OK)
                done = Handshake{ms_between(begin, Clock::now()), SSL_session_reused(ssl) == 1};
        }
        if (done) read_ticket(ssl, fd);
        SSL_shutdown(ssl);
        SSL_free(ssl);
        ::close(fd);
        return done;
    }

private:
    // The server sends its tickets right after the handshake; reading processes them.
    void read_ticket(SSL* ssl, int fd) {
        new_ticket_ = false;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        const auto end = Clock::now() + 1s;
        while (!new_ticket_ && Clock::now() < end) {
            char byte;
            if (SSL_read(ssl, &byte, 1) > 0) continue;
            if (SSL_get_error(ssl, -1) != SSL_ERROR_WANT_READ) break;
            pollfd readable{fd, POLLIN, 0};
            ::poll(&readable, 1, 50);
        }
    }

    unsigned short port_;
    SSL_CTX* context_ = nullptr;
    SSL_SESSION* kept_ = nullptr;
    bool new_ticket_ = false;
};

void report(const char* what, const std::vector<double>& values) {
    std::printf("%s (ms): median %.2f, p90 %.2f, min %.2f, max %.2f\n", what, quantile(values, 0.5),
                quantile(values, 0.9), quantile(values, 0.0), quantile(values, 1.0));
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 20;
    int pause_ms = 300;
    bool timeline = false;
    std::string desktop_binary = CORVANE_BINARY;
    std::string server_binary = CORVANE_SIGNAL_BINARY;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--pause-ms" && i + 1 < argc) pause_ms = std::atoi(argv[++i]);
        else if (arg == "--desktop" && i + 1 < argc) desktop_binary = argv[++i];
        else if (arg == "--server" && i + 1 < argc) server_binary = argv[++i];
        else if (arg == "--timeline") timeline = true;
        else {
            std::fprintf(stderr, "usage: bench_reconnect [--rounds N] [--pause-ms N] [--desktop PATH] [--server PATH] [--timeline]\n");
            return 2;
        }
    }
    std::printf("load before: %s\n", corvane::bench::load_average().c_str());
    char pattern[] = "/tmp/corvane-bench-reconnect-XXXXXX";
    const std::filesystem::path data_dir = ::mkdtemp(pattern);
    int status = 0;
    {
        corvane::test::DesktopProcess server(server_binary, {"--listen", "127.0.0.1:0", "--data-dir", data_dir.string()});
        const auto address = corvane::bench::wait_for_signal_server(server);
        if (!address) {
            std::fprintf(stderr, "corvane-signal did not start\n");
            return 1;
        }
        const std::string& ca_file = address->ca_file;
        corvane::bench::TcpForwarder forwarder(address->port);
        const std::string host = "127.0.0.1:" + std::to_string(forwarder.port());

        ResumingClient floor_client(ca_file, forwarder.port());
        if (!floor_client.connect()) {  // the first ticket
            std::fprintf(stderr, "no TLS handshake with corvane-signal\n");
            return 1;
        }
        corvane::test::DesktopProcess desktop(desktop_binary, {"--headless", "--signaling-url", "wss://" + host + "/",
                                                               "--ca-file", ca_file, "--share-site", host});
        // The first pairing's warm-up starts once registered: it is waited out, not measured.
        const std::regex warmed("webrtc: DTLS certificate and plugins ready.*");
        if (!wait_until([&] { return desktop.count("READY") == 1 && desktop.find(warmed); }, 20s)) {
            std::fprintf(stderr, "the desktop did not register and warm up; it said:\n");
            for (const auto& line : desktop.lines()) std::fprintf(stderr, "  %s\n", line.c_str());
            return 1;
        }

        std::vector<double> handshake, from_cut, from_connecting;
        std::vector<std::pair<std::string, double>> last_round;
        int floor_resumed = 0, offered = 0, resumed = 0, extra_attempts = 0;
        for (int round = 0; round < rounds && status == 0; ++round) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
            const auto floor = floor_client.connect();
            if (!floor) {
                std::fprintf(stderr, "round %d: no TLS handshake with corvane-signal\n", round);
                status = 1;
                break;
            }
            handshake.push_back(floor->ms);
            floor_resumed += floor->resumed;

            std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
            // The floor's connection is gone from the forwarder before the cut, which is for the
            // desktop's alone.
            if (!wait_until([&] { return forwarder.open_count() == 1; }, 5s, 100us)) {
                std::fprintf(stderr, "round %d: %zu connections open before the cut, not the desktop's one\n", round,
                             forwarder.open_count());
                status = 1;
                break;
            }
            const std::size_t ready_before = desktop.count("READY");
            const std::size_t connects_before = desktop.count("websocket: connecting...");
            const std::size_t seen_before = forwarder.hellos().size();
            const std::size_t lines_before = desktop.lines().size();
            std::size_t cut_count = 0;
            const auto cut = forwarder.cut_all(&cut_count);
            if (cut_count != 1) {
                std::fprintf(stderr, "round %d: %zu connections open at the cut, not the desktop's one\n", round, cut_count);
                status = 1;
                break;
            }
            if (!wait_until([&] { return desktop.count("READY") > ready_before; }, 10s, 200us)) {
                std::fprintf(stderr, "round %d: no READY after the cut\n", round);
                status = 1;
                break;
            }
            const std::size_t connects = desktop.count("websocket: connecting...");
            const auto ready = desktop.arrival("READY", ready_before);
            const auto connecting = desktop.arrival("websocket: connecting...", connects - 1);
            from_cut.push_back(ms_between(cut, *ready));
            from_connecting.push_back(ms_between(*connecting, *ready));
            extra_attempts += static_cast<int>(connects - connects_before) - 1;
            last_round.clear();
            for (const auto& [line, at] : desktop.stamped_lines(lines_before)) last_round.emplace_back(line, ms_between(cut, at));
            const auto seen = forwarder.hellos();
            if (seen.size() > seen_before) {
                offered += seen.back().offered_session;
                resumed += seen.back().resumed;
            }
        }
        if (status == 0) {
            std::printf("rounds: %d, each a resumed handshake of this process and a cut of the desktop's connection\n",
                        rounds);
            report("floor: one resumed TLS 1.3 handshake (TCP connect to its end)", handshake);
            report("reconnection: \"websocket: connecting...\" -> READY", from_connecting);
            report("reconnection: the cut -> READY", from_cut);
            std::printf("the floor resumed its session: %d of %d\n", floor_resumed, rounds);
            std::printf("the desktop's reconnections that offered a session: %d of %d, resumed by the server: %d of %d\n",
                        offered, rounds, resumed, rounds);
            if (timeline)
                for (const auto& [line, at] : last_round) std::printf("  %7.3f ms  %s\n", at, line.c_str());
            if (extra_attempts > 0) std::printf("connection attempts beyond one per cut: %d\n", extra_attempts);
            std::printf("ratio of the medians to the floor: %.2f (\"connecting...\" -> READY), %.2f (the cut -> READY)\n",
                        quantile(from_connecting, 0.5) / quantile(handshake, 0.5),
                        quantile(from_cut, 0.5) / quantile(handshake, 0.5));
        }
    }
    std::filesystem::remove_all(data_dir);
    std::printf("load after: %s\n", corvane::bench::load_average().c_str());
    return status;
}
