// A home network's server as a phone meets it: corvane-signal with its self-made CA, the
// desktop (`corvane --headless`) and the page in headless Chromium, whose certificate store
// trusts the CA as a phone that installed it does. The trust page and the CA come from the
// server; a new address keeps the CA and pairs without a warning; a restarted server has a
// waiting page paired within 2 s of listening; a browser without WebRTC says so. Runs in a
// loopback-only network namespace of its own (it adds an address there).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "browser_peer.h"
#include "desktop_process.h"
#include "eventually.h"
#include "free_port.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

std::string read_all(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The server's time stamp of a line ("2027-01-05T01:36:47.272Z ..."), in ms since the epoch.
long long stamp_ms(const std::string& line) {
    std::tm utc{};
    int millis = 0;
    if (std::sscanf(line.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &utc.tm_year, &utc.tm_mon, &utc.tm_mday, &utc.tm_hour,
                    &utc.tm_min, &utc.tm_sec, &millis) != 7)
        return -1;
    utc.tm_year -= 1900;
    utc.tm_mon -= 1;
    return static_cast<long long>(::timegm(&utc)) * 1000 + millis;
}

// Carries TCP connections from a port of its own to the server's, so that a test can take
// the server away from the desktop alone (the phone keeps reaching it) and give it back.
class Forwarder {
public:
    explicit Forwarder(unsigned short target) : target_(target) {}
    ~Forwarder() { stop(); }
    Forwarder(const Forwarder&) = delete;
    Forwarder& operator=(const Forwarder&) = delete;

    const unsigned short port = free_port();

    void start() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address = loopback(port);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0)
            throw std::runtime_error("forwarder: cannot listen");
        accepting_ = std::thread([this] { accept_loop(); });
    }

    // The listener goes (new connections are refused) and so does every connection through it.
    void stop() {
        if (listener_ < 0) return;
        ::shutdown(listener_, SHUT_RDWR);
        accepting_.join();
        ::close(listener_);
        listener_ = -1;
        {
            std::lock_guard guard(lock_);
            for (const int fd : fds_) ::shutdown(fd, SHUT_RDWR);
        }
        for (auto& pump : pumps_) pump.join();
        pumps_.clear();
        for (const int fd : fds_) ::close(fd);
        fds_.clear();
    }

private:
    static sockaddr_in loopback(unsigned short port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        return address;
    }

    void accept_loop() {
        for (;;) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address = loopback(target_);
            if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                ::close(server);
                ::close(client);
                continue;
            }
            std::lock_guard guard(lock_);
            fds_.push_back(client);
            fds_.push_back(server);
            pumps_.emplace_back([client, server] { pump(client, server); });
            pumps_.emplace_back([client, server] { pump(server, client); });
        }
    }

    static void pump(int from, int to) {
        char buffer[16384];
        for (;;) {
            const ssize_t got = ::read(from, buffer, sizeof buffer);
            if (got <= 0 || ::write(to, buffer, static_cast<std::size_t>(got)) != got) break;
        }
        ::shutdown(from, SHUT_RDWR);
        ::shutdown(to, SHUT_RDWR);
    }

    const unsigned short target_;
    int listener_ = -1;
    std::thread accepting_;
    std::mutex lock_;
    std::vector<int> fds_;
    std::vector<std::thread> pumps_;
};

// corvane-signal on every address, the desktop (through a forwarder), and a phone to open
// pages with.
struct Home {
    std::filesystem::path data_dir;
    unsigned short port = free_port();
    Forwarder desktop_path{port};
    std::unique_ptr<DesktopProcess> server;
    std::vector<std::string> stopped_server_lines;
    std::unique_ptr<DesktopProcess> desktop;
    std::unique_ptr<BrowserPeer> phone;
    std::string id;
    std::string failure;

