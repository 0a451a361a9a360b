// Process start to "READY" (registered at the signaling server and its ICE server list in
// hand) against the real corvane-signal, beside the floor of merely starting the program
// (`corvane --version` to its exit), in alternating rounds of one run. Run in a loopback-only
// namespace:
//   unshare -n sh -c 'ip link set lo up && exec build/bench/startup/bench_ready'
// Options: --rounds N (15), --desktop PATH (another corvane binary, to compare builds).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "desktop_process.h"

extern char** environ;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

double quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!pred()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(200us);
    }
    return true;
}

// Exec of the program to its exit, output thrown away.
double version_run(const std::string& binary) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string flag = "--version";
    char* argv[] = {const_cast<char*>(binary.c_str()), flag.data(), nullptr};
    const auto begin = Clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return ms_since(begin);
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

void report(const char* what, const std::vector<double>& values) {
    std::printf("%s (ms): median %.1f, p90 %.1f, min %.1f\n", what, quantile(values, 0.5), quantile(values, 0.9),
                quantile(values, 0.0));
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 15;
    std::string desktop_binary = CORVANE_BINARY;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
        else if (arg == "--desktop" && i + 1 < argc) desktop_binary = argv[++i];
        else {
            std::fprintf(stderr, "usage: bench_ready [--rounds N] [--desktop PATH]\n");
            return 2;
        }
    }
    std::printf("load before: %s\n", load_average().c_str());
    char pattern[] = "/tmp/corvane-bench-ready-XXXXXX";
    const std::filesystem::path data_dir = ::mkdtemp(pattern);
    int status = 0;
    {
        corvane::test::DesktopProcess server(CORVANE_SIGNAL_BINARY, {"--listen", "127.0.0.1:0", "--data-dir", data_dir.string()});
        const std::regex listening(".*listening on 127\\.0\\.0\\.1:([0-9]+) .*");
        const std::regex ca(".*CA certificate: (.*)");
        if (!wait_until([&] { return server.find(listening) && server.find(ca); }, 20s)) {
            std::fprintf(stderr, "corvane-signal did not start\n");
            return 1;
        }
        const std::string host = "127.0.0.1:" + (*server.find(listening))[1];
        const std::string ca_file = (*server.find(ca))[1];

        std::vector<double> floor, ready, connect;
        for (int i = 0; i < rounds && status == 0; ++i) {
            floor.push_back(version_run(desktop_binary));
            const auto begin = Clock::now();
            corvane::test::DesktopProcess desktop(desktop_binary, {"--headless", "--signaling-url", "wss://" + host + "/",
                                                                   "--ca-file", ca_file, "--share-site", host});
            // The connection's own part: from the first connect line to READY, as seen here.
            if (!wait_until([&] { return desktop.count("websocket: connecting...") > 0; }, 10s)) {
                std::fprintf(stderr, "round %d: no connect\n", i);
                status = 1;
                break;
            }
            const auto connecting = Clock::now();
            if (!wait_until([&] { return desktop.count("READY") > 0; }, 10s)) {
                std::fprintf(stderr, "round %d: no READY\n", i);
                status = 1;
                break;
            }
            ready.push_back(ms_since(begin));
            connect.push_back(ms_since(connecting));
            desktop.signal_and_wait(SIGTERM, 10s);
        }
        if (status == 0) {
            report("exec of corvane --version to its exit", floor);
            report("process start -> READY against corvane-signal", ready);
            report("\"websocket: connecting...\" -> READY", connect);
            std::printf("ratio of the medians: %.2f\n", quantile(ready, 0.5) / quantile(floor, 0.5));
        }
    }
    std::filesystem::remove_all(data_dir);
    std::printf("load after: %s\n", load_average().c_str());
    return status;
}
