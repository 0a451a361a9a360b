// Page load to "Connected" through a TURN relay: coturn on loopback, corvane-signal handing
// out its credentials, `corvane --headless`, and the page in headless Chromium allowed
// relay candidates only. Each round opens the share link in a fresh phone context, times
// the page's navigation to its "connected" state, waits for the desktop to hear the page's
// first message (its "browserinfo", which offers the heartbeat), closes the context and
// waits until the desktop is registered again. A round whose first message never reaches
// the desktop is counted, not ended: the run goes on.
//
// Run it inside a network namespace of its own (coturn listens on 127.0.0.1:3478):
//   unshare -n bench/remote/in_private_network.sh build/bench/remote/bench_turn_pairing [--rounds N] [--direct]
// --direct allows every candidate (the same rig without the relay), for comparison.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "machine_load.h"
#include "browser_peer.h"
#include "eventually.h"
#include "turn_rig.h"
#include "xvfb.h"

namespace corvane::bench {
namespace {

using namespace std::chrono_literals;
using test::BrowserPeer;
using test::TurnRig;

int run(int rounds, bool relay_only) {
    std::string error;
    auto xvfb = test::Xvfb::start(&error);
    if (!xvfb) return std::fprintf(stderr, "Xvfb: %s\n", error.c_str()), 1;
    setenv("DISPLAY", xvfb->display().c_str(), 1);
    auto rig = TurnRig::start(CORVANE_SIGNAL_BINARY, CORVANE_BINARY, &error);
    if (!rig) return std::fprintf(stderr, "%s\n", error.c_str()), 1;

    const std::string load_before = load_average();
    BrowserPeer page;
    std::vector<double> times;
    std::vector<int> unheard;
    // The desktop's line for the page's offer of the heartbeat, whatever its limit.
    auto heard_count = [&] {
        const auto lines = rig->desktop->lines();
        return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.starts_with("Heartbeat on: the link ends after ");
        }));
    };
    for (int i = 0; i < rounds; ++i) {
        const std::size_t registered = rig->desktop->count("READY");
        const std::size_t heard = heard_count();
        if (!rig->open_page(page, relay_only)) return std::fprintf(stderr, "the page did not open\n"), 1;
        const auto connected = TurnRig::wait_connected(page, 30s);
        if (!connected) {
            rig->dump_logs();
            return std::fprintf(stderr, "round %d did not connect\n", i), 1;
        }
        times.push_back((*connected)["sinceLoad"].get<double>());
        page.send({{"cmd", "ice_pair"}});
        const auto pair = page.wait_for("ice_pair", 10s);
        if (!pair || ((*pair)["local"] == "relay") != relay_only)
            return std::fprintf(stderr, "round %d: unexpected candidate pair %s\n", i, pair ? pair->dump().c_str() : "none"), 1;
        if (!test::eventually([&] { return heard_count() > heard; }, 5s)) {
            unheard.push_back(i);
            std::fprintf(stderr, "round %d: the desktop did not hear the page's first message\n", i);
            rig->dump_logs();
        }
        if (!TurnRig::ack(page, {{"cmd", "close_context"}}, 30s)) return std::fprintf(stderr, "closing failed\n"), 1;
        page.take_all("state");
        if (!test::eventually([&] { return rig->desktop->count("READY") > registered; }, 30s))
            return std::fprintf(stderr, "the desktop did not register again\n"), 1;
    }
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    std::printf("page load to \"Connected\" with coturn offered (%s), %d rounds, loopback\n",
                relay_only ? "relay candidates only" : "every candidate", rounds);
    std::printf("  machine: %u cores, load average %s before, %s after\n", std::thread::hardware_concurrency(),
                load_before.c_str(), load_average().c_str());
    std::printf("  median %.0f ms, min %.0f ms, max %.0f ms; each:", sorted[sorted.size() / 2], sorted.front(), sorted.back());
    for (double t : times) std::printf(" %.0f", t);
    std::printf("\n  rounds whose first message never reached the desktop: %zu", unheard.size());
    for (int i : unheard) std::printf(" #%d", i);
    std::printf("\n");
    return unheard.empty() ? 0 : 1;
}

}  // namespace
}  // namespace corvane::bench

int main(int argc, char** argv) {
    int rounds = 10;
    bool relay_only = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--direct") {
            relay_only = false;
        } else {
            std::fprintf(stderr, "usage: %s [--rounds N] [--direct]\n", argv[0]);
            return 2;
        }
    }
    return corvane::bench::run(rounds, relay_only);
}
