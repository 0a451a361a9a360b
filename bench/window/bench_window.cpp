// Start-up and memory of the application with its window, measured as a person would see
// them: from the process's start until the window shows the share link (the link's pill
// and the QR code under it are on the screen, read back from the X server), and the
// proportional set size of the program and WebKit's web and network processes with the
// page loaded. Each round also starts the floor (window_floor: a minimal WebKitGTK window
// with the same rendering choices showing a static pill and square), in alternating order,
// and the summary gives corvane's time as a multiple of the floor's.
//
// Run in a loopback-only namespace (it starts its own Xvfb and TLS test signaling server):
//   unshare -n sh -c 'ip link set lo up && exec build/bench/window/bench_window [rounds [corvane...]]'
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop_process.h"
#include "test_signaling_server.h"
#include "x_window_client.h"
#include "xvfb.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int parent_of(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    int parent = -1;
    rest >> state >> parent;
    return parent;
}

std::vector<int> all_pids() {
    std::vector<int> pids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (!name.empty() && std::all_of(name.begin(), name.end(), ::isdigit)) pids.push_back(std::stoi(name));
    }
    return pids;
}

// `root` and every process below it.
std::set<int> process_tree(int root) {
    std::set<int> tree{root};
    bool grew = true;
    const auto pids = all_pids();
    while (grew) {
        grew = false;
        for (const int pid : pids)
            if (!tree.count(pid) && tree.count(parent_of(pid))) grew = tree.insert(pid).second || grew;
    }
    return tree;
}

std::string name_of(int pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// CPU time (user and system, all threads) that a process has used so far, in ms.
double cpu_ms(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15; ++i) {
        rest >> field;
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Pss of one process in kB, from smaps_rollup.
long pss_kb(int pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);)
        if (line.rfind("Pss:", 0) == 0) return std::strtol(line.c_str() + 4, nullptr, 10);
    return 0;
}

int child_named(const std::string& name) {
    for (const int pid : all_pids())
        if (parent_of(pid) == getpid() && name_of(pid) == name) return pid;
    return -1;
}

// What is started and how it is recognised.
struct Subject {
    std::string label;
    std::string binary;
    std::vector<std::string> args;
    std::string window_title;
    std::string process_name;  // as /proc/PID/comm says it (15 characters at most)
};

struct Start {
    double mapped = -1, shown = -1, cpu = 0, pss_mb = 0;
    std::string cpu_parts, pss_parts;
};

// One start: until the pill and the dark square of the QR code are on the screen, then
// the memory once the page has settled. Nothing when the link did not show.
std::optional<Start> measure(const Subject& subject, corvane::test::XWindowClient& x) {
    const corvane::test::Rgb main_colour{0x0a, 0xa8, 0xa7}, black{0, 0, 0};
    Start start;
    const auto begin = Clock::now();
    corvane::test::DesktopProcess process(subject.binary, subject.args);
    std::optional<unsigned long> window;
    while (ms_since(begin) < 20000) {
        if (!window && (window = x.find_viewable(subject.window_title))) start.mapped = ms_since(begin);
        if (window) {
            // The middle strip, where the link and the QR code are centred: reading the
            // whole window this often would take CPU from the application.
            const auto picture = x.picture(*window, 380, 0, 200, 540);
            long pill = 0, dark = 0;
            for (const auto& p : picture.pixels) pill += p == main_colour, dark += p == black;
            if (pill > 3000 && dark > 1000) {
                start.shown = ms_since(begin);
                // What the start cost in CPU, whatever else the machine was doing.
                for (const int pid : process_tree(child_named(subject.process_name))) {
                    start.cpu += cpu_ms(pid);
                    start.cpu_parts.append(" ").append(name_of(pid)).append("=").append(std::to_string(static_cast<int>(cpu_ms(pid))));
                }
                break;
            }
        }
        std::this_thread::sleep_for(10ms);
    }
    if (start.shown < 0) return std::nullopt;

    std::this_thread::sleep_for(1500ms);
    long total = 0;
    for (const int pid : process_tree(child_named(subject.process_name))) {
        const long kb = pss_kb(pid);
        total += kb;
        start.pss_parts.append(" ").append(name_of(pid)).append("=").append(std::to_string(kb / 1024)).append("MB");
    }
    start.pss_mb = static_cast<double>(total) / 1024.0;
    process.signal_and_wait(SIGTERM, 10s);
    return start;
}

