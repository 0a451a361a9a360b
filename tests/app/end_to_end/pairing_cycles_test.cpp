// Nothing stays behind per pairing: corvane-signal, `corvane --headless` and the phone page in
// headless Chromium (one browser, a new page each time) pair and part 50 times; the desktop's
// threads and descriptors come back to their values after the first pairing, and its
// resident memory stays within 5 MB of it. Runs in a loopback-only network namespace.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>

#include "browser_peer.h"
#include "desktop_process.h"
#include "eventually.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// One sample of what a process holds, read from /proc.
struct Footprint {
    std::size_t threads = 0;
    std::size_t descriptors = 0;
    long rss_kb = 0;
};

std::ostream& operator<<(std::ostream& out, const Footprint& f) {
    return out << f.threads << " threads, " << f.descriptors << " descriptors, " << f.rss_kb << " kB resident";
}

// Counts the direct entries of a directory. The error_code overloads keep it from throwing: a
// directory that cannot be opened, such as that of a process already gone, counts as 0.
std::size_t entries(const std::filesystem::path& dir) {
    std::size_t n = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(dir, error); !error && it != std::filesystem::directory_iterator();
         it.increment(error))
        ++n;
    return n;
}

// Linux lists one entry per thread under task and one per open descriptor under fd. Listing them
// from here opens descriptors in the test process, so the measured one is not disturbed.
Footprint footprint_of(pid_t pid) {
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    Footprint f;
    f.threads = entries(proc / "task");
    f.descriptors = entries(proc / "fd");
    std::ifstream status(proc / "status");
    // "VmRSS:" is 6 characters long; atol skips the blanks after it and stops at the unit, so
    // "VmRSS:   5120 kB" gives 5120.
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) f.rss_kb = std::atol(line.c_str() + 6);
    return f;
}

// Includes the first pairing, which sets the baseline.
constexpr int kCycles = 50;

TEST(PairingCycles, ThreadsDescriptorsAndMemoryStayFlat) {
    char pattern[] = "/tmp/corvane-cycles-XXXXXX";
    const std::filesystem::path data_dir = ::mkdtemp(pattern);
    // Port 0 lets the system choose, so the real port is read back from the server's own output.
    DesktopProcess server(CORVANE_SIGNAL_BINARY, {"--listen", "127.0.0.1:0", "--data-dir", data_dir.string()});
    const std::regex listening(".*listening on 127\\.0\\.0\\.1:([0-9]+) .*");
    const std::regex ca(".*CA certificate: (.*)");
    ASSERT_TRUE(eventually([&] { return server.find(listening).has_value(); }, 20s));
    const std::string host = "127.0.0.1:" + (*server.find(listening))[1];
    const std::string ca_file = (*server.find(ca))[1];

    DesktopProcess desktop(CORVANE_BINARY, {"--headless", "--signaling-url", "wss://" + host + "/", "--ca-file", ca_file,
                                            "--share-site", host, "--ice-loopback"});
    const std::regex share("share link: (https://127\\.0\\.0\\.1:[0-9]+/[a-z2-9-]+)");
    ASSERT_TRUE(eventually([&] { return desktop.find(share).has_value(); }, 15s));
    const std::string link = (*desktop.find(share))[1];
    // This first READY, before any pairing, is the one that the count in pair_and_part builds on.
    ASSERT_TRUE(eventually([&] { return desktop.count("READY") == 1; }, 15s));

    BrowserPeer page;
    // Sends a command and waits for the reply that carries the same cmd. An error reply ends the
    // wait too, so a refused command fails at once and not after 30 seconds.
    const auto ack = [&](const json& command) {
        const std::string cmd = command["cmd"];
        page.send(command);
        const auto reply = page.wait_for(
            [&](const json& e) { return e.value("cmd", "") == cmd && (e["type"] == "ack" || e["type"] == "error"); }, 30s);
        return reply && (*reply)["type"] == "ack";
    };
    const auto connected = [&] {
        return page.wait_for([](const json& e) { return e["type"] == "state" && e["state"] == "connected"; }, 30s)
            .has_value();
    };

    // One pairing: the page connects, then leaves; done once the desktop waits again.
    const auto pair_and_part = [&](int cycle, bool first) {
        // Takes out the state events left by the page before, so that an old "connected" cannot
        // satisfy the wait below.
        page.take_all("state");
        if (!ack(first ? json{{"cmd", "open"}, {"url", link}} : json{{"cmd", "reopen"}})) return false;
        if (!connected()) return false;
        if (!ack({{"cmd", "close_page"}})) return false;
        // One READY came before any pairing and each finished one adds another. With cycle counted
        // from 0, the total is 2 after the first pairing and 51 after the fiftieth.
        return eventually([&] { return desktop.count("READY") == static_cast<std::size_t>(cycle) + 2; }, 30s);
    };

    // The baseline is taken after one pairing, so what the desktop sets up once, on first use,
    // does not count as growth.
    ASSERT_TRUE(pair_and_part(0, true));
    // The link's end finishes on webrtcbin's side after "READY": measured once it settled.
    std::this_thread::sleep_for(500ms);
    const Footprint after_first = footprint_of(desktop.pid());
    Footprint now;
    // Starts at 1 because pairing 0 is done: 49 more make 50.
    for (int cycle = 1; cycle < kCycles; ++cycle) {
        ASSERT_TRUE(pair_and_part(cycle, false)) << "pairing " << cycle + 1;
        // True for cycles 9, 19 and so on, which prints a sample after every tenth pairing.
        if (cycle % 10 == 9) std::cerr << "after " << cycle + 1 << " pairings: " << footprint_of(desktop.pid()) << "\n";
    }
    // What a pairing leaves is gone a moment after its end, never later.
    EXPECT_TRUE(eventually([&] {
        // Each poll overwrites now, so the memory check and the report below use the last sample.
        // Fewer threads or descriptors than at the baseline are fine.
        now = footprint_of(desktop.pid());
        return now.threads <= after_first.threads && now.descriptors <= after_first.descriptors;
    }, 3s)) << "after the first pairing: " << after_first << "; after " << kCycles << ": " << now;
    // Both sides are in kB: from a baseline of 40000 the limit is 45120.
    EXPECT_LE(now.rss_kb, after_first.rss_kb + 5 * 1024) << "after the first pairing: " << after_first << "; after "
                                                        << kCycles << ": " << now;
    std::cerr << "after the first pairing: " << after_first << "; after " << kCycles << ": " << now << "\n";

    if (::testing::Test::HasFailure())
        for (const auto& line : desktop.lines()) std::cerr << "  corvane: " << line << "\n";
    std::filesystem::remove_all(data_dir);
}

}  // namespace
}  // namespace corvane::test
