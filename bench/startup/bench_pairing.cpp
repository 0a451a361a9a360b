// Page load to "Connected": corvane-signal, `corvane --headless --ice-loopback` and the phone
// page in headless Chromium (one browser, a new page for each pairing, direct candidates on
// loopback). Each pairing opens the share link, waits for the page to say it is connected,
// closes the page, and waits until the desktop is registered again. Prints each pairing and
// the median. Nothing is posted as input, so no display is needed. Run it in a loopback-only
// namespace (--embedded: the signaling server inside corvane instead of corvane-signal):
//   unshare -n sh -c 'ip link set lo up && exec build/bench/startup/bench_pairing [--embedded] [PAIRINGS]'
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "browser_peer.h"
#include "desktop_process.h"
#include "signal_server.h"
#include "waiting.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

using corvane::bench::median;
using corvane::bench::wait_until;

namespace {

int fail(const char* what) {
    std::fprintf(stderr, "bench_pairing: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // --embedded: the signaling server inside corvane (no --signaling-url) instead of corvane-signal.
    bool embedded = false;
    int pairings = 10;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--embedded")
            embedded = true;
        else
            pairings = std::max(1, std::atoi(argv[i]));
    }
    char pattern[] = "/tmp/corvane-bench-pairing-XXXXXX";
    const std::filesystem::path data_dir = ::mkdtemp(pattern);
    std::unique_ptr<corvane::test::DesktopProcess> server;
    std::vector<std::string> desktop_args{"--headless", "--ice-loopback"};
    if (embedded) {
        ::setenv("XDG_DATA_HOME", data_dir.c_str(), 1);
        desktop_args.insert(desktop_args.end(), {"--port", "0"});
    } else {
        server = std::make_unique<corvane::test::DesktopProcess>(
            CORVANE_SIGNAL_BINARY, std::vector<std::string>{"--listen", "127.0.0.1:0", "--data-dir", data_dir.string()});
        const auto address = corvane::bench::wait_for_signal_server(*server);
        if (!address) return fail("corvane-signal did not start");
        const std::string host = "127.0.0.1:" + std::to_string(address->port);
        desktop_args.insert(desktop_args.end(), {"--signaling-url", "wss://" + host + "/", "--ca-file",
                                                 address->ca_file, "--share-site", host});
    }
    corvane::test::DesktopProcess desktop(CORVANE_BINARY, desktop_args);
    const std::regex share("share link: (https://[^ ]+)");
    if (!wait_until([&] { return desktop.find(share).has_value(); }, 15s)) return fail("no share link");
    const std::string link = (*desktop.find(share))[1];
    if (!wait_until([&] { return desktop.count("READY") == 1; }, 15s)) return fail("the desktop did not register");

    corvane::test::BrowserPeer page;
    const auto command = [&](const json& c) {
        const std::string cmd = c["cmd"];
        page.send(c);
        return page
            .wait_for([&](const json& e) { return e.value("cmd", "") == cmd && e["type"] == "ack"; }, 30000ms)
            .has_value();
    };

    std::vector<double> connected_ms;
    for (int i = 0; i < pairings; ++i) {
        page.take_all("state");
        page.take_all("load");
        // The clock starts when the page's load event reaches the harness, and stops when
        // its "connected" state does: both travel the same way out of the browser.
        page.send(i == 0 ? json{{"cmd", "open"}, {"url", link}} : json{{"cmd", "reopen"}});
        if (!page.wait_for("load", 30000ms)) return fail("the page did not load");
        const auto loaded = Clock::now();
        const auto reached = [&](const char* state) {
            return page.wait_for([&](const json& e) { return e["type"] == "state" && e["state"] == state; }, 30000ms)
                .has_value();
        };
        // "pairing": the desktop's answer has arrived; the rest is ICE, DTLS and the channel.
        if (!reached("pairing")) return fail("no answer from the desktop");
        const double answered = std::chrono::duration<double, std::milli>(Clock::now() - loaded).count();
        if (!reached("connected")) return fail("the page did not connect");
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - loaded).count();
        connected_ms.push_back(ms);
        std::printf("pairing %2d: page load to \"Connected\" %.0f ms (answer after %.0f ms)\n", i + 1, ms, answered);
        if (!command({{"cmd", "close_page"}})) return fail("the page did not close");
        if (!wait_until([&] { return desktop.count("READY") == static_cast<std::size_t>(i) + 2; }, 30s))
            return fail("the desktop did not register again");
    }
    std::printf("page load to \"Connected\": median %.0f ms over %d pairings (min %.0f, max %.0f)\n",
                median(connected_ms), pairings, *std::min_element(connected_ms.begin(), connected_ms.end()),
                *std::max_element(connected_ms.begin(), connected_ms.end()));
    std::filesystem::remove_all(data_dir);
    // The pairing's own certificate is made once the desktop is registered: a pairing that came
    // before it was ready presented the process's shared one instead.
    const std::size_t shared = desktop.count(
        "webrtc: the pairing's DTLS certificate is not ready; this connection presents the shared one");
    std::printf("pairings that presented the shared certificate: %zu of %d\n", shared, pairings);
    return 0;
}
