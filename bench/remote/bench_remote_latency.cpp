// The phone page's pointer latency end to end: from the page's handling of a touch move to
// the X server's motion event, through corvane-signal, `corvane --headless` and headless
// Chromium with touch emulation, on loopback. In the same run, the floor: the same page
// and messages to a stand-in desktop (a second page) that only echoes them.
//
// Run it inside a network namespace of its own (see README.md):
//   unshare -n bench/remote/in_private_network.sh build-remote/bench/remote/bench_remote_latency
// Options: --moves N (2000), --rate HZ (120), --dump FILE (per message: page handling, send
// and X arrival times in ms since the Unix epoch; FILE.raw: every message and X motion).
// --stream HZ instead: ten seconds of motion messages at HZ straight from the page's data
// channel (a display faster than headless Chromium's frames), timed from the page's send
// to the X motion, in all and in the first and the last second.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "machine_load.h"
#include "browser_peer.h"
#include "desktop_process.h"
#include "eventually.h"
#include "motion_lag.h"
#include "motion_recorder.h"
#include "xvfb.h"

namespace corvane::bench {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using test::BrowserPeer;
using test::DesktopProcess;
using test::eventually;

struct Summary {
    std::size_t n = 0;
    double p50 = 0, p90 = 0, p99 = 0, max = 0;
};

Summary summarize(std::vector<double> values) {
    Summary s;
    s.n = values.size();
    if (values.empty()) return s;
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) { return values[std::min(values.size() - 1, static_cast<std::size_t>(q * values.size()))]; };
    s.p50 = at(0.50);
    s.p90 = at(0.90);
    s.p99 = at(0.99);
    s.max = values.back();
    return s;
}

void print(const char* what, const Summary& s) {
    std::printf("  %-46s n=%5zu  p50 %6.3f  p90 %6.3f  p99 %6.3f  max %7.3f ms\n", what, s.n, s.p50, s.p90, s.p99, s.max);
}

std::string random_pairing_id() {
    static const std::string alphabet = "abcdefghijkmnpqrstuvwxyz23456789";
    std::random_device device;
    std::string id;
    for (int group = 0; group < 4; ++group) {
        if (group) id += '-';
        for (int i = 0; i < 6; ++i) id += alphabet[device() % alphabet.size()];
    }
    return id;
}

double epoch_ms(std::chrono::system_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
}

struct Run {
    int moves = 2000;
    double rate = 120;
    std::string dump;
    double stream_rate = 0;  // > 0: the stream run
};

bool ack(BrowserPeer& page, const json& command, std::chrono::milliseconds limit = 30s) { return page.ack(command, limit); }

bool connected(BrowserPeer& page, std::chrono::milliseconds limit) {
    return page.wait_for([](const json& e) { return e["type"] == "state" && e["state"] == "connected"; }, limit).has_value();
}

json moves_command(const Run& run) {
    // Back and forth in legs of 250 CSS pixels: the finger stays on the touchpad, the X
    // pointer on the screen.
    return {{"cmd", "moves"}, {"count", run.moves}, {"interval_ms", 1000.0 / run.rate}, {"dx", 1}, {"dy", 0}, {"leg", 250}};
}

const json kSettings = {{"mouseSpeed", 1}, {"mouseAcceleration", true}, {"scrollSpeed", 1}, {"scrollReversed", false}};

void print_window(const char* what, const test::Window& w) {
    std::printf("  %-46s n=%5zu of %5zu  p50 %6.3f  p90 %6.3f  p99 %6.3f ms\n", what, w.lags.size(), w.sent,
                w.quantile(0.5), w.quantile(0.9), w.quantile(0.99));
}

