// The phone page over impaired paths (tests/support/impaired_link): Chromium in a network
// namespace of its own, corvane-signal, `corvane --headless` and a private Xvfb in the
// caller's, with delay, jitter and loss between them both ways. For each path, the page as it
// was (the reliable channel alone: its "browserinfo" without the motion channel) and the page
// with the motion channel: a one-finger drag for 5 s (247 moves, 1 CSS px each) and 20 taps,
// timed by an independent X client. One run per row. Run it in a namespace of its own:
//
//   unshare -n sh -c 'ip link set lo up && exec build/bench/remote/bench_lossy_link'
//
// Options: --rows NAME,NAME (unimpaired, 30ms, 30ms-2%, 5%, 80ms-1%), --idle-minutes N: after
// the table, N minutes connected and idle at 5% loss with the motion channel (the link must
// stay up), then the phone frozen on that path (the desktop must notice within 3.5 s).
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "browser_peer.h"
#include "desktop_process.h"
#include "eventually.h"
#include "impaired_link.h"
#include "machine_load.h"
#include "motion_lag.h"
#include "motion_recorder.h"
#include "process_tree.h"
#include "xvfb.h"

namespace corvane::bench {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using test::BrowserPeer;
using test::DesktopProcess;
using test::eventually;
using test::ImpairedLink;

struct Row {
    std::string name;
    std::string label;
    std::string delay;
    double loss;
};

const std::vector<Row> kRows = {
    {"unimpaired", "no impairment", "0", 0},
    {"30ms", "30 +- 10 ms", "30+10", 0},
    {"30ms-2%", "30 +- 10 ms and 2% loss", "30+10", 2},
    {"5%", "5% loss", "0", 5},
    {"80ms-1%", "80 +- 40 ms and 1% loss", "80+40", 1},
};

const json kSettings = {{"mouseSpeed", 1}, {"mouseAcceleration", true}, {"scrollSpeed", 1}, {"scrollReversed", false}};

double epoch_ms(std::chrono::system_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
}

double quantile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(q * values.size()))];
}

struct Figures {
    double p50 = 0, p95 = 0, p99 = 0, max = 0, stall = 0, click_worst = 0;
    std::size_t timed = 0, moves = 0, presses = 0, presses_sent = 0;
    bool exact = false;
    std::string error;
};

// The desktop's side: server and desktop on the path's desktop address, the page beyond it.
struct Setup {
    std::unique_ptr<ImpairedLink> link;
    std::filesystem::path data_dir;
    std::unique_ptr<DesktopProcess> server;
    std::unique_ptr<DesktopProcess> desktop;
    std::unique_ptr<BrowserPeer> page;

    ~Setup() {
        page.reset();
        desktop.reset();
        server.reset();
        link.reset();
        std::error_code ignored;
        if (!data_dir.empty()) std::filesystem::remove_all(data_dir, ignored);
    }

    std::string start(const Row& row, bool motion_channel, std::chrono::seconds life) {
        link = std::make_unique<ImpairedLink>(row.delay, row.loss, life);
        char pattern[] = "/tmp/corvane-bench-lossy-XXXXXX";
        data_dir = ::mkdtemp(pattern);
        const std::string address = ImpairedLink::kDesktopAddress;
        server = std::make_unique<DesktopProcess>(CORVANE_SIGNAL_BINARY, std::vector<std::string>{
            "--listen", address + ":0", "--data-dir", data_dir.string()});
        const std::regex listening(".*listening on [0-9.]+:([0-9]+) .*");
        if (!eventually([&] { return server->find(listening).has_value(); }, 20s)) return "no server";
        const std::string host = address + ":" + (*server->find(listening))[1];
        const std::string ca_file = (*server->find(std::regex(".*CA certificate: (.*)")))[1];
        desktop = std::make_unique<DesktopProcess>(CORVANE_BINARY, std::vector<std::string>{
            "--headless", "--signaling-url", "wss://" + host + "/", "--ca-file", ca_file, "--share-site", host});
        const std::regex share("share link: (https://\\S+)");
        if (!eventually([&] { return desktop->find(share).has_value() && desktop->count("READY") >= 1; }, 15s))
            return "no share link";
        link->as_phone([&] { page = std::make_unique<BrowserPeer>(60s); });
        if (!page->ack({{"cmd", "open"}, {"url", (*desktop->find(share))[1]}, {"settings", kSettings},
                        {"no_motion", !motion_channel}}, 60s))
            return "the page did not open";
        if (!page->wait_for([](const json& e) { return e["type"] == "state" && e["state"] == "connected"; }, 60s))
            return "the page did not connect";
        const bool has_channel = eventually(
            [&] { return desktop->find(std::regex("New DataChannel motion [0-9]+")).has_value(); }, motion_channel ? 10s : 2s);
        if (has_channel != motion_channel) return motion_channel ? "no motion channel" : "a motion channel";
        return "";
    }
};

