// Pointer latency through a Wayland compositor beside X, in one run: the same stream of
// motion messages from the phone page (headless Chromium, paired through corvane-signal)
// goes to two `corvane --headless` desktops on loopback,
//   (a) XTest into a private Xvfb, stamped by an independent X client, and
//   (b) the wlroots virtual pointer into a private headless sway, stamped by a full-screen
//       Wayland window of the harness's own as the compositor delivers each motion,
// and each message is timed from its send in the page to the motion event that carried it
// out. The two targets take turns in rounds (X first in even rounds, sway first in odd
// ones), so that a change of the machine's load weighs on both alike.
//
// Run it inside a network namespace of its own (from the source tree, after building it):
//   unshare -n bench/remote/in_private_network.sh build/bench/wayland/bench_wayland_latency
// Options: --rate HZ (240), --seconds S per turn (5), --rounds N (6), --dump PREFIX (each
// turn's messages "m DX SENT" and motion events "e X AT", ms since the epoch, in
// PREFIX.x.N and PREFIX.sway.N).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "machine_load.h"
#include "browser_peer.h"
#include "desktop_process.h"
#include "eventually.h"
#include "headless_sway.h"
#include "inputsim/backend.h"
#include "motion_lag.h"
#include "motion_recorder.h"
#include "wayland_watcher.h"
#include "wlroots/wlroots_backend.h"
#include "xvfb.h"

namespace corvane::bench {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using test::BrowserPeer;
using test::DesktopProcess;
using test::eventually;

// The stream runs one way across both screens (1280 wide), turning back only after kLeg
// messages: within a leg every position belongs to one message alone, so no motion can be
// taken for another pass over the same place.
constexpr int kStartX = 40, kStartY = 400, kLeg = 1200;

struct Options {
    double rate = 240;
    double seconds = 5;
    // A p99 over two rounds (2,400 messages a target) moves with one slow turn of either.
    int rounds = 6;
    std::string dump;  // a file prefix: every turn's messages and motion events
};

double epoch_ms(std::chrono::system_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
}

// Stamps every motion the compositor delivers to the harness's Wayland window, on a thread
// of its own; a wlroots virtual pointer of its own puts the pointer in a known place.
class SwayMotionRecorder {
public:
    static std::unique_ptr<SwayMotionRecorder> open(const std::string& socket, std::string* error) {
        auto watcher = test::WaylandWatcher::open(socket, error);
        if (!watcher) return nullptr;
        auto hand = inputsim::wayland::connect_wlroots(socket, error);
        if (!hand) return nullptr;
        if (!watcher->wait_for_devices(3s)) {
            *error = "the seat never gave the window its devices";
            return nullptr;
        }
        return std::unique_ptr<SwayMotionRecorder>(new SwayMotionRecorder(std::move(watcher), std::move(hand)));
    }
    ~SwayMotionRecorder() {
        stop_ = true;
        reader_.join();
    }

    void place(int x, int y) {
        hand_->move_by(-100000, -100000);  // the top left corner, a known place
        hand_->move_by(x, y);
    }
    std::vector<test::SeenMotion> take() {
        std::lock_guard guard(lock_);
        return std::exchange(seen_, {});
    }

private:
    SwayMotionRecorder(std::unique_ptr<test::WaylandWatcher> watcher, std::shared_ptr<inputsim::Backend> hand)
        : watcher_(std::move(watcher)), hand_(std::move(hand)), reader_([this] { run(); }) {}
    void run() {
        while (!stop_) {
            for (auto& e : watcher_->collect_stamped_for(50ms)) {
                double x = 0, y = 0;
                if (std::sscanf(e.event.c_str(), "motion %lf %lf", &x, &y) != 2) continue;
                std::lock_guard guard(lock_);
                seen_.push_back({static_cast<int>(std::lround(x)), epoch_ms(e.at)});
            }
        }
    }

    std::unique_ptr<test::WaylandWatcher> watcher_;
    std::shared_ptr<inputsim::Backend> hand_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<test::SeenMotion> seen_;
    std::thread reader_;
};

// One target of the stream: a desktop, the page paired with it and where its motion is read.
struct Target {
    Target(const char* n, const char* s) : name(n), short_name(s) {}
    const char* name;
    const char* short_name;
    std::unique_ptr<DesktopProcess> desktop;
    std::unique_ptr<BrowserPeer> page;
    std::function<void()> place;                              // the pointer to (kStartX, kStartY)
    std::function<std::vector<test::SeenMotion>()> take;      // motions seen since the last call
    std::vector<double> lags;
    std::size_t sent = 0, seen = 0;
    std::vector<std::pair<double, double>> turns;  // p50 and p99 of each turn
};

double quantile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(q * static_cast<double>(values.size())))];
}

