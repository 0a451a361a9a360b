// Opening the phone page as an installed app against opening its link in a fresh tab, in one
// run: corvane-signal, `corvane --headless` and two Chromium phones that trust the server's
// CA. The app's phone has the service worker, which keeps the page's files; the fresh tab's
// blocks service workers, so its page comes from the network (and its HTTP cache, as a tab
// opened again does). Round by round, in alternating order, each closes its page and opens
// the share link again; the time to "Connected" is the page's own, from its navigation, and
// so are its first paint and first contentful paint. Last, with the server stopped, the app
// opens once more: its first paint then shows that painting never waited for the network.
//
//   build/bench/remote/bench_installed_app [--rounds N]     (in a loopback-only namespace:
//   unshare -n sh -c 'ip link set lo up && exec "$0" "$@"' build/bench/remote/bench_installed_app)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "browser_peer.h"
#include "desktop_process.h"
#include "eventually.h"
#include "machine_load.h"
#include "xvfb.h"

namespace corvane::bench {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using test::BrowserPeer;
using test::DesktopProcess;

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double quantile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(q * static_cast<double>(values.size())))];
}

struct Phone {
    explicit Phone(const char* label) : name(label), page(std::make_unique<BrowserPeer>(60s)) {}
    const char* name;
    std::unique_ptr<BrowserPeer> page;
    std::vector<double> connected, first_paint, contentful_paint;
    int from_worker = 0;
};

std::optional<json> timing(BrowserPeer& page) {
    page.send({{"cmd", "timing"}});
    return page.wait_for("timing", 10s);
}