Figures measure(const Row& row, bool motion_channel, MotionRecorder& recorder) {
    Figures figures;
    Setup setup;
    figures.error = setup.start(row, motion_channel, 120s);
    if (!figures.error.empty()) return figures;
    BrowserPeer& page = *setup.page;
    std::this_thread::sleep_for(1s);
    recorder.warp(300, 400);
    std::this_thread::sleep_for(200ms);
    recorder.take();
    page.send({{"cmd", "sent"}});
    page.wait_for("sent", 10s);

    // 247 moves of one pixel over 5 s, in one direction.
    if (!page.ack({{"cmd", "moves"}, {"count", 247}, {"interval_ms", 20.24}, {"dx", 1}, {"dy", 0}}, 60s))
        return figures.error = "the drag did not finish", figures;
    const auto probe = page.wait_for("probe", 10s);
    if (!probe) return figures.error = "no probe", figures;
    std::this_thread::sleep_for(1500ms);  // what was late arrives
    const auto motions = recorder.take();
    std::vector<test::SentMove> sent;
    int start_x = 0;
    bool first = true;
    for (const auto& m : (*probe)["moves"]) {
        if (m.contains("idle")) continue;
        if (first) {  // the move out of the tap slop: the start of the timed stream
            first = false;
            start_x = 300 + m["dx"].get<int>();
            continue;
        }
        sent.push_back({m["dx"].get<int>(), m["sentAt"].get<double>()});
    }
    std::vector<test::SeenMotion> seen;
    for (const auto& x : motions) seen.push_back({x.x, epoch_ms(x.generated)});
    const auto lags = test::motion_lags(sent, seen, start_x);
    std::vector<double> timed;
    for (const auto& lag : lags)
        if (lag) timed.push_back(*lag);
    figures.moves = sent.size();
    figures.timed = timed.size();
    figures.p50 = quantile(timed, 0.5);
    figures.p95 = quantile(timed, 0.95);
    figures.p99 = quantile(timed, 0.99);
    figures.max = timed.empty() ? 0 : *std::max_element(timed.begin(), timed.end());
    int sum = start_x;
    for (const auto& m : sent) sum += m.dx;
    figures.exact = !motions.empty() && motions.back().x == sum;
    // The longest gap in the X motion stream while the finger moved: from the first timed
    // message's send to the last one's.
    if (!sent.empty()) {
        double last = sent.front().sent_ms;
        for (const auto& motion : seen) {
            if (motion.at_ms < sent.front().sent_ms) continue;
            if (motion.at_ms > sent.back().sent_ms) break;
            figures.stall = std::max(figures.stall, motion.at_ms - last);
            last = motion.at_ms;
        }
    }

    // Twenty taps: each press from its send in the page to the X press.
    std::this_thread::sleep_for(400ms);
    page.send({{"cmd", "sent"}});
    page.wait_for("sent", 10s);
    recorder.take_presses();
    for (int i = 0; i < 20; ++i) {
        page.ack({{"cmd", "tap"}}, 10s);
        std::this_thread::sleep_for(150ms);
    }
    std::this_thread::sleep_for(1500ms);
    page.send({{"cmd", "sent"}});
    const auto tapped = page.wait_for("sent", 10s);
    const auto presses = recorder.take_presses();
    figures.presses = presses.size();
    if (tapped) {
        const auto sent_presses = (*tapped)["presses"].get<std::vector<double>>();
        figures.presses_sent = sent_presses.size();
        for (std::size_t i = 0; i < std::min(sent_presses.size(), presses.size()); ++i)
            figures.click_worst = std::max(figures.click_worst, epoch_ms(presses[i].generated) - sent_presses[i]);
    }
    return figures;
}

