// How fast a session recovers at its edges: a frozen phone, a page closed early and opened
// again, a restarted signaling server. Every part is real (see README.md).
//
//   unshare -n sh -c 'ip link set lo up && exec build/bench/session/bench_session_recovery'
// Options: --rounds N (5).
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "machine_load.h"
#include "waiting.h"
#include "browser_peer.h"
#include "desktop_process.h"
#include "process_tree.h"
#include "eventually.h"
#include "x_watcher.h"
#include "xvfb.h"

namespace corvane::bench {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using test::BrowserPeer;
using test::DesktopProcess;
using test::eventually;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

struct Summary {
    std::vector<double> values;
    std::string line() const {
        if (values.empty()) return "no samples";
        auto sorted = values;
        std::sort(sorted.begin(), sorted.end());
        return fmt::format("n={} min={:.0f} median={:.0f} p90={:.0f} max={:.0f} ms", sorted.size(), sorted.front(),
                           sorted[sorted.size() / 2], quantile(sorted, 0.9), sorted.back());
    }
};

// Owns the signaling server, the desktop, at most one phone page and the X watcher, and keeps them
// across rounds. start() has to succeed before a scenario runs. The scenarios learn what the
// desktop does from its output, where a growing count of "READY" lines means it has registered
// again, and from the button events seen on the X display.
class Harness {
public:
    bool start(std::string* error) {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
        char pattern[] = "/tmp/corvane-bench-session-XXXXXX";
        data_dir_ = ::mkdtemp(pattern);
        // The server goes first, because the desktop's command line needs its port and the path of
        // its CA certificate.
        if (!start_server()) return *error = "corvane-signal did not start", false;
        const std::regex ca(".*CA certificate: (.*)");
        const std::string ca_file = (*server_->find(ca))[1];
        const std::string host = "127.0.0.1:" + port_;
        desktop_ = std::make_unique<DesktopProcess>(CORVANE_BINARY, std::vector<std::string>{
            "--headless", "--signaling-url", "wss://" + host + "/", "--ca-file", ca_file, "--share-site", host,
            "--ice-loopback"});
        const std::regex share("share link: (https://\\S+)");
        if (!eventually([&] { return desktop_->find(share).has_value(); }, 15s)) return *error = "no share link", false;
        share_link_ = (*desktop_->find(share))[1];
        if (!eventually([&] { return desktop_->count("READY") >= 1; }, 15s)) return *error = "not registered", false;
        watcher_ = test::XWatcher::open();
        if (!watcher_) return *error = "no X client", false;
        return true;
    }

    ~Harness() {
        // Clients go before the server, and the data directory last, when the server that was
        // given it is gone.
        page_.reset();
        desktop_.reset();
        server_.reset();
        if (!data_dir_.empty()) std::filesystem::remove_all(data_dir_);
    }

    bool start_server() {
        // The first start passes port 0 and the system picks one, which is read back from the
        // output below. Later starts pass that number again, since the desktop's URL and the share
        // link were made with it.
        server_ = std::make_unique<DesktopProcess>(CORVANE_SIGNAL_BINARY, std::vector<std::string>{
            "--listen", "127.0.0.1:" + (port_.empty() ? std::string("0") : port_), "--data-dir", data_dir_.string()});
        const std::regex listening(".*listening on 127\\.0\\.0\\.1:([0-9]+) .*");
        if (!eventually([&] { return server_->find(listening).has_value(); }, 20s)) return false;
        port_ = (*server_->find(listening))[1];
        return true;
    }

    // A new phone at the share link; true once "Connected".
    bool open_phone() {
        // Without this, the new browser would be built while the old one still existed, as the
        // assignment destroys the old one last.
        page_.reset();
        page_ = std::make_unique<BrowserPeer>();
        const json settings = {{"mouseSpeed", 1}, {"mouseAcceleration", true}, {"scrollSpeed", 1}, {"scrollReversed", false}};
        return ack({{"cmd", "open"}, {"url", share_link_}, {"settings", settings}}, 30s) && wait_state("connected", 30s);
    }

    bool ack(const json& command, std::chrono::milliseconds limit = 20s) {
        return page_->ack(command, limit);
    }
    bool wait_state(const std::string& state, std::chrono::milliseconds limit) {
        return page_->wait_for([&](const json& e) { return e["type"] == "state" && e["state"] == state; }, limit)
            .has_value();
    }

