// corvane-signal as its own process: `corvane --headless` registers with it, gets its ICE
// list and pairs with headless Chromium whose signaling a test client carries through the
// server; two instances share registrations through a real Redis and one of them is killed.
// Runs in a loopback-only network namespace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <thread>

#include "browser_peer.h"
#include "desktop_process.h"
#include "wire/signaling_records.h"
#include "wire/relay_envelope.h"
#include "signal_client.h"
#include "eventually.h"
#include "free_port.h"
#include "test_certificates.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        char pattern[] = "/tmp/corvane-signal-process-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

// corvane-signal on 127.0.0.1 with its certificates made in `data_dir`.
struct SignalProcess {
    unsigned short port = free_port();
    std::filesystem::path data_dir;
    std::unique_ptr<DesktopProcess> process;

    SignalProcess(const std::filesystem::path& dir, std::vector<std::string> extra = {}) : data_dir(dir) {
        std::vector<std::string> args{"--listen", "127.0.0.1:" + std::to_string(port), "--data-dir", dir.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        process = std::make_unique<DesktopProcess>(CORVANE_SIGNAL_BINARY, args);
        EXPECT_TRUE(eventually([&] { return process->find(std::regex(".* listening on .*")).has_value(); }, 10s))
            << dump();
    }
    std::string ca_file() const { return (data_dir / "ca.pem").string(); }
    std::string dump() {
        std::string all;
        for (const auto& line : process->lines()) all += "  corvane-signal: " + line + "\n";
        return all;
    }
};

std::string pairing_id(int n) {
    const std::string alphabet = "abcdefghijkmnpqrstuvwxyz23456789";
    std::string tail;
    for (int i = 0; i < 6; ++i, n /= 32) tail += alphabet[n % 32];
    return "npqrst-uvwxyz-abcdef-" + tail;
}

TEST(SignalProcess, TheDesktopRegistersGetsItsIceListAndPairsWithABrowserThroughTheServer) {
    TempDir dir;
    const std::string ice_file = (dir.path / "ice.json").string();
    {
        std::ofstream ice(ice_file);
        ice << R"([{"urls": "stun:127.0.0.1:3478"}])";
    }
    SignalProcess server(dir.path / "data", {"--ice-config", ice_file});
    ASSERT_TRUE(std::filesystem::exists(server.ca_file()));
    DesktopProcess desktop(CORVANE_BINARY, {"--headless", "--signaling-url", "wss://127.0.0.1:" + std::to_string(server.port),
                                            "--ca-file", server.ca_file(), "--share-site",
                                            "127.0.0.1:" + std::to_string(server.port), "--ice-loopback"});
    const std::regex share("share link: https://127\\.0\\.0\\.1:\\d+/([a-z2-9]{6}-[a-z2-9]{6}-[a-z2-9]{6}-[a-z2-9]{6})");
    ASSERT_TRUE(eventually([&] { return desktop.find(share).has_value(); }, 10s));
    const std::string id = (*desktop.find(share))[1];
    // The list the server was given reached the desktop.
    ASSERT_TRUE(eventually([&] { return desktop.count("READY") == 1; }, 15s));
    EXPECT_TRUE(desktop.find(std::regex(R"(websocket: received: \{"key":"iceServers","value":"\[\{\\\\"urls\\\\":\\\\"stun:127\.0\.0\.1:3478\\\\".*)")))
        << "no ICE list";

    // The browser side: Chromium's offer and candidates go to the desktop through the
    // server, the desktop's answer and candidates come back the same way.
    BrowserPeer browser;
    SignalClient phone(server.port, server.ca_file());
    ASSERT_TRUE(phone.register_as(wire::browser_address(id)));
    browser.send({{"cmd", "offer"}, {"label", "input"}});
    const auto offer = browser.wait_for("offer", 20s);
    ASSERT_TRUE(offer);
    auto to_desktop = [&](const std::string& key, const std::string& value) {
        return phone.send(wire::write_relay_envelope({wire::write_signaling_message({key, value}), wire::desktop_address(id)}));
    };
    ASSERT_TRUE(to_desktop(std::string(wire::kSessionDescriptionKey),
                           wire::write_session_description({wire::RTCSdpType::Offer, (*offer)["sdp"]})));
    bool answered = false;
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end && !browser.wait_for("open", 0ms)) {
        for (const auto& candidate : browser.take_all("candidate")) {
            if (candidate["candidate"] == "") continue;
            wire::RTCIceCandidateInit init{candidate["candidate"], candidate["sdpMid"], candidate["sdpMLineIndex"], {}};
            to_desktop(std::string(wire::kIceCandidateKey), wire::write_ice_candidate(init));
        }
        const auto text = phone.next(20ms);
        if (!text) continue;
        const auto message = wire::read_signaling_message(*text);
        ASSERT_TRUE(message.ok()) << *text;
        if (message.record.key == wire::kSessionDescriptionKey) {
            answered = true;
            browser.send({{"cmd", "answer"}, {"sdp", wire::read_session_description(message.record.value).record.sdp}});
        } else if (message.record.key == wire::kIceCandidateKey) {
            const auto c = wire::read_ice_candidate(message.record.value).record;
            browser.send({{"cmd", "candidate"}, {"candidate", c.candidate}, {"sdpMid", c.sdpMid.value_or("")},
                          {"sdpMLineIndex", c.sdpMLineIndex.value_or(0)}});
        }
    }
    EXPECT_TRUE(answered);
    const auto info = browser.wait_for("message", 10s);
    ASSERT_TRUE(info) << server.dump();
    EXPECT_EQ((*info)["data"], R"(desktopinfo,{"corvaneVersion":"0.0.1","osName":"linux","typesCharacters":true})");

    // SIGTERM: the server drains and ends cleanly; nowhere did it log the pairing id.
    const auto status = server.process->signal_and_wait(SIGTERM, 8s);
    EXPECT_EQ(status, 0) << server.dump();
    for (const auto& line : server.process->lines()) EXPECT_EQ(line.find(id), std::string::npos) << line;
    if (::testing::Test::HasFailure())
        for (const auto& line : desktop.lines()) std::cerr << "  corvane: " << line << "\n";
}

// Started twice on one port: the second names the address and port and what to do, in the
// system's words and nothing of the library's.
TEST(SignalProcess, ASecondServerOnTheSamePortSaysWhichAddressIsBusyAndWhatToDo) {
    TempDir dir;
    SignalProcess first(dir.path);
    DesktopProcess second(CORVANE_SIGNAL_BINARY, {"--listen", "127.0.0.1:" + std::to_string(first.port), "--data-dir",
                                                  dir.path.string()});
    EXPECT_EQ(second.signal_and_wait(0, 10s), 1);
    const std::string expected = "corvane-signal: cannot listen on 127.0.0.1:" + std::to_string(first.port) +
                                 ": Address already in use (another program, perhaps another corvane-signal, serves "
                                 "on that port; stop it or give --listen another port)";
    EXPECT_TRUE(eventually([&] { return second.count(expected) == 1; }, 2s)) << [&] {
        std::string all;
        for (const auto& line : second.lines()) all += "  " + line + "\n";
        return all;
    }();
    for (const auto& line : second.lines()) {
        EXPECT_EQ(line.find("system:"), std::string::npos) << line;
        EXPECT_EQ(line.find("boost"), std::string::npos) << line;
    }
}

// Certificates of its own, renewed as certbot does (new files in an archive folder, the
// live names re-pointed at them): the running server serves the renewal to new connections
// by itself, SIGHUP loads a pair at once, and a broken pair is refused in words that name
// the file while the served certificate stays.
TEST(SignalProcess, ACertificateRenewedWhileItRunsIsServedToNewConnections) {
    TempDir dir;
    const OpensslTestCa made(dir.path);
    const auto archive = dir.path / "archive";
    const auto live = dir.path / "live";
    std::filesystem::create_directories(archive);
    std::filesystem::create_directories(live);
    // Made up front: openssl's start-up would otherwise count against the waits below.
    const std::string serials[] = {"1001", "2002", "3003", "4004"};
    for (const auto& serial : serials) {
        const auto cert = made.make_server_pair("cert" + serial, serial);
        std::filesystem::rename(cert, archive / ("fullchain" + serial + ".pem"));
        std::filesystem::rename(std::filesystem::path(cert).replace_extension(".key"), archive / ("privkey" + serial + ".pem"));
    }
    const auto point_live_at = [&](const std::string& cert_serial, const std::string& key_serial) {
        for (const auto& [name, serial] : {std::pair{"fullchain", cert_serial}, std::pair{"privkey", key_serial}}) {
            const auto link = live / (std::string(name) + ".pem");
            const auto next = live / (std::string(name) + ".pem.new");
            std::filesystem::create_symlink(archive / (name + serial + ".pem"), next);
            std::filesystem::rename(next, link);
        }
    };
    point_live_at("1001", "1001");
    const std::string cert_file = (live / "fullchain.pem").string();
    const std::string key_file = (live / "privkey.pem").string();

    SignalProcess server(dir.path / "data", {"--cert", cert_file, "--key", key_file});
    const auto log_has = [&](const std::string& part) {
        for (const auto& line : server.process->lines())
            if (line.find(part) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(log_has("serving the certificate from " + cert_file + " (serial 1001, valid until ")) << server.dump();
    EXPECT_EQ(served_serial(server.port, made.ca_file()), "1001");
    SignalClient open_before(server.port, made.ca_file().string());
    ASSERT_TRUE(open_before.register_as(wire::desktop_address(pairing_id(1))));

    point_live_at("2002", "2002");
    EXPECT_TRUE(eventually([&] { return served_serial(server.port, made.ca_file()) == "2002"; }, 5s)) << server.dump();
    // The line leaves the server before the handshake that found the renewal is served, but
    // reaches the log through our reader thread, which may not have read it yet.
    EXPECT_TRUE(eventually([&] {
        return log_has("the certificate files changed: now serving the certificate from " + cert_file +
                       " (serial 2002, valid until ");
    }, 5s)) << server.dump();

    // A pair that does not match, asked for at once: refused, and 2002 still served.
    point_live_at("3003", "4004");
    ASSERT_EQ(::kill(server.process->pid(), SIGHUP), 0);
    EXPECT_TRUE(eventually([&] {
        return log_has("SIGHUP: could not load the certificate: the key in " + key_file +
                       " does not match the certificate in " + cert_file + "; still serving the old one (serial 2002");
    }, 5s)) << server.dump();
    EXPECT_EQ(served_serial(server.port, made.ca_file()), "2002");

    point_live_at("3003", "3003");
    ASSERT_EQ(::kill(server.process->pid(), SIGHUP), 0);
    EXPECT_TRUE(eventually([&] { return log_has("SIGHUP: now serving the certificate from " + cert_file + " (serial 3003"); }, 5s))
        << server.dump();
    EXPECT_EQ(served_serial(server.port, made.ca_file()), "3003");
    // The connection made before every renewal is still open and registered.
    EXPECT_FALSE(open_before.closed());
    EXPECT_EQ(server.process->signal_and_wait(SIGTERM, 10s), 0);
}

// redis-server on a loopback port of its own, nothing kept on disk.
struct RedisProcess {
    unsigned short port = free_port();
    std::unique_ptr<DesktopProcess> process;
    RedisProcess() {
        process = std::make_unique<DesktopProcess>(
            "/usr/bin/redis-server", std::vector<std::string>{"--port", std::to_string(port), "--bind", "127.0.0.1",
                                                              "--save", "", "--appendonly", "no"});
        EXPECT_TRUE(eventually([&] { return process->find(std::regex(".*Ready to accept connections.*")).has_value(); }, 10s));
    }
    std::string url() const { return "redis://127.0.0.1:" + std::to_string(port); }
};

TEST(SignalProcess, TwoInstancesShareRegistrationsThroughRedisAndOneSurvivesTheOthersDeath) {
    RedisProcess redis;
    TempDir dir;
    const std::vector<std::string> shared{"--redis", redis.url(), "--redis-expiry", "2"};
    auto first = std::make_unique<SignalProcess>(dir.path, shared);
    // The same CA and certificate. Several threads: its connections live on different ones,
    // Redis answers on a thread of its own, and SIGTERM must still end them all.
    std::vector<std::string> threaded = shared;
    threaded.insert(threaded.end(), {"--threads", "3"});
    SignalProcess second(dir.path, threaded);

    const std::string id = pairing_id(1);
    SignalClient desktop(first->port, first->ca_file());
    ASSERT_TRUE(desktop.register_as(wire::desktop_address(id)));
    SignalClient browser(second.port, second.ca_file());
    ASSERT_TRUE(browser.register_as(wire::browser_address(id)));
    ASSERT_TRUE(browser.send(wire::write_relay_envelope({"offer text", wire::desktop_address(id)})));
    EXPECT_EQ(desktop.next(3s), "offer text");
    ASSERT_TRUE(desktop.send(wire::envelope_text("answer text", id)));
    EXPECT_EQ(browser.next(3s), "answer text");

    // An address held on one instance cannot be taken on the other.
    SignalClient thief(second.port, second.ca_file());
    thief.send(wire::registration_text(id));
    const auto refused = thief.wait_closed(3s);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->reason, "address in use");

    // A pair living wholly on the second instance.
    const std::string other = pairing_id(2);
    SignalClient other_desktop(second.port, second.ca_file());
    ASSERT_TRUE(other_desktop.register_as(wire::desktop_address(other)));
    SignalClient other_browser(second.port, second.ca_file());
    ASSERT_TRUE(other_browser.register_as(wire::browser_address(other)));

    // The first instance dies without a word: only its own connections go.
    first->process->signal_and_wait(SIGKILL, 5s);
    EXPECT_TRUE(desktop.wait_closed(3s).has_value() || desktop.closed());
    EXPECT_FALSE(browser.closed());
    ASSERT_TRUE(other_desktop.send(wire::envelope_text("still here", other)));
    EXPECT_EQ(other_browser.next(3s), "still here");

    // The dead instance's registration expires; the desktop comes back on the survivor and
    // the browser that stayed reaches it.
    std::unique_ptr<SignalClient> back;
    ASSERT_TRUE(eventually(
        [&] {
            back = std::make_unique<SignalClient>(second.port, second.ca_file());
            if (back->register_as(wire::desktop_address(id), 1s)) return true;
            std::this_thread::sleep_for(200ms);
            return false;
        },
        8s))
        << second.dump();
    ASSERT_TRUE(browser.send(wire::write_relay_envelope({"again", wire::desktop_address(id)})));
    EXPECT_EQ(back->next(3s), "again");
    EXPECT_EQ(second.process->signal_and_wait(SIGTERM, 8s), 0) << second.dump();
}

}  // namespace
}  // namespace corvane::test
