// corvane-signal under connection floods that never register, on loopback with its default
// limits: does a real phone and desktop still pair, and is the memory given back after?
//
//   bench_flood [--seconds S] [--pairings N] [--settle S] [--only NAME]
//
// Each flood runs for S seconds (default 8), every attacking connection opening again the
// moment the server closes it:
//   websockets  500 idle WebSockets from the phone's own address (another device behind the
//               same NAT), never registering
//   headers     200 connections from the phone's own address sending an HTTP header one byte
//               every half second
//   tcp         2,200 idle TCP connections from 40 addresses (55 each, under the per-client
//               cap), no TLS hello
// Once the flood has built up, N times (default 3) a desktop and a phone pair: the phone
// loads its page over HTTPS, both register, an offer and an answer cross. Each pairing must
// take at most 1 s. After the last flood, the server's resident memory is read again after
// --settle seconds (default 60) and must be within 20 MiB of its idle figure. Exits 1 when
// a bound is missed. Loopback only; run as root or with a descriptor limit above 3,000.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/child_process.h"
#include "bench/support/machine_load.h"
#include "tests/support/free_port.h"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
constexpr auto use_tuple = net::as_tuple(net::use_awaitable);

namespace {

enum class Kind { IdleWebSocket, SlowHeader, IdleTcp };

struct Flood {
    std::string name;
    Kind kind;
    int addresses, each;
    bool phone_shares_address;  // the phone and desktop connect from the flood's first address
    std::string what;
};

const std::vector<Flood> kFloods = {
    {"websockets", Kind::IdleWebSocket, 1, 500, true, "500 idle WebSockets from the phone's address"},
    {"headers", Kind::SlowHeader, 1, 200, true, "200 slow-header connections from the phone's address"},
    {"tcp", Kind::IdleTcp, 40, 55, false, "2,200 idle TCP connections from 40 other addresses"},
    {"tcp-shared", Kind::IdleTcp, 40, 55, true, "2,200 idle TCP connections from 40 addresses, one the phone's"},
};

using ChildProcess = corvane::bench::ChildProcess;

using corvane::test::free_port;

std::string pairing_id(int n) {
    const std::string alphabet = "abcdefghijkmnpqrstuvwxyz23456789";
    std::string id;
    for (int group = 0; group < 4; ++group) {
        if (group) id += '-';
        for (int i = 0; i < 6; ++i, n /= 32) id += alphabet[static_cast<std::size_t>(n + group * 11) % 32];
    }
    return id;
}

// ---- attackers -------------------------------------------------------------------------

struct FloodCounts {
    std::atomic<long> connects{0}, ended{0};
};

net::awaitable<void> pause_for(Clock::duration length) {
    net::steady_timer timer(co_await net::this_coro::executor, length);
    auto [error] = co_await timer.async_wait(use_tuple);
    (void)error;
}

// What one attacking connection does once connected, until the server ends it.
net::awaitable<void> sit_idle(tcp::socket socket) {
    char byte;
    auto [error, read] = co_await socket.async_read_some(net::buffer(&byte, 1), use_tuple);
    (void)error, (void)read;
}

net::awaitable<void> idle_websocket(tcp::socket socket, net::ssl::context& tls) {
    websocket::stream<beast::ssl_stream<tcp::socket>> ws(std::move(socket), tls);
    auto [handshake_error] = co_await ws.next_layer().async_handshake(net::ssl::stream_base::client, use_tuple);
    if (handshake_error) co_return;
    auto [upgrade_error] = co_await ws.async_handshake("localhost", "/", use_tuple);
    if (upgrade_error) co_return;
    beast::flat_buffer buffer;
    auto [read_error, read] = co_await ws.async_read(buffer, use_tuple);
    (void)read_error, (void)read;
}

net::awaitable<void> slow_header(tcp::socket socket, net::ssl::context& tls) {
    beast::ssl_stream<tcp::socket> stream(std::move(socket), tls);
    auto [handshake_error] = co_await stream.async_handshake(net::ssl::stream_base::client, use_tuple);
    if (handshake_error) co_return;
    const std::string head = "GET / HTTP/1.1\r\nHost: localhost\r\nX-Slow: ";
    auto [write_error, written] = co_await net::async_write(stream, net::buffer(head), use_tuple);
    (void)written;
    if (write_error) co_return;
    for (;;) {
        auto pause = pause_for(500ms);
        co_await std::move(pause);
        auto [error, one] = co_await net::async_write(stream, net::buffer("a", 1), use_tuple);
        (void)one;
        if (error) co_return;
    }
}

// One attacking connection, opened again as soon as it ends, until its io_context stops.
net::awaitable<void> attack(Kind kind, net::ip::address source, tcp::endpoint server, net::ssl::context& tls,
                            FloodCounts& counts) {
    auto executor = co_await net::this_coro::executor;
    for (;;) {
        tcp::socket socket(executor);
        boost::system::error_code error;
        socket.open(tcp::v4(), error);
        if (!error) socket.bind({source, 0}, error);
        if (!error) {
            auto [connect_error] = co_await socket.async_connect(server, use_tuple);
            error = connect_error;
        }
        if (error) {
            auto pause = pause_for(10ms);  // out of ports or descriptors for a moment
            co_await std::move(pause);
            continue;
        }
        ++counts.connects;
        if (kind == Kind::IdleTcp) {
            auto connection = sit_idle(std::move(socket));
            co_await std::move(connection);
        } else if (kind == Kind::IdleWebSocket) {
            auto connection = idle_websocket(std::move(socket), tls);
            co_await std::move(connection);
        } else {
            auto connection = slow_header(std::move(socket), tls);
            co_await std::move(connection);
        }
        ++counts.ended;
    }
}

// ---- the real pair ---------------------------------------------------------------------

using Ws = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

net::awaitable<std::unique_ptr<Ws>> open_websocket(net::ssl::context& tls, net::ip::address source,
                                                   tcp::endpoint server) {
    auto ws = std::make_unique<Ws>(co_await net::this_coro::executor, tls);
    auto& lowest = beast::get_lowest_layer(*ws);
    lowest.socket().open(tcp::v4());
    lowest.socket().bind({source, 0});
    lowest.expires_after(5s);
    co_await lowest.async_connect(server, net::use_awaitable);
    lowest.socket().set_option(tcp::no_delay(true));
    co_await ws->next_layer().async_handshake(net::ssl::stream_base::client, net::use_awaitable);
    lowest.expires_never();
    websocket::stream_base::timeout timeout = websocket::stream_base::timeout::suggested(beast::role_type::client);
    timeout.handshake_timeout = 5s;
    timeout.idle_timeout = 5s;
    ws->set_option(timeout);
    co_await ws->async_handshake("localhost", "/", net::use_awaitable);
    ws->text(true);
    co_return ws;
}

net::awaitable<std::string> next_text(Ws& ws) {
    beast::flat_buffer buffer;
    co_await ws.async_read(buffer, net::use_awaitable);
    co_return beast::buffers_to_string(buffer.data());
}

net::awaitable<void> register_as(Ws& ws, const std::string& address) {
    const std::string registration = R"({"id":")" + address + R"(","operation":"INITIALIZE"})";
    co_await ws.async_write(net::buffer(registration), net::use_awaitable);
    auto ice = co_await next_text(ws);  // the ICE server list
    (void)ice;
}

// The phone loads its page, both register, an offer and an answer cross.
net::awaitable<void> pair(net::ssl::context& tls, net::ip::address source, tcp::endpoint server,
                          std::string id) {
    {
        beast::ssl_stream<beast::tcp_stream> page(co_await net::this_coro::executor, tls);
        auto& lowest = beast::get_lowest_layer(page);
        lowest.socket().open(tcp::v4());
        lowest.socket().bind({source, 0});
        lowest.expires_after(5s);
        co_await lowest.async_connect(server, net::use_awaitable);
        co_await page.async_handshake(net::ssl::stream_base::client, net::use_awaitable);
        http::request<http::empty_body> request{http::verb::get, "/" + id, 11};
        request.set(http::field::host, "localhost");
        co_await http::async_write(page, request, net::use_awaitable);
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        co_await http::async_read(page, buffer, response, net::use_awaitable);
        if (response.result() != http::status::ok) throw std::runtime_error("the page: HTTP " + std::to_string(response.result_int()));
    }
    auto desktop = co_await open_websocket(tls, source, server);
    co_await register_as(*desktop, "desktop_" + id);
    auto phone = co_await open_websocket(tls, source, server);
    co_await register_as(*phone, "browser_" + id);
    const std::string offer = R"({"content":"{\"key\":\"RTCSessionDescription\",\"value\":\"offer\"}","recipient":"desktop_)" + id + "\"}";
    co_await phone->async_write(net::buffer(offer), net::use_awaitable);
    auto got_offer = co_await next_text(*desktop);
    const std::string answer = R"({"content":"{\"key\":\"RTCSessionDescription\",\"value\":\"answer\"}","recipient":"browser_)" + id + "\"}";
    co_await desktop->async_write(net::buffer(answer), net::use_awaitable);
    auto got_answer = co_await next_text(*phone);
    if (got_offer.find("offer") == std::string::npos || got_answer.find("answer") == std::string::npos)
        throw std::runtime_error("the offer or the answer did not cross");
}

// Seconds the pairing took, or nothing when it failed (said why on stderr).
std::optional<double> time_pairing(net::ssl::context& tls, net::ip::address source, tcp::endpoint server, int n) {
    net::io_context io;
    std::optional<double> seconds;
    const auto start = Clock::now();
    net::co_spawn(io, pair(tls, source, server, pairing_id(n)), [&](std::exception_ptr failure) {
        if (!failure) {
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
            return;
        }
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            std::cerr << "  pairing failed after "
                      << std::chrono::duration<double>(Clock::now() - start).count() << " s: " << error.what() << "\n";
        }
    });
    io.run_for(10s);
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    double flood_seconds = 8, settle_seconds = 60;
    int pairings = 3;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (arg == "--seconds") flood_seconds = std::stod(value());
        else if (arg == "--pairings") pairings = std::stoi(value());
        else if (arg == "--settle") settle_seconds = std::stod(value());
        else if (arg == "--only") only = value();
        else {
            std::cerr << "usage: bench_flood [--seconds S] [--pairings N] [--settle S] [--only websockets|headers|tcp|tcp-shared]\n";
            return 2;
        }
    }
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    signal(SIGPIPE, SIG_IGN);

    char pattern[] = "/tmp/bench-flood-XXXXXX";
    const std::filesystem::path dir = mkdtemp(pattern);
    const unsigned short port = free_port();
    // The default limits, as shipped.
    auto server = std::make_unique<ChildProcess>(
        std::vector<std::string>{CORVANE_SIGNAL_BINARY, "--listen", "127.0.0.1:" + std::to_string(port), "--data-dir",
                                 (dir / "data").string()},
        (dir / "signal.log").string());
    if (!server->wait_for_line("listening on", 10s)) {
        std::cerr << "corvane-signal did not start; see " << server->log() << "\n";
        return 1;
    }
    const tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), port);
    net::ssl::context tls(net::ssl::context::tls_client);
    tls.load_verify_file((dir / "data" / "ca.pem").string());
    tls.set_verify_mode(net::ssl::verify_peer);
    net::ssl::context attacker_tls(net::ssl::context::tls_client);
    attacker_tls.set_verify_mode(net::ssl::verify_none);

    int pairing_number = 0;
    bool all_ok = true;
    // A pairing before any flood: the figure the floods are compared with.
    const auto quiet = time_pairing(tls, net::ip::make_address("127.0.0.1"), endpoint, pairing_number++);
    std::this_thread::sleep_for(1s);
    const long idle_kib = server->status_kib("VmRSS");
    std::printf("corvane-signal idle: %.1f MiB; a pairing with no flood: %.0f ms (machine load %s)\n\n",
                idle_kib / 1024.0, quiet ? *quiet * 1000 : -1.0, corvane::bench::load_average().c_str());

    for (const auto& flood : kFloods) {
        if (!only.empty() && flood.name != only) continue;
        FloodCounts counts;
        net::io_context attackers;
        for (int a = 0; a < flood.addresses; ++a) {
            const auto source = net::ip::make_address_v4("127.0.0." + std::to_string(flood.phone_shares_address ? 1 + a : 2 + a));
            for (int i = 0; i < flood.each; ++i)
                net::co_spawn(attackers, attack(flood.kind, source, endpoint, attacker_tls, counts), net::detached);
        }
        std::thread attacking([&] { attackers.run(); });
        const double cpu_before = server->cpu_seconds();
        const auto started = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(flood_seconds / 2));
        std::vector<double> taken;
        const auto phone_source = net::ip::make_address("127.0.0.1");
        for (int p = 0; p < pairings; ++p) {
            const auto seconds = time_pairing(tls, phone_source, endpoint, pairing_number++);
            const bool ok = seconds && *seconds <= 1.0;
            all_ok = all_ok && ok;
            taken.push_back(seconds ? *seconds * 1000 : -1);
            std::this_thread::sleep_for(300ms);
        }
        const auto remaining = std::chrono::duration<double>(flood_seconds) - (Clock::now() - started);
        if (remaining > 0s) std::this_thread::sleep_for(remaining);
        const double flood_span = std::chrono::duration<double>(Clock::now() - started).count();
        const long during_kib = server->status_kib("VmRSS");
        const double cpu = server->cpu_seconds() - cpu_before;
        attackers.stop();
        attacking.join();
        std::printf("%s (%.0f s):\n  pairings:", flood.what.c_str(), flood_span);
        for (double ms : taken) std::printf(" %s", ms < 0 ? "FAILED" : (std::to_string(static_cast<int>(ms)) + " ms").c_str());
        std::printf("\n  attacking connections opened %ld, closed by the server %ld; server CPU %.0f%% of a core; "
                    "RSS %.1f MiB (machine load %s)\n",
                    counts.connects.load(), counts.ended.load(), 100 * cpu / flood_span, during_kib / 1024.0,
                    corvane::bench::load_average().c_str());
        std::fflush(stdout);
        std::this_thread::sleep_for(2s);
    }

    std::this_thread::sleep_for(std::chrono::duration<double>(settle_seconds));
    const long after_kib = server->status_kib("VmRSS");
    const long peak_kib = server->status_kib("VmHWM");
    const bool memory_ok = after_kib - idle_kib <= 20 * 1024;
    std::printf("\nRSS: idle %.1f MiB, peak %.1f MiB, %.0f s after the last flood %.1f MiB (%s)\n", idle_kib / 1024.0,
                peak_kib / 1024.0, settle_seconds, after_kib / 1024.0,
                memory_ok ? "within 20 MiB of idle" : "MORE than 20 MiB above idle");
    const bool passed = all_ok && memory_ok && quiet;
    std::printf("%s\n", passed ? "all bounds met" : "a bound was missed");
    server.reset();
    std::filesystem::remove_all(dir);
    return passed ? 0 : 1;
}
