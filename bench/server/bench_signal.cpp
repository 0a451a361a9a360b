// corvane-signal under load on loopback: resident memory with many registered peers, and
// the rate and latency of relaying small envelopes, in process or through Redis.
//
//   bench_signal [--connections N] [--mixes PxW,...] [--seconds S] [--server-threads T]
//                [--redis]
//
// It starts corvane-signal itself (and redis-server with --redis: two instances then, the
// desktops on one and the browsers on the other, so every envelope crosses Redis), opens N
// TLS WebSocket connections registered as N/2 pairs, reads the server's resident memory,
// then, for each load mix PxW (default 16x1,32x2,64x4), lets P desktops send envelopes to
// their browsers, each keeping W in flight, for S seconds. Latency is from the desktop's send to the browser's receipt. Run it as root or
// with a descriptor limit above N (it raises its soft limit to the hard one); loopback only.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include <iostream>
#include <memory>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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
    bool redis = false;
    int pause = 0;  // seconds to wait once registered (to look at the server from outside)
};

// A child process whose standard output goes to a file.
struct Child {
    pid_t pid = -1;
    std::string log;
    Child(const std::vector<std::string>& argv, std::string log_file) : log(std::move(log_file)) {
        pid = fork();
        if (pid == 0) {
            FILE* out = std::fopen(log.c_str(), "w");
            dup2(fileno(out), 1);
            dup2(fileno(out), 2);
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
    }
    ~Child() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
    }
    bool wait_for_line(const std::string& text, std::chrono::seconds limit) const {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            std::ifstream in(log);
            std::string line;
            while (std::getline(in, line))
                if (line.find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // CPU time used so far (user and system), in seconds.
    double cpu_seconds() const {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        double ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i >= 14) ticks += std::stod(field);
        return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    long rss_kib() const {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
        return -1;
    }
};

std::string load() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one;
}

unsigned short free_port() {
    net::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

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

struct Pair {
    std::string id;
    std::unique_ptr<Ws> desktop, browser;
};

struct Relay {
    std::vector<double> latencies_us;
    std::size_t delivered = 0;
};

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
        else if (arg == "--redis") settings.redis = true;
        else if (arg == "--pause") settings.pause = std::stoi(value());
        else {
            std::cerr << "usage: bench_signal [--connections N] [--mixes PxW,...] [--seconds S] "
                         "[--server-threads T] [--redis]\n";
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
    std::unique_ptr<Child> redis;
    std::vector<std::string> shared;
    if (settings.redis) {
        const unsigned short redis_port = free_port();
        redis = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/redis-server", "--port",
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
        // BENCH_SERVER_WRAPPER=/usr/bin/heaptrack (for example) runs the server under a profiler.
        if (const char* wrapper = std::getenv("BENCH_SERVER_WRAPPER")) args.insert(args.begin(), wrapper);
        auto child = std::make_unique<Child>(args, (dir / (name + ".log")).string());
        if (!child->wait_for_line("listening on", std::chrono::seconds(10))) {
            std::cerr << "corvane-signal did not start; see " << child->log << "\n";
            std::exit(1);
        }
        return std::pair{std::move(child), port};
    };
    auto [desktop_server, desktop_port] = start_server("signal-a");
    std::unique_ptr<Child> browser_server;
    unsigned short browser_port = desktop_port;
    if (settings.redis) std::tie(browser_server, browser_port) = start_server("signal-b");
    const long idle_rss = desktop_server->rss_kib();

    net::ssl::context tls(net::ssl::context::tls_client);
    tls.load_verify_file((dir / "data" / "ca.pem").string());
    tls.set_verify_mode(net::ssl::verify_peer);

    // ---- registrations ----
    net::io_context io;
    std::vector<Pair> pairs(static_cast<std::size_t>(settings.connections / 2));
    for (std::size_t i = 0; i < pairs.size(); ++i) pairs[i].id = pairing_id(static_cast<int>(i));
    const auto opening = Clock::now();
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
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long desktop_rss = desktop_server->rss_kib();
    const long browser_rss = browser_server ? browser_server->rss_kib() : 0;
    std::printf("registered connections: %d in %.1f s\n", settings.connections, open_seconds);
    if (settings.redis)
        std::printf("resident memory: %.1f MiB and %.1f MiB (two instances, %d each; %.1f MiB before)\n",
                    desktop_rss / 1024.0, browser_rss / 1024.0, settings.connections / 2, idle_rss / 1024.0);
    else
        std::printf("resident memory: %.1f MiB (%.1f MiB before; %.1f KiB per connection)\n", desktop_rss / 1024.0,
                    idle_rss / 1024.0, double(desktop_rss - idle_rss) / settings.connections);

    if (settings.pause > 0) {
        std::printf("server pid %d; pausing %d s\n", desktop_server->pid, settings.pause);
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(settings.pause));
    }

    // ---- relay, once per load mix, each on pairs of its own ----
    auto own_cpu = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    auto server_cpu_now = [&] {
        return desktop_server->cpu_seconds() + (browser_server ? browser_server->cpu_seconds() : 0);
    };
    std::size_t first_pair = 0;
    for (const auto& [wanted_pairs, window] : settings.mixes) {
        const int relay_pairs = std::min<int>(wanted_pairs, static_cast<int>(pairs.size() - first_pair));
        if (relay_pairs <= 0) break;
        Pair* const mix_pairs = pairs.data() + first_pair;
        first_pair += static_cast<std::size_t>(relay_pairs);
        Relay result;
        result.latencies_us.reserve(4'000'000);
        const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(settings.seconds));
        int running = 0;
        // Per pair: envelopes sent and not yet received, and the sender's wake-up.
        struct Flow {
            int in_flight = 0;
            std::unique_ptr<net::steady_timer> wake;
        };
        std::vector<Flow> flows(static_cast<std::size_t>(relay_pairs));
        auto receive = [&](Pair& pair, Flow& flow) -> net::awaitable<void> {
            beast::flat_buffer buffer;
            for (;;) {
                auto [error, bytes] = co_await pair.browser->async_read(buffer, use_tuple);
                if (error) co_return;
                const auto now = Clock::now();
                const auto data = buffer.cdata();
                const long long sent = std::stoll(std::string(static_cast<const char*>(data.data()), data.size()));
                buffer.consume(buffer.size());
                result.latencies_us.push_back(
                    std::chrono::duration<double, std::micro>(now.time_since_epoch()).count() - sent / 1000.0);
                ++result.delivered;
                --flow.in_flight;
                flow.wake->cancel();
            }
        };
        auto send = [&](Pair& pair, Flow& flow) -> net::awaitable<void> {
            ++running;
            const std::string recipient = "browser_" + pair.id;
            while (Clock::now() < end) {
                while (flow.in_flight >= window) {
                    flow.wake->expires_at(Clock::time_point::max());
                    auto [ignored] = co_await flow.wake->async_wait(use_tuple);
                    (void)ignored;
                }
                const long long now_ns =
                    std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
                const std::string envelope =
                    R"({"content":")" + std::to_string(now_ns) + R"(","recipient":")" + recipient + R"("})";
                ++flow.in_flight;
                auto [error, bytes] = co_await pair.desktop->async_write(net::buffer(envelope), use_tuple);
                if (error) break;
            }
            if (--running > 0) co_return;
            // Let the last envelopes arrive, then end this mix's readers.
            net::steady_timer settle(co_await net::this_coro::executor, std::chrono::milliseconds(500));
            auto [ignored] = co_await settle.async_wait(use_tuple);
            (void)ignored;
            for (int i = 0; i < relay_pairs; ++i)
                if (mix_pairs[i].browser) beast::get_lowest_layer(*mix_pairs[i].browser).close();
        };
        const double server_cpu_before = server_cpu_now();
        const double client_cpu_before = own_cpu();
        const auto relay_start = Clock::now();
        for (int i = 0; i < relay_pairs; ++i) {
            if (!mix_pairs[i].desktop || !mix_pairs[i].browser) continue;
            flows[i].wake = std::make_unique<net::steady_timer>(io);
            net::co_spawn(io, receive(mix_pairs[i], flows[i]), net::detached);
            net::co_spawn(io, send(mix_pairs[i], flows[i]), net::detached);
        }
        io.run_for(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(settings.seconds + 5)));
        io.restart();
        const double relay_seconds =
            std::min(std::chrono::duration<double>(Clock::now() - relay_start).count(), settings.seconds);
        auto& l = result.latencies_us;
        std::sort(l.begin(), l.end());
        auto at = [&](double q) { return l.empty() ? 0.0 : l[std::min(l.size() - 1, static_cast<std::size_t>(q * l.size()))]; };
        std::printf("\nrelay: %zu envelopes in %.1f s = %.0f msg/s (%d pairs, %d in flight each%s)\n", result.delivered,
                    relay_seconds, result.delivered / relay_seconds, relay_pairs, window,
                    settings.redis ? ", desktop and browser on different instances" : "");
        std::printf("relay latency: p50 %.0f us, p99 %.0f us, p99.9 %.0f us, max %.0f us\n", at(0.5), at(0.99),
                    at(0.999), l.empty() ? 0.0 : l.back());
        std::printf("CPU per envelope: server %.1f us%s, this client %.1f us (machine load %s)\n",
                    (server_cpu_now() - server_cpu_before) / std::max<std::size_t>(1, result.delivered) * 1e6,
                    settings.redis ? " (both instances)" : "",
                    (own_cpu() - client_cpu_before) / std::max<std::size_t>(1, result.delivered) * 1e6, load().c_str());
        std::fflush(stdout);
    }
    std::printf("\nresident memory after relay: %.1f MiB\n", desktop_server->rss_kib() / 1024.0);
    pairs.clear();
    desktop_server.reset();
    browser_server.reset();
    redis.reset();
    std::filesystem::remove_all(dir);
    return 0;
}