// Ten seconds of motion at `rate` from the page to the desktop, each message timed from the
// page's send to the X motion event that carried it out.
int stream_run(BrowserPeer& page, MotionRecorder& recorder, const std::string& share_link, double rate) {
    const std::string load_before = load_average();
    const CpuTimes cpu_before = cpu_times();
    if (!ack(page, {{"cmd", "open"}, {"url", share_link}, {"settings", kSettings}}) || !connected(page, 30s))
        return std::fprintf(stderr, "pairing with the desktop failed\n"), 1;
    std::this_thread::sleep_for(500ms);
    recorder.warp(640, 400);
    std::this_thread::sleep_for(100ms);
    recorder.take();
    if (!ack(page, {{"cmd", "stream"}, {"rate", rate}, {"seconds", 10}, {"leg", 125}}, 60s))
        return std::fprintf(stderr, "the stream did not finish\n"), 1;
    const auto stream = page.wait_for("stream", 10s);
    if (!stream) return std::fprintf(stderr, "no stream report\n"), 1;
    std::this_thread::sleep_for(300ms);
    std::vector<test::SentMove> sent;
    for (const auto& m : (*stream)["sent"]) sent.push_back({m["dx"].get<int>(), m["sentAt"].get<double>()});
    std::vector<test::SeenMotion> seen;
    for (const auto& x : recorder.take()) seen.push_back({x.x, epoch_ms(x.at)});
    const CpuTimes cpu_after = cpu_times();
    const double busy = busy_percent(cpu_before, cpu_after);

    const auto lags = test::motion_lags(sent, seen, 640);
    const double start = sent.empty() ? 0 : sent.front().sent_ms;
    std::printf("motion stream, %zu messages at %.0f Hz for 10 s, page send -> X motion event, loopback\n", sent.size(), rate);
    std::printf("  machine: %u cores, load average %s before, %s after; CPU busy %.0f%% during the run (all processes)\n",
                std::thread::hardware_concurrency(), load_before.c_str(), load_average().c_str(), busy);
    std::printf("  X motion events: %zu\n", seen.size());
    print_window("all", test::lag_window(sent, lags, start, start + 11000));
    print_window("first second", test::lag_window(sent, lags, start, start + 1000));
    print_window("last second", test::lag_window(sent, lags, start + 9000, start + 10000));
    return 0;
}