    Home() {
        char pattern[] = "/tmp/corvane-home-network-XXXXXX";
        data_dir = ::mkdtemp(pattern);
        if (!start_server()) {
            failure = "corvane-signal did not start";
            return;
        }
        desktop_path.start();
        desktop = std::make_unique<DesktopProcess>(CORVANE_BINARY, std::vector<std::string>{
            "--headless", "--signaling-url", "wss://127.0.0.1:" + std::to_string(desktop_path.port) + "/", "--ca-file", ca_file(),
            "--share-site", "127.0.0.1:" + std::to_string(port), "--ice-loopback"});
        const std::regex share("share link: https://[^/]+/([a-z2-9]{6}-[a-z2-9]{6}-[a-z2-9]{6}-[a-z2-9]{6})");
        if (!eventually([&] { return desktop->find(share).has_value(); }, 15s)) {
            failure = "no share link";
            return;
        }
        id = (*desktop->find(share))[1];
        if (!eventually([&] { return desktop->count("READY") >= 1; }, 15s)) {
            failure = "not registered";
            return;
        }
        phone = std::make_unique<BrowserPeer>();
    }

    ~Home() {
        if (::testing::Test::HasFailure()) {
            for (const auto& line : stopped_server_lines) std::cerr << "  corvane-signal (stopped): " << line << "\n";
            if (server)
                for (const auto& line : server->lines()) std::cerr << "  corvane-signal: " << line << "\n";
            if (desktop)
                for (const auto& line : desktop->lines()) std::cerr << "  corvane: " << line << "\n";
        }
        phone.reset();
        desktop.reset();
        desktop_path.stop();
        server.reset();
        std::filesystem::remove_all(data_dir);
    }

    bool start_server() {
        server = std::make_unique<DesktopProcess>(CORVANE_SIGNAL_BINARY, std::vector<std::string>{
            "--listen", ":" + std::to_string(port), "--data-dir", data_dir.string()});
        return eventually([&] { return server->find(std::regex(".* listening on .*")).has_value(); }, 20s);
    }

    std::string ca_file() const { return (data_dir / "ca.pem").string(); }
    std::string link(const std::string& host) const { return "https://" + host + ":" + std::to_string(port) + "/" + id; }

    std::optional<json> state(const std::string& name, std::chrono::milliseconds limit) {
        return phone->wait_for([&](const json& e) { return e["type"] == "state" && e["state"] == name; }, limit);
    }
    std::optional<json> fetch(const std::string& path) {
        if (!phone->ack({{"cmd", "fetch"}, {"path", path}}, 10s)) return std::nullopt;
        return phone->wait_for("fetched", 5s);
    }
};

TEST(HomeNetwork, APhoneFetchesTheCaFromTheServerAndANewAddressKeepsItAndPairsWithoutAWarning) {
    Home home;
    ASSERT_EQ(home.failure, "");
    const std::string ca = read_all(home.ca_file());
    const auto fingerprint = home.server->find(std::regex(".* CA fingerprint \\(SHA-256\\): ([0-9A-F:]+)"));
    ASSERT_TRUE(fingerprint);

    // The trust page and the CA, before the phone trusts anything.
    ASSERT_TRUE(home.phone->ack({{"cmd", "open"}, {"url", home.link("127.0.0.1")}}, 30s));
    const auto page = home.fetch("/");
    ASSERT_TRUE(page);
    EXPECT_EQ((*page)["status"], 200);
    const std::string text = (*page)["text"];
    EXPECT_NE(text.find((*fingerprint)[1]), std::string::npos) << text;
    EXPECT_NE(text.find("Android"), std::string::npos);
    EXPECT_NE(text.find("iPhone"), std::string::npos);
    EXPECT_EQ((*page)["contentType"], "text/html; charset=utf-8");
    const auto pem = home.fetch("/ca.pem");
    ASSERT_TRUE(pem);
    EXPECT_EQ((*pem)["text"], ca);
    EXPECT_EQ((*pem)["download"], "corvane-ca.pem");
    const auto der = home.fetch("/ca.crt");
    ASSERT_TRUE(der);
    EXPECT_EQ((*der)["download"], "corvane-ca.crt");
    // The DER form is the same certificate.
    const std::string der_file = (home.data_dir / "downloaded.crt").string();
    std::ofstream(der_file + ".b64") << (*der)["bytes"].get<std::string>();
    const std::string decode = "openssl base64 -d -A -in " + der_file + ".b64 -out " + der_file +
                               " && openssl x509 -inform DER -in " + der_file + " -noout -fingerprint -sha256 | grep -q " +
                               std::string((*fingerprint)[1]);
    EXPECT_EQ(std::system(decode.c_str()), 0);
    ASSERT_TRUE(home.phone->ack({{"cmd", "close_context"}}, 10s));

    // The router hands out a new address: only the server certificate is made again.
    ASSERT_EQ(std::system("ip addr add 10.77.0.5/32 dev lo"), 0);
    ASSERT_TRUE(eventually([&] {
        return home.server->find(std::regex(".* the addresses changed \\(.*10\\.77\\.0\\.5.*\\): made a server certificate .*"))
            .has_value();
    }, 10s)) << "no certificate for the new address";
    EXPECT_EQ(read_all(home.ca_file()), ca);
    EXPECT_EQ(home.server->count("made a new local certificate authority"), 0u);
    const std::string verify = "openssl verify -CAfile " + home.ca_file() + " -verify_ip 10.77.0.5 " +
                               (home.data_dir / "server.pem").string() + " >/dev/null";
    EXPECT_EQ(std::system(verify.c_str()), 0);

    // A phone that trusts the CA opens the link at the new address: no warning, it pairs.
    ASSERT_TRUE(home.phone->ack({{"cmd", "open"}, {"url", home.link("10.77.0.5")}, {"trusted_ca", home.ca_file()}}, 30s))
        << "the page did not open without a certificate error";
    EXPECT_TRUE(home.state("connected", 30s));
    std::system("ip addr del 10.77.0.5/32 dev lo");
}