    static std::size_t button_events(const std::vector<test::Watched>& events, test::Watched::Kind kind) {
        // Counts button 1 only, so motion and other buttons in the same batch do not matter.
        return std::count_if(events.begin(), events.end(), [&](const test::Watched& w) { return w.kind == kind && w.detail == 1; });
    }

    // One frozen phone; false when a step failed.
    static bool failed(const char* step) {
        std::fprintf(stderr, "failed: %s\n", step);
        return false;
    }

    // Freezes the browser in the middle of a drag. All three figures count from the same instant,
    // so they include one another and must not be added up.
    bool frozen_phone(Summary& release, Summary& ready, Summary& connected) {
        if (!open_phone()) return failed("open the phone");
        std::this_thread::sleep_for(500ms);
        // Drops events from connecting, so that the presses counted next come from the drag.
        watcher_->discard();
        if (!ack({{"cmd", "hold_drag"}, {"dx", 40}, {"dy", 20}, {"steps", 10}})) return failed("hold_drag");
        const auto held = watcher_->collect(
            [](const auto& e) { return button_events(e, test::Watched::Kind::ButtonDown) >= 2; }, 5s);
        // Counted again because the wait may also have ended at its 5 s limit.
        if (button_events(held, test::Watched::Kind::ButtonDown) < 2) return failed("the button held");
        page_->send({{"cmd", "browser_pid"}});
        const auto browser = page_->wait_for("browser_pid", 10s);
        if (!browser || !(*browser)["pid"].is_number_integer()) return failed("browser_pid");
        const pid_t pid = (*browser)["pid"];
        // Earlier "READY" lines stay in the count, so a new registration shows only as a rise
        // above this number. It must be read before the freeze.
        const std::size_t registered = desktop_->count("READY");
        page_->take_all("state");

        const auto frozen = Clock::now();
        // SIGSTOP cannot be caught, so the page gets no chance to say goodbye and the desktop has
        // only its silence to go by. The clock is read first, so the time taken to signal the
        // whole tree is part of the figures.
        test::signal_tree(pid, SIGSTOP);
        const auto up = watcher_->collect([](const auto& e) { return button_events(e, test::Watched::Kind::ButtonUp) >= 1; }, 10s);
        const auto released = Clock::now();
        if (button_events(up, test::Watched::Kind::ButtonUp) < 1) return failed("the button released");
        release.values.push_back(ms_since(frozen, released));
        if (!eventually([&] { return desktop_->count("READY") > registered; }, 10s)) return failed("registered again");
        ready.values.push_back(ms_since(frozen, Clock::now()));

        // Waits for a fixed point, not a fixed time: if registering took 2 s, 1.5 s remain, and if
        // it took over 3.5 s there is no wait. The length of the stop thus depends little on the
        // steps before.
        std::this_thread::sleep_until(frozen + 3500ms);
        test::signal_tree(pid, SIGCONT);
        // The page notices the silence, then connects again.
        if (!page_->wait_for([](const json& e) { return e["type"] == "state" && e["state"] != "connected"; }, 15s))
            return failed("the page noticed");
        page_->take_all("state");  // reports from before the stop, still queued
        if (!wait_state("connected", 15s)) return failed("connected again");
        // Includes the stop itself: 5000 ms here means 1500 ms after a continue at 3.5 s.
        connected.values.push_back(ms_since(frozen, Clock::now()));
        return true;
    }

    // One page closed a second after connecting and opened again.
    bool closed_early(Summary& load_to_connected, Summary& open_to_connected) {
        if (!open_phone()) return failed("open the phone");
        std::this_thread::sleep_for(1s);
        if (!ack({{"cmd", "close_page"}})) return failed("close_page");
        // Clears the reports of the closed page, which the waits below would otherwise take for
        // those of the reopened one.
        page_->take_all("state");
        page_->take_all("load");
        const auto opened = Clock::now();
        page_->send({{"cmd", "reopen"}});
        if (!page_->wait_for("load", 20s)) return failed("load");
        const auto loaded = Clock::now();
        if (!wait_state("connected", 20s)) return failed("connected");
        load_to_connected.values.push_back(ms_since(loaded, Clock::now()));
        open_to_connected.values.push_back(ms_since(opened, Clock::now()));
        return true;
    }

