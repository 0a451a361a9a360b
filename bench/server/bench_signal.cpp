// corvane-signal under load on loopback: resident memory with many registered peers, and
// the rate and latency of relaying small envelopes, in process or through Redis.
//
//   bench_signal [--connections N] [--mixes PxW,...] [--seconds S] [--server-threads T]
//                [--client-threads C] [--redis] [--server-cpus LIST --client-cpus LIST]
//
// It starts corvane-signal itself (and redis-server with --redis: two instances then, the
// desktops on one and the browsers on the other, so every envelope crosses Redis), opens N
// TLS WebSocket connections registered as N/2 pairs (Beast clients), reads the server's
// resident memory, then, for each load mix PxW (default 16x1,32x2,64x4), registers P more
// pairs with lean clients (load_peer.h) and lets their desktops send envelopes to their
// browsers, each keeping W in flight, for S seconds. Latency is from the desktop's send to
// the browser's receipt. The client runs on the same cores as the server, its pairs shared
// among C threads (default 4) so that it is not what limits a server on several threads: its
// own CPU per envelope is printed beside the server's. The registrations also give the
// server's CPU per registration (a full TLS 1.3 handshake, the upgrade, the registration). Run it as root or with a descriptor limit above
// N (it raises its soft limit to the hard one); loopback only.
//
// How the relay grows with the server's threads shows only where server and client do not
// take each other's cores: --server-cpus and --client-cpus (taskset's lists, "0-7") keep
// them apart, for example on 15 cores:
//   for t in 1 2 4 6 8; do unshare -rn sh -c "ip link set lo up && exec build/bench/server/bench_signal
//     --connections 200 --mixes 64x4 --seconds 4 --server-threads $t --client-threads 7
//     --server-cpus 0-7 --client-cpus 8-14"; done
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/server/load_peer.h"
#include "bench/support/child_process.h"
#include "tests/support/free_port.h"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
// Beast's TLS wrapper sends each frame as one record, as browsers do; straight over the
// socket, since the harness bounds its own waits.
using Ws = websocket::stream<beast::ssl_stream<tcp::socket>>;
constexpr auto use_tuple = net::as_tuple(net::use_awaitable);

namespace {

struct Settings {
    int connections = 10000;
    // Load mixes run one after the other: pairs relaying at once, envelopes in flight per pair.
    std::vector<std::pair<int, int>> mixes{{16, 1}, {32, 2}, {64, 4}};
    double seconds = 5;
    int server_threads = 1;  // as the server ships
    int client_threads = 4;  // the relay's client threads
    bool redis = false;
    std::string server_cpus, client_cpus;  // taskset lists; empty: any core
    int pause = 0;  // seconds to wait once registered (to look at the server from outside)
};

using ChildProcess = corvane::bench::ChildProcess;

std::string load() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one;
}

using corvane::test::free_port;

std::string pairing_id(int n) {
    const std::string alphabet = "abcdefghijkmnpqrstuvwxyz23456789";
    std::string id;
    for (int group = 0; group < 4; ++group) {
        if (group) id += '-';
        for (int i = 0; i < 6; ++i, n /= 32) id += alphabet[(n + group * 7) % 32];
    }
    return id;
}

net::awaitable<std::unique_ptr<Ws>> open_registered(net::ssl::context& tls, unsigned short port, std::string address) {
    auto executor = co_await net::this_coro::executor;
    auto ws = std::make_unique<Ws>(executor, tls);
    const tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), port);
    auto [connect_error] = co_await beast::get_lowest_layer(*ws).async_connect(endpoint, use_tuple);
    if (connect_error) throw boost::system::system_error(connect_error);
    beast::get_lowest_layer(*ws).set_option(tcp::no_delay(true));
    co_await ws->next_layer().async_handshake(net::ssl::stream_base::client, net::use_awaitable);
    co_await ws->async_handshake("localhost", "/", net::use_awaitable);
    ws->text(true);
    const std::string registration = R"({"id":")" + address + R"(","operation":"INITIALIZE"})";
    co_await ws->async_write(net::buffer(registration), net::use_awaitable);
    beast::flat_buffer buffer;
    co_await ws->async_read(buffer, net::use_awaitable);  // the ICE server list
    co_return ws;
}

