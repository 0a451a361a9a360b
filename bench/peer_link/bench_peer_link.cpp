// The desktop's real peer link against headless Chromium on loopback:
//   1. offer received to data channel open, over ten pairings in one process (after the
//      start-up warm-up, as the app does), with the stages between them from our own log;
//   2. one-way latency from the page's dc.send("m,1,0") to the moment the desktop posts
//      the pointer move, 5,000 messages 8 ms apart, beside the loopback UDP round trip: first
//      with posts held 4 ms apart as the product's pacing did before, then as it posts now;
//   3. resident memory of this process with one connected peer.
//
// Run it inside a loopback-only network namespace:
//   unshare -n sh -c 'ip link set lo up && exec build-bench/bench/peer_link/bench_peer_link'
// Options: --pairings N, --messages N, --interval-ms N, --verbose (echo the product's log
// lines to stderr with their times), --dump FILE (per message: index and its time at every
// hop, page send to move posted, in ms since the Unix epoch),
// --held-interval-us N (the spacing of the "before" round; 4 ms unless given, 0 skips it).
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "browser_peer.h"
#include "log/log.h"
#include "link/offer_answer.h"
#include "link/peer_link.h"
#include "link/session.h"
#include "runtime/async_stop_channel.h"
#include "wire/signaling_records.h"
#include "link/webrtc/peer_connection.h"
#include "stamped_input.h"
#include "stamping_connection.h"
#include "hop_probes.h"
#include "hop_table.h"
#include "udp_floor.h"
#include "wire_capture.h"

namespace corvane::bench {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

struct Settings {
    int pairings = 10;
    int messages = 5000;
    int interval_ms = 8;
    bool verbose = false;
    int held_interval_us = 4000;  // the pacing of before, for the first round; 0: no such round
    std::string dump;  // a file for every message's times at every hop
};

double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The value at quantile q (0..1) of a sorted list, nearest rank.
double quantile(const std::vector<double>& sorted, double q) {
    if (sorted.empty()) return 0;
    const auto rank = static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(rank, sorted.size() - 1)];
}

// The middle value, or the mean of the two middle ones, of a sorted list.
double median(const std::vector<double>& sorted) {
    if (sorted.empty()) return 0;
    const std::size_t n = sorted.size();
    return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

std::vector<double> sorted(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values;
}

// VmRSS or VmHWM of this process, in MiB.
double status_mib(std::string_view field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field)) return std::strtod(line.c_str() + field.size() + 1, nullptr) / 1024.0;
    return 0;
}

// Every product log line with the time it was written.
class LogTape {
public:
    explicit LogTape(bool echo) : echo_(echo), start_(Steady::now()) {
        log::set_capture([this](std::string_view line) {
            const auto now = Steady::now();
            std::lock_guard guard(lock_);
            lines_.push_back({now, std::string(line)});
            if (echo_) std::fprintf(stderr, "%10.3f ms  %.*s\n", ms(now - start_), int(line.size()), line.data());
        });
    }
    ~LogTape() { log::set_capture(nullptr); }

    std::size_t mark() {
        std::lock_guard guard(lock_);
        return lines_.size();
    }
    // The time of the first line at or after `from` that starts with `prefix` and holds
    // `part`.
    std::optional<Steady::time_point> find(std::size_t from, std::string_view prefix, std::string_view part = {}) {
        std::lock_guard guard(lock_);
        for (std::size_t i = from; i < lines_.size(); ++i)
            if (lines_[i].text.starts_with(prefix) && lines_[i].text.find(part) != std::string::npos)
                return lines_[i].at;
        return std::nullopt;
    }
    std::size_t count(std::size_t from, std::string_view prefix) {
        std::lock_guard guard(lock_);
        return static_cast<std::size_t>(std::count_if(lines_.begin() + static_cast<std::ptrdiff_t>(from), lines_.end(),
                                                       [&](const Entry& e) { return e.text.starts_with(prefix); }));
    }

private:
    struct Entry {
        Steady::time_point at;
        std::string text;
    };
    bool echo_;
    Steady::time_point start_;
    std::mutex lock_;
    std::vector<Entry> lines_;
};