int main_checked(const Run& run) {
    std::string error;
    auto xvfb = test::Xvfb::start(&error);
    if (!xvfb) return std::fprintf(stderr, "Xvfb: %s\n", error.c_str()), 1;
    setenv("DISPLAY", xvfb->display().c_str(), 1);
    auto recorder = MotionRecorder::open();
    if (!recorder) return std::fprintf(stderr, "no X recorder\n"), 1;

    char pattern[] = "/tmp/corvane-bench-remote-XXXXXX";
    // Removed however the run ends (the stream run and every early failure return early),
    // after the server that writes into it has stopped.
    struct RemovedAtEnd {
        std::filesystem::path path;
        ~RemovedAtEnd() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } data_folder{::mkdtemp(pattern)};
    const std::filesystem::path& data_dir = data_folder.path;
    DesktopProcess server(CORVANE_SIGNAL_BINARY, {"--listen", "127.0.0.1:0", "--data-dir", data_dir.string()});
    const std::regex listening(".*listening on 127\\.0\\.0\\.1:([0-9]+) .*");
    if (!eventually([&] { return server.find(listening).has_value(); }, 20s)) return std::fprintf(stderr, "no server\n"), 1;
    const std::string host = "127.0.0.1:" + (*server.find(listening))[1];
    const std::string ca_file = (*server.find(std::regex(".*CA certificate: (.*)")))[1];

    DesktopProcess desktop(CORVANE_BINARY, {"--headless", "--signaling-url", "wss://" + host + "/", "--ca-file", ca_file,
                                            "--share-site", host, "--ice-loopback"});
    const std::regex share("share link: (https://\\S+)");
    if (!eventually([&] { return desktop.find(share).has_value(); }, 15s)) return std::fprintf(stderr, "no share link\n"), 1;
    const std::string share_link = (*desktop.find(share))[1];

    BrowserPeer page;
    if (run.stream_rate > 0) return stream_run(page, *recorder, share_link, run.stream_rate);
    const std::string load_before = load_average();
    const CpuTimes cpu_before = cpu_times();
    const auto began = std::chrono::steady_clock::now();

    // The floor: the page against an echoing stand-in desktop.
    const std::string echo_id = random_pairing_id();
    if (!ack(page, {{"cmd", "open"}, {"url", "https://" + host + "/" + echo_id}, {"settings", kSettings}}))
        return std::fprintf(stderr, "the page did not open\n"), 1;
    if (!ack(page, {{"cmd", "echo_desktop"}, {"url", "wss://" + host + "/"}, {"id", echo_id}}))
        return std::fprintf(stderr, "the echo peer did not start\n"), 1;
    if (!connected(page, 30s)) {
        for (const auto& line : server.lines()) std::fprintf(stderr, "corvane-signal: %s\n", line.c_str());
        return std::fprintf(stderr, "the page did not pair with the echo peer\n"), 1;
    }
    if (!ack(page, moves_command(run), 120s)) return std::fprintf(stderr, "the floor's moves did not finish\n"), 1;
    const auto floor_probe = page.wait_for("probe", 10s);
    if (!floor_probe) return std::fprintf(stderr, "no floor probe\n"), 1;
    if (!ack(page, {{"cmd", "close_context"}})) return std::fprintf(stderr, "the floor's context did not close\n"), 1;

    // The product: the page at the desktop's share link, the X pointer watched.
    recorder->warp(640, 400);
    if (!ack(page, {{"cmd", "open"}, {"url", share_link}, {"settings", kSettings}}) || !connected(page, 30s))
        return std::fprintf(stderr, "pairing with the desktop failed\n"), 1;
    std::this_thread::sleep_for(500ms);
    recorder->warp(640, 400);
    std::this_thread::sleep_for(100ms);
    recorder->take();
    if (!ack(page, moves_command(run), 120s)) return std::fprintf(stderr, "the moves did not finish\n"), 1;
    const auto probe = page.wait_for("probe", 10s);
    if (!probe) return std::fprintf(stderr, "no probe\n"), 1;
    std::this_thread::sleep_for(200ms);
    const auto motions = recorder->take();

    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const CpuTimes cpu_after = cpu_times();
    const std::string load_after = load_average();

    // Floor: one way (page handling to the echo peer's arrival) and the round trip.
    std::vector<double> floor_one_way, floor_round_trip, floor_from_trigger;
    const auto& echoes = (*floor_probe)["echoes"];
    const auto& arrivals = (*floor_probe)["echo_arrivals"];
    std::size_t floor_sent = 0;
    for (const auto& m : (*floor_probe)["moves"]) {
        if (m.contains("idle")) continue;
        const double handled = m["handledAt"];
        if (floor_sent < arrivals.size()) {
            floor_one_way.push_back(arrivals[floor_sent].get<double>() - handled);
            floor_from_trigger.push_back(arrivals[floor_sent].get<double>() - m["triggeredAt"].get<double>());
        }
        if (floor_sent < echoes.size()) floor_round_trip.push_back(echoes[floor_sent].get<double>() - handled);
        ++floor_sent;
    }

    // Product. Right after a message's immediate move the pointer stands at the position it
    // had when the history last started (at the first message, after a "mouseidle") plus
    // the sum of the whole steps since; the first motion event that reaches it, in the
    // direction of the step, is that message's effect. A message after a start moves by its
    // full step, which finds the new starting position. Where the previous message's
    // half-step look-ahead got there before the message was sent, no event belongs to it: it
    // is counted as predicted, not timed.
    std::vector<double> latency, latency_from_trigger, latency_from_send, latency_generated;
    std::size_t predicted = 0, unmatched = 0, sent_to_desktop = 0;
    std::ofstream dump;
    if (!run.dump.empty()) dump.open(run.dump);
    const auto& moves = (*probe)["moves"];
    if (!run.dump.empty()) {
        std::ofstream raw(run.dump + ".raw");
        for (const auto& m : moves) {
            if (m.contains("idle")) raw << "idle\n";
            else raw << fmt::format("m {} {:.3f} {:.3f}\n", m["dx"].get<int>(), m["handledAt"].get<double>(), m["sentAt"].get<double>());
        }
        for (const auto& x : motions)
            raw << fmt::format("x {} {} {:.3f} {:.3f}\n", x.x, x.y, epoch_ms(x.at), epoch_ms(x.generated));
    }
    bool fresh = true;
    int target = 0;
    std::size_t cursor = 0;  // the event matched last
    for (std::size_t i = 0; i < moves.size(); ++i) {
        if (moves[i].contains("idle")) {
            fresh = true;
            continue;
        }
        ++sent_to_desktop;
        const int dx = moves[i]["dx"];
        const double handled = moves[i]["handledAt"];
        const double sent = moves[i]["sentAt"];
        std::size_t k = fresh && cursor > 0 ? cursor + 1 : cursor;
        // Nothing is searched for beyond a second after the send: a lost match must not carry
        // the search into the rest of the run.
        const auto in_reach = [&](std::size_t j) { return j < motions.size() && epoch_ms(motions[j].at) < sent + 1000; };
        if (fresh) {
            // The first event from here that moves by the full step.
            while (in_reach(k) && !(k > 0 && motions[k].x - motions[k - 1].x == dx && epoch_ms(motions[k].at) >= sent)) ++k;
            if (in_reach(k)) target = motions[k].x;
        } else {
            target += dx;
            while (in_reach(k) && !(dx > 0 ? motions[k].x >= target : motions[k].x <= target)) ++k;
        }
        if (!in_reach(k)) {
            if (std::getenv("CORVANE_BENCH_DEBUG") && unmatched < 3)
                std::fprintf(stderr, "unmatched message %zu: dx %d, target %d, fresh %d, cursor x %d\n", i, dx, target, fresh,
                             cursor < motions.size() ? motions[cursor].x : -1);
            ++unmatched;
            fresh = true;  // lost: find the way again from the next full step
            continue;
        }
        fresh = false;
        cursor = k;
        const double arrived = epoch_ms(motions[k].at);
        if (arrived < sent) {
            ++predicted;
            continue;
        }
        latency.push_back(arrived - handled);
        latency_from_trigger.push_back(arrived - moves[i]["triggeredAt"].get<double>());
        latency_from_send.push_back(arrived - sent);
        latency_generated.push_back(epoch_ms(motions[k].generated) - handled);
        if (dump) dump << fmt::format("{} {:.3f} {:.3f} {:.3f} {:.3f}\n", i, handled, sent, arrived, arrived - handled);
    }

    const double busy = busy_percent(cpu_before, cpu_after);
    std::printf("phone page pointer latency, %d touch moves at %.0f Hz, loopback (%.1f s)\n", run.moves, run.rate, elapsed);
    std::printf("  machine: %u cores, load average %s before, %s after; CPU busy %.0f%% during the run (all processes)\n",
                std::thread::hardware_concurrency(), load_before.c_str(), load_after.c_str(), busy);
    std::printf("  messages sent: %zu to the echo, %zu to the desktop; X motion events: %zu\n", floor_sent, sent_to_desktop,
                motions.size());
    print("sending page event -> X motion event", summarize(latency_from_trigger));
    print("oldest page event carried -> X motion event", summarize(latency));
    print("page send -> X motion event", summarize(latency_from_send));
    print("oldest page event -> X server's event time", summarize(latency_generated));
    print("floor: sending page event -> echo peer", summarize(floor_from_trigger));
    print("floor: oldest page event -> echo peer", summarize(floor_one_way));
    print("floor: oldest page event -> echo back", summarize(floor_round_trip));
    std::printf("  desktop messages whose position the look-ahead reached first: %zu; unmatched: %zu\n", predicted, unmatched);
    return 0;
}

}  // namespace
}  // namespace corvane::bench

int main(int argc, char** argv) {
    corvane::bench::Run run;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--moves" && i + 1 < argc) run.moves = std::atoi(argv[++i]);
        else if (arg == "--rate" && i + 1 < argc) run.rate = std::atof(argv[++i]);
        else if (arg == "--dump" && i + 1 < argc) run.dump = argv[++i];
        else if (arg == "--stream" && i + 1 < argc) run.stream_rate = std::atof(argv[++i]);
        else {
            std::fprintf(stderr, "usage: %s [--moves N] [--rate HZ] [--dump FILE] | --stream HZ\n", argv[0]);
            return 2;
        }
    }
    return corvane::bench::main_checked(run);
}