// "16x1,32x2" -> {{16, 1}, {32, 2}}
std::vector<std::pair<int, int>> parse_mixes(const std::string& text) {
    std::vector<std::pair<int, int>> mixes;
    std::istringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
        const auto x = item.find('x');
        if (x == std::string::npos) throw std::invalid_argument("a mix is PAIRSxWINDOW: " + item);
        mixes.emplace_back(std::stoi(item.substr(0, x)), std::stoi(item.substr(x + 1)));
        if (mixes.back().first < 1 || mixes.back().second < 1) throw std::invalid_argument("bad mix: " + item);
    }
    return mixes;
}

// taskset's form: "8-14", "0,2,4-6".
std::optional<cpu_set_t> parse_cpu_list(const std::string& text) {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    std::istringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
        int first = -1, last = -1;
        const auto dash = item.find('-');
        const std::string from = item.substr(0, dash);
        const std::string to = dash == std::string::npos ? from : item.substr(dash + 1);
        if (std::from_chars(from.data(), from.data() + from.size(), first).ec != std::errc() ||
            std::from_chars(to.data(), to.data() + to.size(), last).ec != std::errc() || first < 0 || last < first ||
            last >= CPU_SETSIZE)
            return std::nullopt;
        for (int cpu = first; cpu <= last; ++cpu) CPU_SET(cpu, &cpus);
    }
    return cpus;
}

struct Pair {
    std::string id;
    std::unique_ptr<Ws> desktop, browser;
};

double own_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct RelayOutcome {
    std::vector<double> latencies_us;
    std::size_t delivered = 0;  // within the mix's time
    double server_cpu_seconds = 0, server_kernel_seconds = 0, client_cpu_seconds = 0;
};

using PeerPair = std::pair<std::unique_ptr<corvane::bench::LoadPeer>, std::unique_ptr<corvane::bench::LoadPeer>>;

// One client thread's share of a load mix: each of its desktops keeps `window` envelopes
// in flight to its browser, sending the next as soon as one arrives; one epoll set over its
// browsers. Latency is from the desktop's send to the browser's receipt (the content is the
// send time in nanoseconds).
void relay_share(std::vector<PeerPair*> peers, std::vector<std::string> recipients, int window,
                 Clock::time_point end, RelayOutcome& outcome) {
    const int pair_count = static_cast<int>(peers.size());
    const int poll_set = epoll_create1(EPOLL_CLOEXEC);
    for (int i = 0; i < pair_count; ++i) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u32 = static_cast<std::uint32_t>(i);
        epoll_ctl(poll_set, EPOLL_CTL_ADD, peers[i]->second->descriptor(), &event);
    }
    outcome.latencies_us.reserve(1'000'000);
    std::vector<int> in_flight(static_cast<std::size_t>(pair_count), 0);
    std::size_t in_flight_total = 0;
    std::string envelope;
    auto send_one = [&](int pair) {
        const auto now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
        char digits[24];
        const auto digits_end = std::to_chars(digits, digits + sizeof digits, now_ns).ptr;
        envelope.assign(R"({"content":")");
        envelope.append(digits, digits_end);
        envelope += R"(","recipient":")";
        envelope += recipients[pair];
        envelope += R"("})";
        if (!peers[pair]->first->send_text(envelope)) return;
        ++in_flight[pair];
        ++in_flight_total;
    };
    const auto give_up = end + std::chrono::milliseconds(500);  // for envelopes still on their way
    for (int i = 0; i < pair_count; ++i)
        for (int w = 0; w < window; ++w) send_one(i);
    std::vector<bool> open(static_cast<std::size_t>(pair_count), true);
    int pair = 0;  // whose browser is receiving
    // Made once: the receiving loop must not allocate for every wake-up.
    const std::function<void(std::string_view)> on_text = [&](std::string_view text) {
        const auto received = Clock::now();
        long long sent_ns = 0;
        std::from_chars(text.data(), text.data() + text.size(), sent_ns);
        outcome.latencies_us.push_back(
            std::chrono::duration<double, std::micro>(received.time_since_epoch()).count() - sent_ns / 1000.0);
        if (received < end) ++outcome.delivered;
        if (in_flight[pair] > 0) {
            --in_flight[pair];
            --in_flight_total;
        }
        if (received < end) send_one(pair);
    };
    epoll_event events[256];
    for (;;) {
        const auto now = Clock::now();
        if (now >= give_up || (now >= end && in_flight_total == 0)) break;
        const int ready = epoll_wait(poll_set, events, 256, 50);
        for (int e = 0; e < ready; ++e) {
            pair = static_cast<int>(events[e].data.u32);
            const bool still_open = peers[pair]->second->receive(on_text);
            if (!still_open && open[pair]) {
                open[pair] = false;
                epoll_ctl(poll_set, EPOLL_CTL_DEL, peers[pair]->second->descriptor(), nullptr);
                in_flight_total -= static_cast<std::size_t>(in_flight[pair]);
                in_flight[pair] = 0;
                std::cerr << "a relay connection ended\n";
            }
        }
    }
    ::close(poll_set);
}

