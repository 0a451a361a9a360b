// What the signaling server inside corvane costs the desktop: process start to a usable link
// (the desktop registered at its server: `state: SERVER_CONNECTED_WAITING_USER`, after which
// --headless prints the link), with the server inside corvane beside corvane pointed at a
// corvane-signal started beforehand, in alternating rounds; and the desktop's resident memory
// once idle in both. --window: the window on a private Xvfb instead of --headless, a usable
// link then being also on the screen (the link's pill and its QR code read back from the X
// server). Prints every round, the medians and their ratios. Run it in a loopback-only
// namespace:
//   unshare -n sh -c 'ip link set lo up && exec build/bench/startup/bench_embedded [--window] [ROUNDS]'
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include "desktop_process.h"
#include "signal_server.h"
#include "x_window_client.h"
#include "xvfb.h"
#include "waiting.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using corvane::bench::median;
using corvane::bench::wait_until;

namespace {

long rss_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
    return -1;
}

struct Run {
    double ready_ms = 0;
    long idle_rss_kb = 0;
};

// With a window: whether it shows the link's pill and the QR code under it.
bool link_on_screen(corvane::test::XWindowClient& x) {
    static std::optional<unsigned long> window;
    if (!window || !x.find_viewable("corvane")) window = x.find_viewable("corvane");
    if (!window) return false;
    // The middle strip, where the link and the QR code are centred.
    const auto picture = x.picture(*window, 380, 0, 200, 540);
    const corvane::test::Rgb main_colour{0x0a, 0xa8, 0xa7}, black{0, 0, 0};
    long pill = 0, dark = 0;
    for (const auto& p : picture.pixels) pill += p == main_colour, dark += p == black;
    return pill > 3000 && dark > 1000;
}

// One start: to the registration (and, with a window, the link on the screen), then idle for
// a while (the first pairing's warm-up done).
bool run_once(const std::vector<std::string>& args, Run& run, corvane::test::XWindowClient* x = nullptr) {
    const auto begin = Clock::now();
    corvane::test::DesktopProcess desktop(CORVANE_BINARY, args);
    if (!wait_until(
            [&] { return desktop.count("state: SERVER_CONNECTED_WAITING_USER") > 0 && (!x || link_on_screen(*x)); },
            20s))
        return false;
    run.ready_ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    const std::regex warmed("webrtc: DTLS certificate and plugins ready.*");
    if (!wait_until([&] { return desktop.find(warmed).has_value(); }, 20s)) return false;
    std::this_thread::sleep_for(1500ms);
    run.idle_rss_kb = rss_kb(desktop.pid());
    return desktop.signal_and_wait(SIGTERM, 10s).has_value();
}

}  // namespace

int main(int argc, char** argv) {
    bool window = false;
    int rounds = 7;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--window")
            window = true;
        else
            rounds = std::max(1, std::atoi(argv[i]));
    }
    std::unique_ptr<corvane::test::Xvfb> xvfb;
    std::unique_ptr<corvane::test::XWindowClient> x;
    if (window) {
        std::string error;
        xvfb = corvane::test::Xvfb::start(&error);
        if (!xvfb) {
            std::fprintf(stderr, "bench_embedded: no Xvfb: %s\n", error.c_str());
            return 1;
        }
        ::setenv("DISPLAY", xvfb->display().c_str(), 1);
        x = corvane::test::XWindowClient::open();
    }
    char pattern[] = "/tmp/corvane-bench-embedded-XXXXXX";
    const std::filesystem::path scratch = ::mkdtemp(pattern);
    ::setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);

    corvane::test::DesktopProcess server(CORVANE_SIGNAL_BINARY,
                                         {"--listen", "127.0.0.1:0", "--data-dir", (scratch / "signal").string()});
    const auto address = corvane::bench::wait_for_signal_server(server);
    if (!address) {
        std::fprintf(stderr, "bench_embedded: corvane-signal did not start\n");
        return 1;
    }
    const std::string host = "127.0.0.1:" + std::to_string(address->port);
    std::vector<std::string> separate{"--signaling-url", "wss://" + host + "/", "--ca-file", address->ca_file};
    std::vector<std::string> embedded{"--port", "0"};
    if (!window) {
        separate.insert(separate.begin(), "--headless");
        embedded.insert(embedded.begin(), "--headless");
    }

    // One start of each first, uncounted: the CA made, the caches warm.
    Run warm;
    if (!run_once(embedded, warm, x.get()) || !run_once(separate, warm, x.get())) {
        std::fprintf(stderr, "bench_embedded: a warm-up start failed\n");
        return 1;
    }
    std::vector<double> ready[2], rss[2];
    for (int i = 0; i < rounds; ++i) {
        for (int which = 0; which < 2; ++which) {
            // Alternating which goes first, so that neither always follows the other.
            const int kind = (i % 2) ? 1 - which : which;
            Run run;
            if (!run_once(kind == 0 ? embedded : separate, run, x.get())) {
                std::fprintf(stderr, "bench_embedded: round %d failed\n", i + 1);
                return 1;
            }
            ready[kind].push_back(run.ready_ms);
            rss[kind].push_back(static_cast<double>(run.idle_rss_kb) / 1024.0);
            std::printf("round %d %-9s start to a usable link %6.1f ms, idle RSS %6.1f MiB\n", i + 1,
                        kind == 0 ? "embedded" : "separate", run.ready_ms, rss[kind].back());
        }
    }
    std::printf("start to a usable link (median): embedded %.1f ms, separate server %.1f ms, ratio %.2f\n",
                median(ready[0]), median(ready[1]), median(ready[0]) / median(ready[1]));
    std::printf("idle RSS (median): embedded %.1f MiB, separate server %.1f MiB, the server inside adds %.1f MiB\n",
                median(rss[0]), median(rss[1]), median(rss[0]) - median(rss[1]));
    std::filesystem::remove_all(scratch);
    return 0;
}