    // The server stopped for `down`, then started again on the same port.
    bool server_restart(std::chrono::milliseconds down, Summary& listening_to_ready) {
        page_.reset();  // the desktop waits for a phone
        // Closing the page can itself make the desktop register again. Unless that has settled
        // before the count is taken, its "READY" would pass for the one after the restart.
        if (!eventually([&] { return desktop_->count("READY") > 0 && ready_settled(); }, 15s)) return false;
        const std::size_t registered = desktop_->count("READY");
        // The old server must be gone before start_server() runs, for the new one listens on the
        // same port.
        server_.reset();
        std::this_thread::sleep_for(down);
        if (!start_server()) return false;
        // The time the server was down is left out of the figure. A "READY" that comes before this
        // instant still counts, since `registered` was read before the stop.
        const auto listening = Clock::now();
        if (!eventually([&] { return desktop_->count("READY") > registered; }, 15s)) return false;
        listening_to_ready.values.push_back(ms_since(listening, Clock::now()));
        return true;
    }

    // The desktop is registered and waiting: its last session line is "READY".
    bool ready_settled() {
        const auto lines = desktop_->lines();
        // Searches from the newest line back, and the first session line found decides; other
        // output is passed over. With no session line at all the answer is false.
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
            if (*it == "READY") return true;
            if (it->starts_with("Trying to connect") || *it == "DISCONNECTEDDDDDDD") return false;
        }
        return false;
    }

    void dump() {
        for (const auto& line : desktop_->lines()) std::fprintf(stderr, "  corvane: %s\n", line.c_str());
    }

private:
    std::filesystem::path data_dir_;
    // Empty until the first start_server() has read the port from the output.
    std::string port_;
    std::string share_link_;
    std::unique_ptr<DesktopProcess> server_;
    std::unique_ptr<DesktopProcess> desktop_;
    std::unique_ptr<BrowserPeer> page_;
    std::unique_ptr<test::XWatcher> watcher_;
};

int run(int rounds) {
    std::string error;
    auto xvfb = test::Xvfb::start(&error);
    if (!xvfb) return std::fprintf(stderr, "Xvfb: %s\n", error.c_str()), 1;
    // Set before the harness starts anything, because child processes inherit the environment as
    // it is when they start. Xvfb is declared before the harness and so outlives it.
    setenv("DISPLAY", xvfb->display().c_str(), 1);
    Harness harness;
    if (!harness.start(&error)) return std::fprintf(stderr, "setup: %s\n", error.c_str()), 1;
    std::printf("load average before: %s\n", load_average().c_str());

    // A round that fails midway keeps the samples it had already added, so n can differ from line
    // to line.
    Summary release, ready, connected, reopened, reopen_command, restarted;
    int failures = 0;
    for (int i = 0; i < rounds; ++i) {
        if (!harness.frozen_phone(release, ready, connected)) ++failures, std::fprintf(stderr, "frozen phone: round %d failed\n", i);
        if (!harness.closed_early(reopened, reopen_command)) ++failures, std::fprintf(stderr, "closed early: round %d failed\n", i);
    }
    // Taken in turn: five rounds use 1, 3, 7, 1 and 3 s. With fewer than three rounds the longer
    // stops are not tried.
    const std::chrono::milliseconds downs[] = {1000ms, 3000ms, 7000ms};
    for (int i = 0; i < rounds; ++i)
        if (!harness.server_restart(downs[i % 3], restarted)) ++failures, std::fprintf(stderr, "restart: round %d failed\n", i);

    std::printf("frozen phone, stop to button up:          %s\n", release.line().c_str());
    std::printf("frozen phone, stop to registered again:   %s\n", ready.line().c_str());
    std::printf("frozen phone, stop to connected again (continued at 3.5 s): %s\n", connected.line().c_str());
    std::printf("closed early, new page load to connected: %s\n", reopened.line().c_str());
    std::printf("closed early, page opened to connected:   %s\n", reopen_command.line().c_str());
    std::printf("server restart, listening to registered:  %s\n", restarted.line().c_str());
    std::printf("load average after: %s\n", load_average().c_str());
    // The desktop's output is printed only after a failure, and one failed round is enough for
    // exit status 1.
    if (failures) harness.dump();
    return failures ? 1 : 0;
}

}  // namespace
}  // namespace corvane::bench

int main(int argc, char** argv) {
    int rounds = 5;
    // Arguments are read in pairs: an unknown option is skipped with its value, and a last one
    // without a value is ignored. atoi turns text that is no number into 0, which runs no rounds
    // and prints "no samples".
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--rounds") rounds = std::atoi(argv[i + 1]);
    return corvane::bench::run(rounds);
}