// One pairing's times, in ms after the offer reached the desktop.
struct Pairing {
    double answered = 0;      // answer_offer done: remote and local description set, answer queued
    double ice_checking = 0;  // first "ICE Connection State has changed: checking"
    double ice_connected = 0;
    double peer_connected = 0;  // DTLS done: the derived peer state reached connected
    double new_channel = 0;     // webrtcbin handed over the browser's channel
    double open = 0;            // the channel's open handler ran
    double browser_open = 0;    // the page's dc.onopen, as relayed back to us
};

// The desktop's runtime and session, as the worker sets them up, plus the signaling
// server's part: relaying texts between the desktop and the browser rig.
class Desktop {
public:
    explicit Desktop(LogTape& tape) : tape_(tape) {
        settings_.peer_options = link::webrtc::Options{.ice_loopback = true};
        settings_.make_peer_connection = stamping_factory();
        auto queue = link::signaling::make_outgoing_queue(io_.get_executor());
        sender_.emplace(queue.sender);
        queue_receiver_.emplace(std::move(queue.receiver));
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    }

    ~Desktop() {
        end_run();
        browser_.send({{"cmd", "quit"}});
        work_.reset();
        io_.stop();
        for (auto& t : threads_) t.join();
        session_.reset();
    }

    // Starts a peer link, has the browser offer, relays until the desktop's channel is
    // open. The connection stays up until the next pairing or the end.
    std::optional<Pairing> pair() {
        end_run();
        drain_browser();
        // Each pairing a session of its own, with the stop that ends it.
        auto stop = runtime::make_stop_channel(io_.get_executor());
        stop_sender_.emplace(std::move(stop.sender));
        session_.emplace(io_.get_executor(), settings_, std::move(stop.receiver));
        session_->set_ice_servers({});
        session_->set_connection(sender_);
        const std::size_t from = tape_.mark();
        run_ = boost::asio::co_spawn(io_, link::run_peer_connection(*session_), boost::asio::use_future);
        if (!relay_until([&] { return tape_.find(from, "Press ctrl-c to stop").has_value(); }, 10s)) return fail("start");

        offer_at_.reset();
        browser_.send({{"cmd", "offer"}, {"label", "input"}});
        std::optional<Steady::time_point> browser_open;
        const bool opened = relay_until(
            [&] {
                if (!browser_open && browser_.wait_for("open", 0ms)) browser_open = Steady::now();
                return browser_open && tape_.find(from, "Data channel '", "' open").has_value();
            },
            30s);
        if (!opened) return fail("open");

        const auto at = [&](std::string_view prefix, std::string_view part = {}) {
            const auto t = tape_.find(from, prefix, part);
            return t ? ms(*t - *offer_at_) : -1.0;
        };
        Pairing p;
        p.answered = ms(answered_at_ - *offer_at_);
        p.ice_checking = at("ICE Connection State has changed: checking");
        p.ice_connected = at("ICE Connection State has changed: connected");
        p.peer_connected = at("Peer Connection State has changed: connected");
        p.new_channel = at("New DataChannel ");
        p.open = at("Data channel '", "' open");
        p.browser_open = ms(*browser_open - *offer_at_);
        return p;
    }

    test::BrowserPeer& browser() { return browser_; }

private:
    std::optional<Pairing> fail(const char* stage) {
        std::fprintf(stderr, "pairing failed at %s\n", stage);
        for (const auto& e : browser_.take_all("error")) std::fprintf(stderr, "browser: %s\n", e.dump().c_str());
        return std::nullopt;
    }