// The phone waits for its desktop (which cannot reach the server for now); the server goes
// away for two seconds and comes back, reachable by both: the page pairs within 2 s of the
// new server listening, without a reload.
TEST(HomeNetwork, AWaitingPagePairsWithinTwoSecondsOfARestartedServerListening) {
    Home home;
    ASSERT_EQ(home.failure, "");
    home.desktop_path.stop();
    ASSERT_TRUE(home.phone->ack({{"cmd", "open"}, {"url", home.link("127.0.0.1")}}, 30s));
    ASSERT_TRUE(home.state("waiting", 15s));

    home.stopped_server_lines = home.server->lines();
    home.server->signal_and_wait(SIGKILL, 5s);
    home.desktop_path.start();
    EXPECT_TRUE(home.state("unreachable", 10s));
    std::this_thread::sleep_for(2s);
    home.phone->take_all("state");
    home.phone->take_all("load");

    ASSERT_TRUE(home.start_server());
    const auto listening = home.server->find(std::regex(".* listening on .*"));
    const long long listening_at = stamp_ms((*listening)[0]);
    ASSERT_GT(listening_at, 0);
    const auto connected = home.state("connected", 15s);
    ASSERT_TRUE(connected);
    const long long paired_after = (*connected)["at"].get<long long>() - listening_at;
    std::cerr << "paired " << paired_after << " ms after the server listened\n";
    EXPECT_LE(paired_after, 2000);
    EXPECT_TRUE(home.phone->take_all("load").empty()) << "without a reload";
}

// The page is back at a restarted server before its desktop: the server tells it when the
// desktop registers, and it pairs within 2 s of that instead of at its next offer.
TEST(HomeNetwork, APageBackBeforeItsDesktopPairsWithinTwoSecondsOfTheDesktopRegistering) {
    Home home;
    ASSERT_EQ(home.failure, "");
    home.desktop_path.stop();
    ASSERT_TRUE(home.phone->ack({{"cmd", "open"}, {"url", home.link("127.0.0.1")}}, 30s));
    ASSERT_TRUE(home.state("waiting", 15s));

    home.stopped_server_lines = home.server->lines();
    home.server->signal_and_wait(SIGKILL, 5s);
    ASSERT_TRUE(home.state("unreachable", 10s));
    home.phone->take_all("state");
    ASSERT_TRUE(home.start_server());
    ASSERT_TRUE(home.state("waiting", 10s)) << "the page registered at the new server and offered";
    std::this_thread::sleep_for(500ms);  // its offer went nowhere

    home.desktop_path.start();
    const std::regex registered(".* registered desktop#.*");
    ASSERT_TRUE(eventually([&] { return home.server->find(registered).has_value(); }, 10s));
    const long long registered_at = stamp_ms((*home.server->find(registered))[0]);
    const auto connected = home.state("connected", 15s);
    ASSERT_TRUE(connected);
    const long long paired_after = (*connected)["at"].get<long long>() - registered_at;
    std::cerr << "paired " << paired_after << " ms after the desktop registered\n";
    EXPECT_LE(paired_after, 2000);
}