bool ack(BrowserPeer& page, const json& command, std::chrono::milliseconds limit) { return page.ack(command, limit); }

const json kSettings = {{"mouseSpeed", 1}, {"mouseAcceleration", true}, {"scrollSpeed", 1}, {"scrollReversed", false}};

std::unique_ptr<DesktopProcess> start_desktop(const std::string& host, const std::string& ca_file, const char* backend,
                                              std::string* share_link) {
    auto desktop = std::make_unique<DesktopProcess>(
        CORVANE_BINARY, std::vector<std::string>{"--headless", "--signaling-url", "wss://" + host + "/", "--ca-file", ca_file,
                                                 "--share-site", host, "--ice-loopback", "--input-backend", backend});
    const std::regex share("share link: (https://\\S+)");
    if (!eventually([&] { return desktop->find(share).has_value(); }, 15s)) return nullptr;
    *share_link = (*desktop->find(share))[1];
    return desktop;
}

bool pair(Target& target, const std::string& share_link) {
    target.page = std::make_unique<BrowserPeer>();
    if (!ack(*target.page, {{"cmd", "open"}, {"url", share_link}, {"settings", kSettings}}, 30s)) return false;
    return target.page
        ->wait_for([](const json& e) { return e["type"] == "state" && e["state"] == "connected"; }, 30s)
        .has_value();
}

// One turn: the stream to one target, each message matched to the motion that carried it out.
bool turn(Target& target, const Options& options) {
    target.place();
    std::this_thread::sleep_for(150ms);
    target.take();
    const auto limit = std::chrono::milliseconds(static_cast<int>(options.seconds * 1000) + 30000);
    if (!ack(*target.page, {{"cmd", "stream"}, {"rate", options.rate}, {"seconds", options.seconds}, {"leg", kLeg}}, limit))
        return false;
    const auto stream = target.page->wait_for("stream", 10s);
    if (!stream) return false;
    std::this_thread::sleep_for(300ms);
    std::vector<test::SentMove> sent;
    for (const auto& m : (*stream)["sent"]) sent.push_back({m["dx"].get<int>(), m["sentAt"].get<double>()});
    const auto seen = target.take();
    if (!options.dump.empty()) {
        std::ofstream out(options.dump + "." + target.short_name + "." + std::to_string(target.turns.size()));
        for (const auto& m : sent) out << "m " << m.dx << " " << std::fixed << m.sent_ms << "\n";
        for (const auto& e : seen) out << "e " << e.x << " " << std::fixed << e.at_ms << "\n";
    }
    target.sent += sent.size();
    target.seen += seen.size();
    std::vector<double> lags;
    for (const auto& lag : test::motion_lags(sent, seen, kStartX))
        if (lag) lags.push_back(*lag);
    target.turns.emplace_back(quantile(lags, 0.5), quantile(lags, 0.99));
    target.lags.insert(target.lags.end(), lags.begin(), lags.end());
    return true;
}

void print(const Target& t) {
    std::printf("  %-28s timed %5zu of %5zu messages, %5zu motion events  p50 %6.3f  p90 %6.3f  p99 %6.3f  max %7.3f ms\n",
                t.name, t.lags.size(), t.sent, t.seen, quantile(t.lags, 0.5), quantile(t.lags, 0.9),
                quantile(t.lags, 0.99), quantile(t.lags, 1.0));
    std::printf("  %-28s each turn, p50 / p99 ms:", "");
    for (const auto& [p50, p99] : t.turns) std::printf("  %.3f / %.3f", p50, p99);
    std::printf("\n");
}