    // Ends the running link, if any, from our side, then closes the page's connection.
    void end_run() {
        if (!run_.valid()) return;
        stop_sender_->request();
        if (run_.wait_for(10s) == std::future_status::ready) {
            auto outcome = run_.get();
            if (auto* error = std::get_if<link::webrtc::Error>(&outcome))
                std::fprintf(stderr, "run ended with error: %s\n", error->message.c_str());
        } else {
            std::fprintf(stderr, "run did not end within 10 s\n");
        }
        stop_sender_.reset();
        browser_.send({{"cmd", "close_pc"}});
        browser_.wait_for([](const nlohmann::json& e) { return e["type"] == "ack" && e["cmd"] == "close_pc"; }, 5s);
        relay_once();
    }

    // Leftovers of the previous connection must not feed the next one.
    void drain_browser() {
        std::this_thread::sleep_for(50ms);
        for (const char* type : {"offer", "candidate", "open", "message", "channel_close", "connection_state",
                                 "ice_state", "ack", "error", "sent"})
            browser_.take_all(type);
        while (queue_receiver_->try_receive()) {
        }
    }

    template <class Pred>
    bool relay_until(Pred done, std::chrono::milliseconds limit) {
        const auto end = Steady::now() + limit;
        while (!done()) {
            if (Steady::now() > end) return false;
            relay_once();
            std::this_thread::sleep_for(200us);
        }
        return true;
    }

    // The signaling server's part: desktop texts to the browser, browser events to the
    // desktop's handlers, one message at a time as the signaling connection would.
    void relay_once() {
        while (auto item = queue_receiver_->try_receive()) {
            if (item->close != link::signaling::CloseRequest::none) continue;  // no connection to close here
            const auto message = wire::read_signaling_message(item->text);
            if (!message.ok()) continue;
            if (message.record.key == wire::kSessionDescriptionKey) {
                const auto answer = wire::read_session_description(message.record.value);
                browser_.send({{"cmd", "answer"}, {"sdp", answer.record.sdp}});
            } else if (message.record.key == wire::kIceCandidateKey) {
                const auto candidate = wire::read_ice_candidate(message.record.value);
                browser_.send({{"cmd", "candidate"},
                               {"candidate", candidate.record.candidate},
                               {"sdpMid", candidate.record.sdpMid.value_or("")},
                               {"sdpMLineIndex", candidate.record.sdpMLineIndex.value_or(0)}});
            }
        }
        if (auto offer = browser_.wait_for("offer", 0ms)) {
            offer_at_ = Steady::now();
            const std::string value =
                wire::write_session_description({wire::RTCSdpType::Offer, (*offer)["sdp"].get<std::string>()});
            handle(link::answer_offer(session_->peer_link(), value));
            answered_at_ = Steady::now();
        }
        while (auto candidate = browser_.wait_for("candidate", 0ms)) {
            const std::string line = (*candidate)["candidate"];
            // In a loopback-only namespace Chromium gathers no host candidate, only the end
            // mark; ICE completes through our loopback candidate and its peer-reflexive one.
            if (line.empty()) continue;
            wire::RTCIceCandidateInit init{line, std::nullopt, std::nullopt, std::nullopt};
            if ((*candidate)["sdpMid"].is_string()) init.sdpMid = (*candidate)["sdpMid"];
            if ((*candidate)["sdpMLineIndex"].is_number()) init.sdpMLineIndex = (*candidate)["sdpMLineIndex"];
            handle(link::add_remote_candidate(session_->peer_link(), wire::write_ice_candidate(init)));
        }
    }

    void handle(boost::asio::awaitable<void> step) {
        boost::asio::co_spawn(io_, std::move(step), boost::asio::use_future).wait_for(10s);
    }

    LogTape& tape_;
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ =
        boost::asio::make_work_guard(io_);
    std::vector<std::thread> threads_;
    std::optional<link::signaling::OutgoingReceiver> queue_receiver_;
    link::LinkSettings settings_;
    std::optional<link::signaling::OutgoingSender> sender_;
    std::optional<runtime::AsyncStopSender> stop_sender_;
    std::optional<link::Session> session_;
    std::future<link::webrtc::Result<link::LinkEnd>> run_;
    test::BrowserPeer browser_;
    std::optional<Steady::time_point> offer_at_;
    Steady::time_point answered_at_;
};