// The desktop loses its server while a pairing is half made (answered, ICE not through: the
// page takes relay candidates only, and there is no TURN server): it must end that pairing
// and register again at once, so that the page can pair anew, instead of staying away until
// ICE gives up (over 15 s).
TEST(HomeNetwork, ADesktopThatLosesItsServerMidPairingRegistersAgainAtOnce) {
    Home home;
    ASSERT_EQ(home.failure, "");
    ASSERT_TRUE(home.phone->ack({{"cmd", "open"}, {"url", home.link("127.0.0.1")}, {"relay_only", true}}, 30s));
    ASSERT_TRUE(home.state("pairing", 15s)) << "the desktop answered";
    const auto registrations = [&] {
        std::size_t count = 0;
        for (const auto& line : home.server->lines()) count += line.find(" registered desktop#") != std::string::npos;
        return count;
    };
    ASSERT_EQ(registrations(), 1u);

    const auto cut = std::chrono::steady_clock::now();
    home.desktop_path.stop();
    home.desktop_path.start();
    ASSERT_TRUE(eventually([&] { return registrations() == 2; }, 10s)) << "registered again";
    const auto again_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - cut);
    std::cerr << "registered again " << again_ms.count() << " ms after losing the server mid-pairing\n";
    EXPECT_LE(again_ms.count(), 3000);
    EXPECT_EQ(home.desktop->count("received done signal! 3 (server lost)"), 1u);
}

// A link whose desktop never registers (the computer was restarted and shows a new one):
// after 30 s without an answer the page says so, on a clock the test moves.
TEST(HomeNetwork, APageWhoseDesktopNeverAnswersSaysSoAfterThirtySeconds) {
    Home home;
    ASSERT_EQ(home.failure, "");
    const std::string old_link = "https://127.0.0.1:" + std::to_string(home.port) + "/aaaaaa-bbbbbb-cccccc-dddddd";
    ASSERT_TRUE(home.phone->ack({{"cmd", "open"}, {"url", old_link}, {"test_clock", true}}, 30s));
    ASSERT_TRUE(home.state("waiting", 15s));
    ASSERT_TRUE(home.phone->ack({{"cmd", "fast_forward"}, {"ms", 29000}}, 10s));
    EXPECT_FALSE(home.state("absent", 500ms)) << "too early";
    ASSERT_TRUE(home.phone->ack({{"cmd", "fast_forward"}, {"ms", 1500}}, 10s));
    const auto said = home.state("absent", 5s);
    ASSERT_TRUE(said);
    EXPECT_EQ((*said)["text"], "The computer is not answering. If it was restarted, it may show a new link: scan it again");
}

TEST(HomeNetwork, ABrowserWithoutWebRtcSaysSoInsteadOfWaiting) {
    Home home;
    ASSERT_EQ(home.failure, "");
    ASSERT_TRUE(home.phone->ack({{"cmd", "open"}, {"url", home.link("127.0.0.1")}, {"no_webrtc", true}}, 30s));
    const auto said = home.state("nowebrtc", 10s);
    ASSERT_TRUE(said);
    EXPECT_EQ((*said)["text"], "This browser cannot make the connection (no WebRTC)");
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(home.desktop->count("SDP"), 0u) << "no offer reached the desktop";
    EXPECT_FALSE(home.server->find(std::regex(".*registered browser#.*"))) << "the page did not even register";
}

}  // namespace
}  // namespace corvane::test
