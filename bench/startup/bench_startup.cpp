// Run in a loopback-only namespace:
//   unshare -n sh -c 'ip link set lo up && exec build/bench/startup/bench_startup'
// 1. Process start to the signaling connection being up ("websocket: ...connected", right
//    before SERVER_CONNECTED_WAITING_USER is reported), median of 10 starts.
// 2. With a browser connected: SIGTERM to the process's exit, which is the stop of the
//    worker ("Waiting for main_process to finish" ... "...Finished") plus the exit, 3 runs.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <regex>
#include <thread>
#include <vector>

#include "browser_pairing.h"
#include "desktop_process.h"
#include "wire/relay_envelope.h"
#include "waiting.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using corvane::bench::median;
using corvane::bench::wait_until;

namespace {

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::vector<std::string> desktop_args(const corvane::test::TestSignalingServer& server) {
    return {"--headless", "--signaling-url", server.url(), "--ca-file", corvane::test::TestSignalingServer::ca_file(),
            "--ice-loopback"};
}

}  // namespace

int main() {
    corvane::test::TestSignalingServer server;

    std::vector<double> starts;
    for (int i = 0; i < 10; ++i) {
        const auto begin = Clock::now();
        corvane::test::DesktopProcess desktop(CORVANE_BINARY, desktop_args(server));
        if (!wait_until([&] { return desktop.count("websocket: ...connected") > 0; }, 10s)) {
            std::fprintf(stderr, "start %d: no connection\n", i);
            return 1;
        }
        starts.push_back(ms_since(begin));
    }
    std::printf("process start -> signaling connected (ms): median %.1f, values", median(starts));
    for (double v : starts) std::printf(" %.1f", v);
    std::printf("\n");

    std::vector<double> stops;
    for (int i = 0; i < 3; ++i) {
        const std::size_t connection = server.connection_count();
        corvane::test::DesktopProcess desktop(CORVANE_BINARY, desktop_args(server));
        const std::regex share("share link: https://[^/]+/(.+)");
        if (!wait_until([&] { return desktop.find(share).has_value() && desktop.count("READY") > 0; }, 10s)) return 1;
        const std::string id = (*desktop.find(share))[1];
        corvane::test::BrowserPeer browser;
        if (!corvane::test::pair_browser(server, connection, browser, id, 30s)) {
            std::fprintf(stderr, "stop %d: pairing failed\n", i);
            return 1;
        }
        wait_until([&] { return desktop.count("Peer Connection State has changed: connected") > 0; }, 5s);
        const auto begin = Clock::now();
        const auto status = desktop.signal_and_wait(SIGTERM, 10s);
        if (!status) return 1;
        stops.push_back(ms_since(begin));
    }
    std::printf("stop with a connected browser, SIGTERM -> exit (ms): median %.1f, values", median(stops));
    for (double v : stops) std::printf(" %.1f", v);
    std::printf("\n");
    return 0;
}