int run(int rounds) {
    std::string error;
    auto xvfb = test::Xvfb::start(&error);
    if (!xvfb) return std::fprintf(stderr, "Xvfb: %s\n", error.c_str()), 1;
    setenv("DISPLAY", xvfb->display().c_str(), 1);

    char pattern[] = "/tmp/corvane-bench-app-XXXXXX";
    const std::filesystem::path data_dir = ::mkdtemp(pattern);
    struct Cleanup {
        std::filesystem::path dir;
        ~Cleanup() { std::filesystem::remove_all(dir); }
    } cleanup{data_dir};
    auto server = std::make_unique<DesktopProcess>(
        CORVANE_SIGNAL_BINARY, std::vector<std::string>{"--listen", "127.0.0.1:0", "--data-dir", data_dir.string()});
    const std::regex listening(".*listening on 127\\.0\\.0\\.1:([0-9]+) .*");
    if (!test::eventually([&] { return server->find(listening).has_value(); }, 20s))
        return std::fprintf(stderr, "corvane-signal did not start\n"), 1;
    const std::string host = "127.0.0.1:" + std::string((*server->find(listening))[1]);
    const std::string ca_file = (*server->find(std::regex(".*CA certificate: (.*)")))[1];
    DesktopProcess desktop(CORVANE_BINARY, {"--headless", "--signaling-url", "wss://" + host + "/", "--ca-file", ca_file,
                                            "--share-site", host, "--ice-loopback"});
    const std::regex share("share link: (https://\\S+)");
    if (!test::eventually([&] { return desktop.find(share).has_value() && desktop.count("READY") >= 1; }, 20s))
        return std::fprintf(stderr, "the desktop did not register\n"), 1;
    const std::string link = (*desktop.find(share))[1];

    const auto connected = [](BrowserPeer& page) {
        return page.wait_for([](const json& e) { return e["type"] == "state" && e["state"] == "connected"; }, 30s);
    };
    // A page closed: the desktop registers again before the next one opens, so that no page
    // waits for that.
    const auto close = [&](BrowserPeer& page) {
        const std::size_t registered = desktop.count("READY");
        if (!page.ack({{"cmd", "close_page"}}, 20s)) return false;
        page.take_all("state");
        return test::eventually([&] { return desktop.count("READY") > registered; }, 30s);
    };

    Phone app("installed app (service worker)");
    Phone tab("fresh tab (no service worker)");
    // The app is installed: it opened once, connected, and its worker keeps every file.
    if (!app.page->ack({{"cmd", "open"}, {"url", link}, {"trusted_ca", ca_file}}, 60s) || !connected(*app.page))
        return std::fprintf(stderr, "the app did not connect\n"), 1;
    const bool kept = test::eventually([&] {
        app.page->send({{"cmd", "app_state"}});
        const auto state = app.page->wait_for("app_state", 10s);
        if (!state) return false;
        const auto& paths = (*state)["kept"];
        return std::find(paths.begin(), paths.end(), "/app.js") != paths.end();
    }, 20s);
    if (!kept || !close(*app.page)) return std::fprintf(stderr, "the app's files were not kept\n"), 1;
    if (!tab.page->ack({{"cmd", "open"}, {"url", link}, {"trusted_ca", ca_file}, {"no_service_worker", true}}, 60s) ||
        !connected(*tab.page) || !close(*tab.page))
        return std::fprintf(stderr, "the tab did not connect\n"), 1;

    const std::string load_before = load_average();
    const CpuTimes cpu_before = cpu_times();
    for (int round = 0; round < rounds; ++round) {
        for (Phone* phone : round % 2 ? std::vector<Phone*>{&tab, &app} : std::vector<Phone*>{&app, &tab}) {
            if (!phone->page->ack({{"cmd", "reopen"}}, 30s)) return std::fprintf(stderr, "%s: no page\n", phone->name), 1;
            const auto state = connected(*phone->page);
            const auto times = timing(*phone->page);
            if (!state || !times) return std::fprintf(stderr, "%s: round %d did not connect\n", phone->name, round), 1;
            phone->connected.push_back((*state)["sinceLoad"].get<double>());
            if ((*times)["firstPaint"].is_number()) phone->first_paint.push_back((*times)["firstPaint"].get<double>());
            if ((*times)["firstContentfulPaint"].is_number())
                phone->contentful_paint.push_back((*times)["firstContentfulPaint"].get<double>());
            phone->from_worker += (*times)["controlled"] == true;
            if (!close(*phone->page)) return std::fprintf(stderr, "%s: the desktop did not register again\n", phone->name), 1;
        }
    }
    const CpuTimes cpu_after = cpu_times();
    const std::string load_after = load_average();

    // Without the server: the app still paints, at once.
    server.reset();
    std::optional<json> offline;
    if (app.page->ack({{"cmd", "reopen"}}, 30s) &&
        app.page->wait_for([](const json& e) { return e["type"] == "state" && e["state"] == "unreachable"; }, 15s))
        offline = timing(*app.page);

    std::printf("opening the share link, %d rounds each, alternating, loopback\n", rounds);
    std::printf("  machine: %u cores, load average %s before, %s after, %.0f%% busy during the rounds\n",
                std::thread::hardware_concurrency(), load_before.c_str(), load_after.c_str(),
                busy_percent(cpu_before, cpu_after));
    for (const Phone* phone : {&app, &tab}) {
        std::printf("  %-32s Connected: median %6.1f ms, p90 %6.1f ms; first paint median %5.1f ms, "
                    "first contentful paint median %5.1f ms; %d of %d pages from the worker\n",
                    phone->name, median(phone->connected), quantile(phone->connected, 0.9), median(phone->first_paint),
                    median(phone->contentful_paint), phone->from_worker, rounds);
    }
    const double ratio = median(app.connected) / median(tab.connected);
    std::printf("  app / tab, median time to Connected: %.2f (goal: at most 1.2)\n", ratio);
    if (offline)
        std::printf("  the app with the server stopped: first paint %s ms, first contentful paint %s ms, from the worker: %s\n",
                    (*offline)["firstPaint"].dump().c_str(), (*offline)["firstContentfulPaint"].dump().c_str(),
                    (*offline)["controlled"].dump().c_str());
    else
        std::printf("  the app with the server stopped: did not open\n");
    const bool ok = ratio <= 1.2 && app.from_worker == rounds && offline && (*offline)["controlled"] == true;
    return ok ? 0 : 2;
}

}  // namespace
}  // namespace corvane::bench

int main(int argc, char** argv) {
    int rounds = 15;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: %s [--rounds N]\n", argv[0]);
            return 64;
        }
    }
    return corvane::bench::run(rounds);
}