// One load mix on pairs of its own, its pairs shared among `client_threads` threads so that
// the client is not what limits a server running on several.
template <class OpenPair, class ServerCpu>
std::optional<RelayOutcome> relay_mix(int pair_count, int window, int first_id, double seconds, int client_threads,
                                      OpenPair open_pair, ServerCpu server_cpu) {
    std::vector<PeerPair> peers;
    try {
        for (int i = 0; i < pair_count; ++i) peers.push_back(open_pair(pairing_id(first_id + i)));
    } catch (const std::exception& error) {
        std::cerr << "relay pair failed to open: " << error.what() << "\n";
        return std::nullopt;
    }
    const int threads = std::max(1, std::min(client_threads, pair_count));
    std::vector<std::vector<PeerPair*>> shares(static_cast<std::size_t>(threads));
    std::vector<std::vector<std::string>> recipients(static_cast<std::size_t>(threads));
    for (int i = 0; i < pair_count; ++i) {
        shares[static_cast<std::size_t>(i % threads)].push_back(&peers[i]);
        recipients[static_cast<std::size_t>(i % threads)].push_back("browser_" + pairing_id(first_id + i));
    }
    std::vector<RelayOutcome> outcomes(static_cast<std::size_t>(threads));

    RelayOutcome outcome;
    const auto [server_cpu_before, server_kernel_before] = server_cpu();
    const double client_cpu_before = own_cpu_seconds();
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    {
        std::vector<std::thread> running;
        for (int t = 0; t < threads; ++t)
            running.emplace_back(relay_share, shares[static_cast<std::size_t>(t)],
                                 recipients[static_cast<std::size_t>(t)], window, end,
                                 std::ref(outcomes[static_cast<std::size_t>(t)]));
        for (auto& thread : running) thread.join();
    }
    const auto [server_cpu_after, server_kernel_after] = server_cpu();
    outcome.server_cpu_seconds = server_cpu_after - server_cpu_before;
    outcome.server_kernel_seconds = server_kernel_after - server_kernel_before;
    outcome.client_cpu_seconds = own_cpu_seconds() - client_cpu_before;
    for (auto& share : outcomes) {
        outcome.delivered += share.delivered;
        outcome.latencies_us.insert(outcome.latencies_us.end(), share.latencies_us.begin(), share.latencies_us.end());
    }
    return outcome;
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (arg == "--connections") settings.connections = std::stoi(value());
        else if (arg == "--mixes") settings.mixes = parse_mixes(value());
        else if (arg == "--seconds") settings.seconds = std::stod(value());
        else if (arg == "--server-threads") settings.server_threads = std::stoi(value());
        else if (arg == "--client-threads") settings.client_threads = std::stoi(value());
        else if (arg == "--redis") settings.redis = true;
        else if (arg == "--server-cpus") settings.server_cpus = value();
        else if (arg == "--client-cpus") settings.client_cpus = value();
        else if (arg == "--pause") settings.pause = std::stoi(value());
        else {
            std::cerr << "usage: bench_signal [--connections N] [--mixes PxW,...] [--seconds S] "
                         "[--server-threads T] [--client-threads C] [--redis] [--server-cpus LIST] "
                         "[--client-cpus LIST]\n";
            return 2;
        }
    }
    if (!settings.client_cpus.empty()) {
        const auto cpus = parse_cpu_list(settings.client_cpus);
        if (!cpus || sched_setaffinity(0, sizeof *cpus, &*cpus) != 0) {
            std::cerr << "bench_signal: cannot keep the client to the cores " << settings.client_cpus << "\n";
            return 2;
        }
    }
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    signal(SIGPIPE, SIG_IGN);

    char pattern[] = "/tmp/bench-signal-XXXXXX";
    const std::filesystem::path dir = mkdtemp(pattern);
    std::unique_ptr<ChildProcess> redis;
    std::vector<std::string> shared;
    if (settings.redis) {
        const unsigned short redis_port = free_port();
        redis = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/redis-server", "--port",
                                                                 std::to_string(redis_port), "--bind", "127.0.0.1",
                                                                 "--save", "", "--appendonly", "no"},
                                        (dir / "redis.log").string());
        if (!redis->wait_for_line("Ready to accept connections", std::chrono::seconds(10))) return 1;
        shared = {"--redis", "redis://127.0.0.1:" + std::to_string(redis_port)};
    }
    auto start_server = [&](const std::string& name) {
        const unsigned short port = free_port();
        std::vector<std::string> args{CORVANE_SIGNAL_BINARY, "--listen", "127.0.0.1:" + std::to_string(port),
                                      "--data-dir", (dir / "data").string(), "--max-connections", "30000",
                                      "--max-connections-per-client", "30000", "--max-messages-per-second",
                                      "10000000", "--registration-timeout", "120", "--idle-timeout", "600",
                                      "--threads", std::to_string(settings.server_threads)};
        args.insert(args.end(), shared.begin(), shared.end());
        if (!settings.server_cpus.empty()) args.insert(args.begin(), {"/usr/bin/taskset", "-c", settings.server_cpus});
        // BENCH_SERVER_WRAPPER=/usr/bin/heaptrack (for example) runs the server under a profiler.
        if (const char* wrapper = std::getenv("BENCH_SERVER_WRAPPER")) args.insert(args.begin(), wrapper);
        auto child = std::make_unique<ChildProcess>(args, (dir / (name + ".log")).string());
        if (!child->wait_for_line("listening on", std::chrono::seconds(10))) {
            std::cerr << "corvane-signal did not start; see " << child->log() << "\n";
            std::exit(1);
        }
        return std::pair{std::move(child), port};
    };
    auto [desktop_server, desktop_port] = start_server("signal-a");
    std::unique_ptr<ChildProcess> browser_server;
    unsigned short browser_port = desktop_port;
    if (settings.redis) std::tie(browser_server, browser_port) = start_server("signal-b");
    const long idle_rss = desktop_server->status_kib("VmRSS");

    net::ssl::context tls(net::ssl::context::tls_client);
    tls.load_verify_file((dir / "data" / "ca.pem").string());
    tls.set_verify_mode(net::ssl::verify_peer);
    // As the desktop and the browsers offer it, whatever this machine's OpenSSL configuration
    // puts first.
    SSL_CTX_set1_groups_list(tls.native_handle(), "X25519:P-256:P-384");

    // ---- registrations ----
    net::io_context io;
    std::vector<Pair> pairs(static_cast<std::size_t>(settings.connections / 2));
    for (std::size_t i = 0; i < pairs.size(); ++i) pairs[i].id = pairing_id(static_cast<int>(i));
    const auto opening = Clock::now();
    const double registration_cpu_before =
        desktop_server->cpu_seconds() + (browser_server ? browser_server->cpu_seconds() : 0);
    {
        std::size_t next = 0, failed = 0;
        auto worker = [&]() -> net::awaitable<void> {
            while (next < pairs.size()) {
                Pair& pair = pairs[next++];
                try {
                    pair.desktop = co_await open_registered(tls, desktop_port, "desktop_" + pair.id);
                    pair.browser = co_await open_registered(tls, browser_port, "browser_" + pair.id);
                } catch (const std::exception& error) {
                    if (failed++ < 3) std::cerr << "connection failed: " << error.what() << "\n";
                }
            }
        };
        for (int i = 0; i < 64; ++i) net::co_spawn(io, worker(), net::detached);
        io.run();
        io.restart();
        if (failed) std::cerr << failed << " pairs failed to open\n";
    }
    const double open_seconds = std::chrono::duration<double>(Clock::now() - opening).count();
    const double registration_cpu =
        desktop_server->cpu_seconds() + (browser_server ? browser_server->cpu_seconds() : 0) - registration_cpu_before;
    // Idle: long enough for the server's memory upkeep (every 2 s) to have run once.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const long desktop_rss = desktop_server->status_kib("VmRSS");
    const long browser_rss = browser_server ? browser_server->status_kib("VmRSS") : 0;
    std::printf("registered connections: %d in %.1f s; server CPU per registration (TLS 1.3 handshake, upgrade, "
                "registration) %.3f ms (machine load %s)\n",
                settings.connections, open_seconds, 1000 * registration_cpu / std::max(1, settings.connections),
                load().c_str());
    if (settings.redis)
        std::printf("resident memory: %.1f MiB and %.1f MiB (two instances, %d each; %.1f MiB before)\n",
                    desktop_rss / 1024.0, browser_rss / 1024.0, settings.connections / 2, idle_rss / 1024.0);
    else
        std::printf("resident memory: %.1f MiB (%.1f MiB before; %.1f KiB per connection)\n", desktop_rss / 1024.0,
                    idle_rss / 1024.0, double(desktop_rss - idle_rss) / settings.connections);

    if (settings.pause > 0) {
        std::printf("server pid %d; pausing %d s\n", desktop_server->pid(), settings.pause);
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(settings.pause));
    }

    // ---- relay, once per load mix, each on pairs of its own ----
    const std::string ca_file = (dir / "data" / "ca.pem").string();
    // All of it, and the kernel's part.
    auto server_cpu_now = [&] {
        return std::pair{desktop_server->cpu_seconds() + (browser_server ? browser_server->cpu_seconds() : 0),
                         desktop_server->cpu_seconds(true) + (browser_server ? browser_server->cpu_seconds(true) : 0)};
    };
    int next_relay_pair = static_cast<int>(pairs.size());  // ids beyond the registered ones
    for (const auto& [relay_pairs, window] : settings.mixes) {
        auto outcome = relay_mix(relay_pairs, window, next_relay_pair, settings.seconds, settings.client_threads,
                                 [&](const std::string& id) {
            return std::pair{std::make_unique<corvane::bench::LoadPeer>(desktop_port, ca_file, "desktop_" + id),
                             std::make_unique<corvane::bench::LoadPeer>(browser_port, ca_file, "browser_" + id)};
        }, server_cpu_now);
        next_relay_pair += relay_pairs;
        if (!outcome) continue;
        auto& l = outcome->latencies_us;
        std::sort(l.begin(), l.end());
        auto at = [&](double q) { return l.empty() ? 0.0 : l[std::min(l.size() - 1, static_cast<std::size_t>(q * l.size()))]; };
        std::printf("\nrelay: %zu envelopes in %.1f s = %.0f msg/s (%d pairs, %d in flight each, %d server threads, "
                    "%d client threads%s)\n",
                    outcome->delivered, settings.seconds, outcome->delivered / settings.seconds, relay_pairs, window,
                    settings.server_threads, std::min(settings.client_threads, relay_pairs),
                    settings.redis ? ", desktop and browser on different instances" : "");
        std::printf("relay latency: p50 %.0f us, p99 %.0f us, p99.9 %.0f us, max %.0f us\n", at(0.5), at(0.99),
                    at(0.999), l.empty() ? 0.0 : l.back());
        std::printf("CPU per envelope: server %.1f us%s, %.0f%% of it in the kernel; this client %.1f us (machine load %s)\n",
                    outcome->server_cpu_seconds / std::max<std::size_t>(1, outcome->delivered) * 1e6,
                    settings.redis ? " (both instances)" : "",
                    100.0 * outcome->server_kernel_seconds / std::max(1e-9, outcome->server_cpu_seconds),
                    outcome->client_cpu_seconds / std::max<std::size_t>(1, outcome->delivered) * 1e6, load().c_str());
        std::fflush(stdout);
    }
    std::printf("\nresident memory after relay: %.1f MiB\n", desktop_server->status_kib("VmRSS") / 1024.0);
    pairs.clear();
    desktop_server.reset();
    browser_server.reset();
    redis.reset();
    std::filesystem::remove_all(dir);
    return 0;
}