int run(const Options& options) {
    std::string error;
    auto xvfb = test::Xvfb::start(&error);
    if (!xvfb) return std::fprintf(stderr, "Xvfb: %s\n", error.c_str()), 1;
    setenv("DISPLAY", xvfb->display().c_str(), 1);
    auto x_recorder = MotionRecorder::open();
    if (!x_recorder) return std::fprintf(stderr, "no X recorder\n"), 1;
    auto sway = test::HeadlessSway::start(&error);
    if (!sway) return std::fprintf(stderr, "sway: %s\n", error.c_str()), 1;
    auto sway_recorder = SwayMotionRecorder::open(sway->socket(), &error);
    if (!sway_recorder) return std::fprintf(stderr, "sway recorder: %s\n", error.c_str()), 1;

    char pattern[] = "/tmp/corvane-bench-wayland-XXXXXX";
    const std::filesystem::path data_dir = ::mkdtemp(pattern);
    DesktopProcess server(CORVANE_SIGNAL_BINARY, {"--listen", "127.0.0.1:0", "--data-dir", data_dir.string()});
    const std::regex listening(".*listening on 127\\.0\\.0\\.1:([0-9]+) .*");
    if (!eventually([&] { return server.find(listening).has_value(); }, 20s)) return std::fprintf(stderr, "no server\n"), 1;
    const std::string host = "127.0.0.1:" + (*server.find(listening))[1];
    const std::string ca_file = (*server.find(std::regex(".*CA certificate: (.*)")))[1];

    // Each desktop in the session it posts into: an X session, then a Wayland one without X.
    Target x{"XTest under Xvfb", "x"}, wayland{"wlroots on headless sway", "sway"};
    std::string x_link, wayland_link;
    x.desktop = start_desktop(host, ca_file, "x11", &x_link);
    unsetenv("DISPLAY");
    setenv("WAYLAND_DISPLAY", sway->socket().c_str(), 1);
    setenv("XDG_SESSION_TYPE", "wayland", 1);
    wayland.desktop = start_desktop(host, ca_file, "wlroots", &wayland_link);
    setenv("DISPLAY", xvfb->display().c_str(), 1);  // the X recorder's warps open their own connection
    if (!x.desktop || !wayland.desktop) return std::fprintf(stderr, "a desktop printed no share link\n"), 1;
    x.place = [&] { x_recorder->warp(kStartX, kStartY); };
    x.take = [&] {
        std::vector<test::SeenMotion> seen;
        for (const auto& m : x_recorder->take()) seen.push_back({m.x, epoch_ms(m.at)});
        return seen;
    };
    wayland.place = [&] { sway_recorder->place(kStartX, kStartY); };
    wayland.take = [&] { return sway_recorder->take(); };
    if (!pair(x, x_link) || !pair(wayland, wayland_link)) return std::fprintf(stderr, "pairing with a desktop failed\n"), 1;
    std::this_thread::sleep_for(500ms);

    const std::string load_before = load_average();
    const CpuTimes cpu_before = cpu_times();
    for (int round = 0; round < options.rounds; ++round)
        for (Target* target : round % 2 == 0 ? std::vector{&x, &wayland} : std::vector{&wayland, &x})
            if (!turn(*target, options)) return std::fprintf(stderr, "the stream to %s did not finish\n", target->name), 1;
    const CpuTimes cpu_after = cpu_times();
    const double busy = busy_percent(cpu_before, cpu_after);

    std::printf("page send -> motion in the reading window: the same stream, %.0f Hz for %.0f s per turn, %d rounds of two turns, loopback\n",
                options.rate, options.seconds, options.rounds);
    std::printf("  machine: %u cores, load average %s before, %s after; CPU busy %.0f%% during the turns (all processes)\n",
                std::thread::hardware_concurrency(), load_before.c_str(), load_average().c_str(), busy);
    print(x);
    print(wayland);
    const double p50 = quantile(wayland.lags, 0.5) / std::max(1e-9, quantile(x.lags, 0.5));
    const double p99 = quantile(wayland.lags, 0.99) / std::max(1e-9, quantile(x.lags, 0.99));
    std::printf("  sway / X: p50 %.2fx, p99 %.2fx (target: each at most 1.2x)\n", p50, p99);
    std::error_code ec;
    std::filesystem::remove_all(data_dir, ec);
    return 0;
}

}  // namespace
}  // namespace corvane::bench

int main(int argc, char** argv) {
    corvane::bench::Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rate" && i + 1 < argc) options.rate = std::atof(argv[++i]);
        else if (arg == "--seconds" && i + 1 < argc) options.seconds = std::atof(argv[++i]);
        else if (arg == "--rounds" && i + 1 < argc) options.rounds = std::atoi(argv[++i]);
        else if (arg == "--dump" && i + 1 < argc) options.dump = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--rate HZ] [--seconds S] [--rounds N] [--dump PREFIX]\n", argv[0]);
            return 2;
        }
    }
    if (options.rate <= 0 || options.seconds <= 0 || options.rounds <= 0) return std::fprintf(stderr, "bad option\n"), 2;
    return corvane::bench::run(options);
}