// Connected and idle on a lossy path, then the phone frozen there.
int idle_soak(int minutes) {
    Setup setup;
    const auto life = std::chrono::seconds(minutes * 60 + 120);
    const std::string error = setup.start(kRows[3], true, life);
    if (!error.empty()) return std::fprintf(stderr, "idle soak: %s\n", error.c_str()), 1;
    const std::size_t closes = setup.desktop->count("DC CLOSE");
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(minutes);
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(5s);
        if (setup.desktop->find(std::regex("No message from the browser for .*")))
            break;
    }
    const bool stayed = !setup.desktop->find(std::regex("No message from the browser for .*")) &&
                        setup.desktop->count("DC CLOSE") == closes;
    std::printf("idle at 5%% loss for %d min with the motion channel: the link %s\n", minutes,
                stayed ? "stayed up" : "dropped");
    // Frozen: every process of the phone's browser stopped, as a phone whose page froze.
    setup.page->send({{"cmd", "browser_pid"}});
    const auto pid = setup.page->wait_for("browser_pid", 10s);
    if (!pid) return std::fprintf(stderr, "no browser pid\n"), 1;
    const auto frozen_at = std::chrono::steady_clock::now();
    test::signal_tree((*pid)["pid"].get<pid_t>(), SIGSTOP);
    const bool noticed = eventually([&] { return setup.desktop->find(std::regex("No message from the browser for .*")).has_value(); }, 10s);
    const double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - frozen_at).count();
    test::signal_tree((*pid)["pid"].get<pid_t>(), SIGCONT);
    std::printf("a frozen phone on that path: %s after %.2f s\n", noticed ? "noticed" : "not noticed", after);
    return stayed && noticed && after <= 3.5 ? 0 : 1;
}

int run(const std::vector<Row>& rows, int idle_minutes) {
    std::string error;
    auto xvfb = test::Xvfb::start(&error);
    if (!xvfb) return std::fprintf(stderr, "Xvfb: %s\n", error.c_str()), 1;
    setenv("DISPLAY", xvfb->display().c_str(), 1);
    auto recorder = MotionRecorder::open();
    if (!recorder) return std::fprintf(stderr, "no X recorder\n"), 1;
    const std::string load_before = load_average();
    const CpuTimes cpu_before = cpu_times();
    std::printf("phone page over impaired paths: a 5 s drag (247 moves) and 20 taps per row, one run each\n");
    std::printf("| phone's path | channel | motion latency p50 / p95 / max (ms) | longest stall of the X motion stream (ms) "
                "| a click's worst delay (ms) | exact distance | taps seen / sent |\n|---|---|---|---|---|---|---|\n");
    int failures = 0;
    for (const Row& row : rows) {
        for (const bool motion_channel : {false, true}) {
            const Figures f = measure(row, motion_channel, *recorder);
            const char* channel = motion_channel ? "motion channel" : "reliable only";
            if (!f.error.empty()) {
                std::printf("| %s | %s | failed: %s | | | | |\n", row.label.c_str(), channel, f.error.c_str());
                ++failures;
                continue;
            }
            std::printf("| %s | %s | %.1f / %.1f / %.1f (p99 %.1f; %zu of %zu timed) | %.0f | %.1f | %s | %zu / %zu |\n",
                        row.label.c_str(), channel, f.p50, f.p95, f.max, f.p99, f.timed, f.moves, f.stall, f.click_worst,
                        f.exact ? "yes" : "NO", f.presses, f.presses_sent);
            std::fflush(stdout);
        }
    }
    std::printf("machine: %u cores, load average %s before, %s after; CPU busy %.0f%% during the run (all processes)\n",
                std::thread::hardware_concurrency(), load_before.c_str(), load_average().c_str(),
                busy_percent(cpu_before, cpu_times()));
    if (idle_minutes > 0) failures += idle_soak(idle_minutes);
    return failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace corvane::bench

int main(int argc, char** argv) {
    std::vector<corvane::bench::Row> rows = corvane::bench::kRows;
    int idle_minutes = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rows" && i + 1 < argc) {
            rows.clear();
            std::stringstream names(argv[++i]);
            for (std::string name; std::getline(names, name, ',');)
                for (const auto& row : corvane::bench::kRows)
                    if (row.name == name) rows.push_back(row);
        } else if (arg == "--idle-minutes" && i + 1 < argc) {
            idle_minutes = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--rows NAME,...] [--idle-minutes N]\n", argv[0]);
            return 2;
        }
    }
    return corvane::bench::run(rows, idle_minutes);
}
