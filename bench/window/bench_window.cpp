// Start-up and memory of the application with its window, measured as a person would see
// them: from the process's start until the window shows the share link (the link's pill
// and the QR code under it are on the screen, read back from the X server), and the
// proportional set size of the program and WebKit's web and network processes with the
// page loaded.
//
// Run in a loopback-only namespace (it starts its own Xvfb and TLS test signaling server):
//   unshare -n sh -c 'ip link set lo up && exec build/bench/window/bench_window [starts]'
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

}  // namespace

int main(int argc, char** argv) {
    const int starts = argc > 1 ? std::atoi(argv[1]) : 5;
    std::string error;
    auto xvfb = corvane::test::Xvfb::start(&error);
    if (!xvfb) {
        std::fprintf(stderr, "no Xvfb: %s\n", error.c_str());
        return 1;
    }
    setenv("DISPLAY", xvfb->display().c_str(), 1);
    corvane::test::TestSignalingServer server;
    auto x = corvane::test::XWindowClient::open();
    const corvane::test::Rgb main_colour{0x0a, 0xa8, 0xa7}, black{0, 0, 0};

    std::vector<double> window_ms, link_ms, cpu_used, pss_mb;
    for (int i = 0; i < starts; ++i) {
        const auto begin = Clock::now();
        corvane::test::DesktopProcess desktop(CORVANE_BINARY, {"--signaling-url", server.url(), "--ca-file",
                                                               corvane::test::TestSignalingServer::ca_file()});
        std::optional<unsigned long> window;
        double mapped = -1, shown = -1, cpu = 0;
        std::string cpu_parts;
        while (ms_since(begin) < 20000) {
            if (!window && (window = x->find_viewable("corvane"))) mapped = ms_since(begin);
            if (window) {
                // The middle strip, where the link and the QR code are centred: reading the
                // whole window this often would take CPU from the application.
                const auto picture = x->picture(*window, 380, 0, 200, 540);
                long pill = 0, dark = 0;
                for (const auto& p : picture.pixels) pill += p == main_colour, dark += p == black;
                if (pill > 3000 && dark > 1000) {
                    shown = ms_since(begin);
                    // What the start cost in CPU, whatever else the machine was doing.
                    cpu = 0;
                    cpu_parts.clear();
                    for (const int pid : process_tree(child_named("corvane"))) {
                        cpu += cpu_ms(pid);
                        cpu_parts += " " + name_of(pid) + "=" + std::to_string(static_cast<int>(cpu_ms(pid)));
                    }
                    break;
                }
            }
            std::this_thread::sleep_for(10ms);
        }
        if (shown < 0) {
            std::fprintf(stderr, "start %d: the share link did not show\n", i);
            return 1;
        }
        window_ms.push_back(mapped);
        link_ms.push_back(shown);
        cpu_used.push_back(cpu);

        // Memory once the page has settled.
        std::this_thread::sleep_for(1500ms);
        const int app = child_named("corvane");
        long total = 0;
        std::string parts;
        for (const int pid : process_tree(app)) {
            const long kb = pss_kb(pid);
            total += kb;
            parts += " " + name_of(pid) + "=" + std::to_string(kb / 1024) + "MB";
        }
        pss_mb.push_back(static_cast<double>(total) / 1024.0);
        std::printf("start %d: window mapped %.0f ms, share link and QR code shown %.0f ms (CPU %.0f ms:%s), "
                    "PSS %.1f MB (%s )\n",
                    i, mapped, shown, cpu, cpu_parts.c_str(), pss_mb.back(), parts.c_str());
        std::fflush(stdout);
        desktop.signal_and_wait(SIGTERM, 10s);
    }
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("median of %d starts: window mapped %.0f ms, share link shown %.0f ms (CPU used by then %.0f ms); "
                "PSS %.1f MB; load average %.2f\n",
                starts, median(window_ms), median(link_ms), median(cpu_used), median(pss_mb), load[0]);
    return 0;
}