struct Latency {
    std::vector<double> one_way_ms;  // sorted
    std::vector<double> to_runtime_ms;  // sorted: dc.send to the message handler on our runtime
    std::vector<double> in_runtime_ms;  // sorted: the message handler to the post
    std::size_t sent = 0;
    std::size_t posted = 0;
    std::size_t close_sends = 0;  // send gaps under the post interval: the pacing could have waited
    double min_gap_ms = 0;
    HopInputs hops;
    std::optional<std::string> wire_error;
    std::string load_before;
    std::string load_after;
};

// The 1, 5 and 15 minute load averages and the runnable/all task counts.
std::string load_average() {
    std::ifstream file("/proc/loadavg");
    std::string a, b, c, tasks;
    file >> a >> b >> c >> tasks;
    std::string result = a + " " + b + " " + c + " (runnable/tasks " + tasks + ")";
    // The share of time some runnable task waited for a core: closer to what delays a
    // wake-up than the load average.
    std::ifstream pressure("/proc/pressure/cpu");
    std::string some, avg10, avg60;
    if (pressure >> some >> avg10 >> avg60 && some == "some") result += ", CPU pressure " + avg10 + " " + avg60;
    return result;
}

Latency measure_latency(test::BrowserPeer& browser, const Settings& settings, std::chrono::microseconds held) {
    const auto count = static_cast<std::size_t>(settings.messages);
    Latency result;
    hold_posts_apart(held);
    result.load_before = load_average();
    start_stamping(count);
    arm_hop_probes(count);
    WireCapture wire;
    result.wire_error = wire.error();
    browser.send({{"cmd", "send_timed"},
                  {"data", "m,1,0"},
                  {"count", count},
                  {"interval_ms", settings.interval_ms},
                  {"batch", 250}});
    std::vector<double> sent_ms;  // ms since the Unix epoch, as the page read its clock
    sent_ms.reserve(count);
    const auto limit = Steady::now() + std::chrono::milliseconds(settings.interval_ms * settings.messages * 2) + 30s;
    while (sent_ms.size() < count && Steady::now() < limit) {
        if (auto batch = browser.wait_for("sent", 1s))
            for (const auto& t : (*batch)["times"]) sent_ms.push_back(t.get<double>());
        if (auto error = browser.wait_for("error", 0ms)) std::fprintf(stderr, "browser: %s\n", error->dump().c_str());
    }
    while (moves_seen() < sent_ms.size() && Steady::now() < limit) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);

    result.load_after = load_average();
    result.hops.wire = wire.stop();
    result.hops.inside = take_hop_record();
    const auto posted = take_stamps();
    const auto arrived = take_arrivals();
    result.sent = sent_ms.size();
    result.posted = posted.size();
    const std::size_t n = std::min(sent_ms.size(), posted.size());
    std::vector<double> one_way;
    std::vector<double> to_runtime;
    std::vector<double> in_runtime;
    one_way.reserve(n);
    const bool split = arrived.size() >= n;
    const auto epoch_ms = [](WallTime t) {
        return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
    };
    for (std::size_t i = 0; i < n; ++i) {
        const double post_ms = epoch_ms(posted[i]);
        const double arrival_ms = split ? epoch_ms(arrived[i]) : 0;
        one_way.push_back(post_ms - sent_ms[i]);
        if (split) {
            to_runtime.push_back(arrival_ms - sent_ms[i]);
            in_runtime.push_back(post_ms - arrival_ms);
        }
    }
    result.one_way_ms = sorted(std::move(one_way));
    result.to_runtime_ms = sorted(std::move(to_runtime));
    result.in_runtime_ms = sorted(std::move(in_runtime));
    result.min_gap_ms = 1e9;
    for (std::size_t i = 1; i < sent_ms.size(); ++i) {
        const double gap = sent_ms[i] - sent_ms[i - 1];
        result.min_gap_ms = std::min(result.min_gap_ms, gap);
        if (gap < 4.0) ++result.close_sends;
    }
    result.hops.sent_ms = std::move(sent_ms);
    result.hops.arrived = arrived;
    result.hops.posted = posted;
    result.hops.post_interval_ms = std::chrono::duration<double, std::milli>(held).count();
    hold_posts_apart(std::chrono::nanoseconds(0));
    return result;
}