struct Series {
    std::vector<double> mapped, shown, cpu, pss_mb;
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    // Other builds' corvane, to compare builds against each other and the same floor in one
    // alternated run; this build's when none is named.
    std::vector<std::string> programs;
    for (int i = 2; i < argc; ++i) programs.emplace_back(argv[i]);
    if (programs.empty()) programs.emplace_back(CORVANE_BINARY);
    std::string error;
    auto xvfb = corvane::test::Xvfb::start(&error);
    if (!xvfb) {
        std::fprintf(stderr, "no Xvfb: %s\n", error.c_str());
        return 1;
    }
    setenv("DISPLAY", xvfb->display().c_str(), 1);
    corvane::test::TestSignalingServer server;
    auto x = corvane::test::XWindowClient::open();

    // The floor last; each corvane is labelled by its place on the command line.
    std::vector<Subject> subjects;
    for (std::size_t i = 0; i < programs.size(); ++i) {
        const std::string label = programs.size() == 1 ? "corvane" : "corvane" + std::to_string(i + 1);
        subjects.push_back({label, programs[i],
                            {"--signaling-url", server.url(), "--ca-file",
                             corvane::test::TestSignalingServer::ca_file()},
                            "corvane", "corvane"});
    }
    subjects.push_back({"floor", WINDOW_FLOOR_BINARY, {}, "window floor", "window_floor"});
    const std::size_t count = subjects.size(), floor = count - 1;
    std::vector<Series> series(count);
    std::vector<std::vector<double>> ratios(floor);
    for (int i = 0; i < rounds; ++i) {
        std::vector<double> shown(count, 0);
        // Rotate which goes first, so that none always follows another's exit.
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t which = (static_cast<std::size_t>(i) + k) % count;
            const Subject& subject = subjects[which];
            const auto start = measure(subject, *x);
            if (!start) {
                std::fprintf(stderr, "round %d: %s: the share link did not show\n", i, subject.label.c_str());
                return 1;
            }
            series[which].mapped.push_back(start->mapped);
            series[which].shown.push_back(start->shown);
            series[which].cpu.push_back(start->cpu);
            series[which].pss_mb.push_back(start->pss_mb);
            shown[which] = start->shown;
            std::printf("round %d %-8s: window mapped %.0f ms, share link and QR code shown %.0f ms (CPU %.0f ms:%s), "
                        "PSS %.1f MB (%s )\n",
                        i, subject.label.c_str(), start->mapped, start->shown, start->cpu, start->cpu_parts.c_str(),
                        start->pss_mb, start->pss_parts.c_str());
            std::fflush(stdout);
        }
        for (std::size_t which = 0; which < floor; ++which) ratios[which].push_back(shown[which] / shown[floor]);
    }
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    for (std::size_t which = 0; which < count; ++which)
        std::printf("median of %d starts, %-8s: window mapped %.0f ms, link shown %.0f ms (CPU used by then %.0f ms); "
                    "PSS %.1f MB\n",
                    rounds, subjects[which].label.c_str(), median(series[which].mapped),
                    median(series[which].shown), median(series[which].cpu), median(series[which].pss_mb));
    for (std::size_t which = 0; which < floor; ++which)
        std::printf("%s / floor, link shown: %.2fx (ratio of the medians), %.2fx (median of the rounds' ratios); "
                    "CPU %.2fx; load average %.2f\n",
                    subjects[which].label.c_str(), median(series[which].shown) / median(series[floor].shown),
                    median(ratios[which]), median(series[which].cpu) / median(series[floor].cpu), load[0]);
    return 0;
}