Settings read_settings(int argc, char** argv) {
    Settings s;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const auto number = [&] { return i + 1 < argc ? std::max(1, std::atoi(argv[++i])) : 1; };
        if (arg == "--pairings") s.pairings = number();
        else if (arg == "--messages") s.messages = number();
        else if (arg == "--interval-ms") s.interval_ms = number();
        else if (arg == "--verbose") s.verbose = true;
        else if (arg == "--dump" && i + 1 < argc) s.dump = argv[++i];
        else if (arg == "--held-interval-us" && i + 1 < argc) s.held_interval_us = std::max(0, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: bench_peer_link [--pairings N] [--messages N] [--interval-ms N] [--verbose] [--dump FILE] [--held-interval-us N]\n");
            std::exit(2);
        }
    }
    return s;
}

int run(const Settings& settings) {
    LogTape tape(settings.verbose);
    use_stamping_backend();
    const double rss_start = status_mib("VmRSS:");
    const auto warm_start = Steady::now();
    link::webrtc::PeerConnection::warm_up();
    const double warm_up_ms = ms(Steady::now() - warm_start);
    const double rss_warm = status_mib("VmRSS:");
    // Before the first pairing: the probes go in as webrtcbin makes its elements.
    const bool probing = install_hop_probes();

    Desktop desktop(tape);
    std::vector<Pairing> pairings;
    for (int i = 0; i < settings.pairings; ++i) {
        auto p = desktop.pair();
        if (!p) return 1;
        pairings.push_back(*p);
    }
    const double rss_connected = status_mib("VmRSS:");

    const auto trips = udp_round_trips(settings.messages);
    std::vector<double> trip_ms;
    for (const auto t : trips) trip_ms.push_back(std::chrono::duration<double, std::milli>(t).count());
    trip_ms = sorted(std::move(trip_ms));

    // Before, then now, on the same pairing and page: the pacing is the only difference.
    std::optional<Latency> before;
    if (settings.held_interval_us > 0)
        before = measure_latency(desktop.browser(), settings, std::chrono::microseconds(settings.held_interval_us));
    const Latency latency = measure_latency(desktop.browser(), settings, std::chrono::microseconds(0));
    const double rss_after = status_mib("VmRSS:");
    const double hwm = status_mib("VmHWM:");

    std::printf("\npeer link against headless Chromium, loopback (times in ms)\n\n");
    std::printf("start-up warm-up (DTLS certificate): %.1f\n\n", warm_up_ms);
    std::printf("%-8s %9s %9s %9s %9s %9s %9s %9s\n", "pairing", "answered", "ice-chk", "ice-conn", "dtls-conn",
                "new-dc", "open", "page-open");
    std::vector<double> opens;
    const auto column = [&](auto field) {
        std::vector<double> v;
        for (const auto& p : pairings) v.push_back(p.*field);
        return median(sorted(v));
    };
    for (std::size_t i = 0; i < pairings.size(); ++i) {
        const auto& p = pairings[i];
        opens.push_back(p.open);
        std::printf("%-8zu %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f\n", i + 1, p.answered, p.ice_checking,
                    p.ice_connected, p.peer_connected, p.new_channel, p.open, p.browser_open);
    }
    std::printf("%-8s %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f\n", "median", column(&Pairing::answered),
                column(&Pairing::ice_checking), column(&Pairing::ice_connected), column(&Pairing::peer_connected),
                column(&Pairing::new_channel), column(&Pairing::open), column(&Pairing::browser_open));

    const auto& lat = latency.one_way_ms;
    std::printf("\n%-44s %8s %8s %8s %8s %8s\n", "", "min", "p50", "p99", "max", "target");
    if (!lat.empty())
        std::printf("%-44s p90 %.3f, p95 %.3f, p99.9 %.3f; over 3 ms: %zu\n", "one-way latency tail:", quantile(lat, 0.9),
                    quantile(lat, 0.95), quantile(lat, 0.999),
                    static_cast<std::size_t>(lat.end() - std::upper_bound(lat.begin(), lat.end(), 3.0)));
    std::printf("%-44s %8.1f %8.1f %8s %8s %8s\n", "offer received -> channel open (desktop)",
                sorted(opens).front(), median(sorted(opens)), "", fmt::format("{:.1f}", sorted(opens).back()).c_str(),
                "p50<=150");
    if (!lat.empty())
        std::printf("%-44s %8.3f %8.3f %8.3f %8.3f %8s\n",
                    fmt::format("dc.send -> pointer move posted (n={})", lat.size()).c_str(), lat.front(),
                    quantile(lat, 0.5), quantile(lat, 0.99), lat.back(), "1 / 3");
    const auto row = [](const std::string& name, const std::vector<double>& v) {
        if (v.empty()) return;
        std::printf("%-44s %8.3f %8.3f %8.3f %8.3f\n", name.c_str(), v.front(), quantile(v, 0.5), quantile(v, 0.99),
                    v.back());
    };
    row("  of which dc.send -> handler on our runtime", latency.to_runtime_ms);
    row("  of which handler -> pointer move posted", latency.in_runtime_ms);
    if (before && !before->one_way_ms.empty() && !lat.empty()) {
        row(fmt::format("the same, posts held {} ms apart (before, n={})", settings.held_interval_us / 1000.0,
                        before->one_way_ms.size()),
            before->one_way_ms);
        row("  of which handler -> pointer move posted", before->in_runtime_ms);
        std::printf("%-44s p50 %.2fx, p99 %.2fx (load before %s)\n", "now against before:",
                    quantile(lat, 0.5) / quantile(before->one_way_ms, 0.5),
                    quantile(lat, 0.99) / quantile(before->one_way_ms, 0.99), before->load_before.c_str());
    }
    if (!trip_ms.empty())
        std::printf("%-44s %8.3f %8.3f %8.3f %8.3f %8s\n",
                    fmt::format("loopback UDP round trip (n={})", trip_ms.size()).c_str(), trip_ms.front(),
                    quantile(trip_ms, 0.5), quantile(trip_ms, 0.99), trip_ms.back(), "floor");
    if (!probing) std::printf("(no per-hop stamps inside webrtcbin: the tracer hook could not be installed)\n");
    if (latency.wire_error) std::printf("(no wire stamps: %s)\n", latency.wire_error->c_str());
    print_hop_table(latency.hops, settings.dump);
    std::printf("\nload average before the messages %s, after %s; %u cores\n", latency.load_before.c_str(),
                latency.load_after.c_str(), std::thread::hardware_concurrency());
    std::printf("\nmessages sent %zu, moves posted %zu, sends closer than 4 ms: %zu (closest %.2f ms)\n",
                latency.sent, latency.posted, latency.close_sends, latency.min_gap_ms);
    std::printf("\nVmRSS MiB: at start %.1f, after warm-up %.1f, one peer connected %.1f, after the messages %.1f "
                "(peak %.1f); target <= 60\n",
                rss_start, rss_warm, rss_connected, rss_after, hwm);
    return latency.sent == static_cast<std::size_t>(settings.messages) && latency.posted == latency.sent ? 0 : 1;
}

}  // namespace
}  // namespace corvane::bench

int main(int argc, char** argv) {
    const auto settings = corvane::bench::read_settings(argc, argv);
    try {
        return corvane::bench::run(settings);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_peer_link: %s\n", error.what());
        return 1;
    }
}
