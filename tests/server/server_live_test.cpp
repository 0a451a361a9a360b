// corvane-signal's server on loopback with real TLS WebSocket clients: registration and
// the ICE list, relay in both directions, every refusal closing only its own connection
// with its code and reason, the limits, the page over HTTPS and the drain.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <iostream>
#include <thread>
#include <vector>

#include "wire/signaling_records.h"
#include "wire/relay_envelope.h"
#include "server/frame_handling.h"
#include "server/local_registry.h"
#include "server/server.h"
#include "raw_tls_client.h"
#include "server_under_test.h"
#include "signal_client.h"
#include "test_page.h"

namespace corvane::test {
namespace {

namespace sig = corvane::server;
using namespace std::chrono_literals;

std::string id_number(int n) {
    // Distinct well-formed pairing ids: the last group varies.
    const std::string alphabet = "abcdefghijkmnpqrstuvwxyz23456789";
    std::string tail;
    for (int i = 0; i < 6; ++i, n /= 32) tail += alphabet[n % 32];
    return "abcdef-ghijkm-npqrst-" + tail;
}

// A registered desktop and browser of one pairing id.
struct Pair {
    std::string id;
    std::unique_ptr<SignalClient> desktop, browser;

    Pair(const ServerUnderTest& server, int n) : id(id_number(n)) {
        desktop = std::make_unique<SignalClient>(server.port(), server.ca_file());
        browser = std::make_unique<SignalClient>(server.port(), server.ca_file());
        EXPECT_TRUE(desktop->register_as(wire::desktop_address(id)));
        EXPECT_TRUE(browser->register_as(wire::browser_address(id)));
    }
    // Both directions still relay.
    bool relays() {
        const std::string to_browser = R"({"key":"RTCSessionDescription","value":"x"})";
        const std::string to_desktop = R"({"key":"RTCIceCandidate","value":"y"})";
        return desktop->send(wire::envelope_text(to_browser, id)) && browser->next(2s) == to_browser &&
               browser->send(wire::write_relay_envelope({to_desktop, wire::desktop_address(id)})) &&
               desktop->next(2s) == to_desktop;
    }
};

sig::ServerOptions options_with(std::function<void(sig::ServerOptions&)> change = {}) {
    sig::ServerOptions options;
    options.limits.registration_timeout = 3s;
    if (change) change(options);
    return options;
}

TEST(SignalServer, ARegisteredPeerGetsTheIceListThenTextsRelayUnchangedBothWays) {
    ServerUnderTest server(options_with([](sig::ServerOptions& o) {
        o.ice.fixed = {{"stun:stun.example:3478", "", ""}};
        o.ice.turn = {sig::TurnSecret{{"turn:turn.example:3478"}, "secret", "corvane", std::chrono::hours(1)}};
    }));
    const std::string id = id_number(1);
    SignalClient desktop(server.port(), server.ca_file());
    const auto ice = desktop.register_as(wire::desktop_address(id));
    ASSERT_TRUE(ice);
    const auto message = wire::read_signaling_message(*ice);
    ASSERT_TRUE(message.ok()) << *ice;
    EXPECT_EQ(message.record.key, "iceServers");
    const auto list = wire::read_ice_servers(message.record.value);
    ASSERT_TRUE(list.ok());
    ASSERT_EQ(list.record.size(), 2u);
    EXPECT_EQ(list.record[1].urls, "turn:turn.example:3478");
    EXPECT_TRUE(list.record[1].username.ends_with(":corvane"));

    SignalClient browser(server.port(), server.ca_file(), "/any/path");
    ASSERT_TRUE(browser.register_as(wire::browser_address(id)));
    // Escapes, non-ASCII text and spaces survive exactly.
    const std::string offer = wire::write_signaling_message(
        {"RTCSessionDescription", wire::write_session_description({wire::RTCSdpType::Offer, "v=0\r\na=x \"q\" é\r\n"})});
    ASSERT_TRUE(browser.send(wire::write_relay_envelope({offer, wire::desktop_address(id)})));
    EXPECT_EQ(desktop.next(2s), offer);
    const std::string answer = R"({"key":"RTCSessionDescription","value":"{\"type\":\"answer\",\"sdp\":\"v=0\\r\\n\"}"})";
    ASSERT_TRUE(desktop.send(wire::envelope_text(answer, id)));
    EXPECT_EQ(browser.next(2s), answer);

    // Many in a row keep their order.
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(desktop.send(wire::envelope_text("m" + std::to_string(i), id)));
    for (int i = 0; i < 50; ++i) ASSERT_EQ(browser.next(2s), "m" + std::to_string(i));

    // No pairing id in the log.
    for (const auto& line : server.log_lines()) EXPECT_EQ(line.find(id), std::string::npos) << line;
}

// Pairs spread over the server's threads relay at once, both ways, each text in its order:
// every text crosses from the thread of its sender to the thread of its recipient.
TEST(SignalServer, PairsRelayingAtOnceKeepEachOrder) {
    ServerUnderTest server(options_with([](sig::ServerOptions& o) { o.limits.messages_per_second = 1e6; }));
    constexpr int kPairs = 6, kTexts = 300;
    std::vector<std::unique_ptr<Pair>> pairs;
    for (int n = 0; n < kPairs; ++n) pairs.push_back(std::make_unique<Pair>(server, 100 + n));
    std::vector<std::string> failures(kPairs * 2);
    std::vector<std::thread> running;
    for (int n = 0; n < kPairs; ++n) {
        for (const bool from_desktop : {true, false}) {
            running.emplace_back([&, n, from_desktop] {
                Pair& pair = *pairs[static_cast<std::size_t>(n)];
                SignalClient& sender = from_desktop ? *pair.desktop : *pair.browser;
                const std::string recipient =
                    from_desktop ? wire::browser_address(pair.id) : wire::desktop_address(pair.id);
                for (int i = 0; i < kTexts; ++i)
                    if (!sender.send(wire::write_relay_envelope({std::to_string(i), recipient}))) {
                        failures[static_cast<std::size_t>(2 * n + from_desktop)] = "send failed";
                        return;
                    }
            });
        }
    }
    for (auto& thread : running) thread.join();
    for (int n = 0; n < kPairs; ++n) {
        Pair& pair = *pairs[static_cast<std::size_t>(n)];
        for (SignalClient* receiver : {pair.browser.get(), pair.desktop.get()})
            for (int i = 0; i < kTexts; ++i) ASSERT_EQ(receiver->next(5s), std::to_string(i)) << "pair " << n;
    }
    for (const auto& failure : failures) EXPECT_EQ(failure, "");
}

TEST(SignalServer, ATextForAnAbsentPeerIsDroppedAndTheSenderStays) {
    ServerUnderTest server(options_with());
    const std::string id = id_number(2);
    SignalClient desktop(server.port(), server.ca_file());
    ASSERT_TRUE(desktop.register_as(wire::desktop_address(id)));
    ASSERT_TRUE(desktop.send(wire::envelope_text("lost", id)));
    // The browser that comes later does not get it; the desktop keeps its registration.
    SignalClient browser(server.port(), server.ca_file());
    ASSERT_TRUE(browser.register_as(wire::browser_address(id)));
    EXPECT_EQ(browser.next(300ms), std::nullopt);
    ASSERT_TRUE(desktop.send(wire::envelope_text("found", id)));
    EXPECT_EQ(browser.next(2s), "found");
}

// A browser that waits for its desktop is told when the desktop registers, each time it
// does; a browser that comes later, and anyone else, is told nothing, and nothing is logged
// for a desktop whose browser is not there.
TEST(SignalServer, AWaitingBrowserIsToldWhenItsDesktopRegisters) {
    ServerUnderTest server(options_with());
    auto drops = [&] {
        std::size_t count = 0;
        for (const auto& line : server.log_lines()) count += line.find("dropped") != std::string::npos;
        return count;
    };
    const std::size_t drops_before = drops();
    const std::string id = id_number(12);
    SignalClient browser(server.port(), server.ca_file());
    ASSERT_TRUE(browser.register_as(wire::browser_address(id)));
    SignalClient bystander(server.port(), server.ca_file());
    ASSERT_TRUE(bystander.register_as(wire::browser_address(id_number(13))));
    for (int time = 0; time < 2; ++time) {
        SignalClient desktop(server.port(), server.ca_file());
        ASSERT_TRUE(desktop.register_as(wire::desktop_address(id)));
        EXPECT_EQ(browser.next(2s), std::string(sig::kDesktopRegistered)) << time;
        EXPECT_EQ(desktop.next(200ms), std::nullopt);
        ASSERT_TRUE(desktop.send(wire::write_server_operation({"-", std::string(wire::kCloseOperation)})));
        ASSERT_TRUE(desktop.send(wire::write_server_operation({"-", std::string(wire::kCloseOperation)})));
    }
    EXPECT_EQ(bystander.next(200ms), std::nullopt);

    const std::string alone = id_number(14);
    SignalClient desktop(server.port(), server.ca_file());
    ASSERT_TRUE(desktop.register_as(wire::desktop_address(alone)));
    SignalClient late(server.port(), server.ca_file());
    ASSERT_TRUE(late.register_as(wire::browser_address(alone)));
    EXPECT_EQ(late.next(300ms), std::nullopt);
    EXPECT_EQ(drops(), drops_before);
}

// A desktop may name its registration in the upgrade request: it is registered at the
// upgrade, by the same rules, and hears the ICE list without sending anything; its own
// registration message, sent for servers that do not read the header, is taken as the repeat.
TEST(SignalServer, ARegistrationInTheUpgradeRequestIsTakenAndItsRepeatIgnored) {
    ServerUnderTest server(options_with());
    auto upgrading_as = [&](const std::string& address) {
        return std::make_unique<SignalClient>(server.port(), server.ca_file(), "/", 0,
                                              std::vector<std::pair<std::string, std::string>>{
                                                  {std::string(wire::kRegistrationHeader), address}});
    };
    const std::string id = id_number(15);
    SignalClient browser(server.port(), server.ca_file());
    ASSERT_TRUE(browser.register_as(wire::browser_address(id)));

    const auto desktop = upgrading_as(wire::desktop_address(id));
    const auto ice = desktop->next(2s);
    ASSERT_TRUE(ice);
    EXPECT_EQ(wire::read_signaling_message(*ice).record.key, "iceServers");
    EXPECT_EQ(browser.next(2s), std::string(sig::kDesktopRegistered));
    ASSERT_TRUE(desktop->send(wire::registration_text(id)));
    EXPECT_EQ(desktop->next(300ms), std::nullopt);  // no second list, no refusal
    const std::string offer = R"({"key":"RTCSessionDescription","value":"x"})";
    ASSERT_TRUE(browser.send(wire::write_relay_envelope({offer, wire::desktop_address(id)})));
    EXPECT_EQ(desktop->next(2s), offer);
    ASSERT_TRUE(desktop->send(wire::envelope_text("answer", id)));
    EXPECT_EQ(browser.next(2s), "answer");
    // Only the first message after the upgrade may repeat it.
    ASSERT_TRUE(desktop->send(wire::registration_text(id)));
    auto closed = desktop->wait_closed(2s);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->reason, sig::refusals::kAlreadyRegistered.reason);

    // The header's address meets the checks of the message's.
    const struct {
        std::string address;
        sig::Refusal refusal;
    } refused[] = {
        {"desktop_../x", sig::refusals::kBadAddress},
        {"", sig::refusals::kBadAddress},
        {wire::browser_address(id), sig::refusals::kAddressInUse},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.address);
        const auto refused_client = upgrading_as(c.address);
        closed = refused_client->wait_closed(2s);
        ASSERT_TRUE(closed);
        EXPECT_EQ(closed->code, static_cast<std::uint16_t>(c.refusal.code));
        EXPECT_EQ(closed->reason, c.refusal.reason);
    }
    // The browser was left alone by all of it.
    const std::string later = R"({"key":"RTCIceCandidate","value":"y"})";
    const auto again = upgrading_as(wire::desktop_address(id));
    ASSERT_TRUE(again->next(2s));
    ASSERT_TRUE(again->send(wire::envelope_text(later, id)));
    EXPECT_EQ(browser.next(2s), std::string(sig::kDesktopRegistered));
    EXPECT_EQ(browser.next(2s), later);
}

TEST(SignalServer, CloseEndsTheRegistrationSoTheAddressCanBeTakenAgain) {
    ServerUnderTest server(options_with());
    const std::string id = id_number(3);
    SignalClient first(server.port(), server.ca_file());
    ASSERT_TRUE(first.register_as(wire::desktop_address(id)));
    ASSERT_TRUE(first.send(wire::close_operation_text()));
    ASSERT_TRUE(first.send(wire::close_operation_text()));  // a second close is harmless
    SignalClient second(server.port(), server.ca_file());
    EXPECT_TRUE(second.register_as(wire::desktop_address(id)));
    EXPECT_FALSE(first.closed());
    // A connection that has gone gives its address up as well.
    { SignalClient browser(server.port(), server.ca_file()); ASSERT_TRUE(browser.register_as(wire::browser_address(id))); }
    ASSERT_TRUE(server.wait_for_connections(2, 2s));
    SignalClient browser(server.port(), server.ca_file());
    EXPECT_TRUE(browser.register_as(wire::browser_address(id)));
}

TEST(SignalServer, AfterCloseTheConnectionMustRegisterAgainInTime) {
    ServerUnderTest server(options_with([](sig::ServerOptions& o) { o.limits.registration_timeout = 1s; }));
    SignalClient client(server.port(), server.ca_file());
    ASSERT_TRUE(client.register_as(wire::desktop_address(id_number(4))));
    // Registered connections have no deadline.
    EXPECT_FALSE(client.next(1500ms));
    ASSERT_FALSE(client.closed());
    ASSERT_TRUE(client.send(wire::close_operation_text()));
    const auto closed = client.wait_closed(5s);
    ASSERT_TRUE(closed) << client.end_reason();
    EXPECT_EQ(closed->code, static_cast<std::uint16_t>(sig::refusals::kRegistrationTimeout.code));
    EXPECT_EQ(closed->reason, sig::refusals::kRegistrationTimeout.reason);

    // Registering again in time keeps the connection.
    SignalClient again(server.port(), server.ca_file());
    ASSERT_TRUE(again.register_as(wire::desktop_address(id_number(5))));
    ASSERT_TRUE(again.send(wire::close_operation_text()));
    ASSERT_TRUE(again.register_as(wire::desktop_address(id_number(5))));
    EXPECT_FALSE(again.next(1500ms));
    EXPECT_FALSE(again.closed());
}

// With no address given the server takes IPv6 and IPv4 on one socket, and logs IPv4 peers
// as such.
TEST(SignalServer, TheDefaultListenerTakesIPv6AndIPv4) {
    ServerUnderTest server(options_with([](sig::ServerOptions& o) { o.listen_address = "::0"; }));
    SignalClient over_ipv4(server.port(), server.ca_file());  // connects to 127.0.0.1
    ASSERT_TRUE(over_ipv4.register_as(wire::desktop_address(id_number(7))));
    bool logged_as_ipv4 = false;
    for (const auto& line : server.log_lines())
        logged_as_ipv4 = logged_as_ipv4 || line.find("from 127.0.0.1: registered") != std::string::npos;
    EXPECT_TRUE(logged_as_ipv4);

    boost::asio::io_context io;
    boost::asio::ip::tcp::socket over_ipv6(io);
    boost::system::error_code error;
    over_ipv6.connect({boost::asio::ip::make_address("::1"), server.port()}, error);
    ASSERT_FALSE(error) << error.message();
    EXPECT_TRUE(server.wait_for_connections(2, 2s));
}

// A port that another listener holds: the error names the address and port and the
// system's reason, and nothing of the library's.
TEST(SignalServer, ABusyPortIsReportedWithItsAddressAndPort) {
    ServerUnderTest holder;
    boost::asio::io_context io;
    sig::LocalRegistry registry;
    sig::ServerOptions options;
    options.listen_address = "127.0.0.1";
    options.port = holder.port();
    try {
        sig::Server second(io, options, registry, nullptr, {});
        ADD_FAILURE() << "bound a busy port";
    } catch (const sig::BindError& error) {
        EXPECT_EQ(std::string(error.what()), "cannot listen on 127.0.0.1:" + std::to_string(holder.port()) +
                                                  ": Address already in use");
        EXPECT_EQ(error.code(), boost::asio::error::address_in_use);
    }
}

struct RefusalCase {
    const char* name;
    sig::Refusal expected;
    // Does the offending thing on a fresh connection; `victim_id` is its pairing id.
    std::function<void(SignalClient&, const std::string& victim_id)> offend;
};

TEST(SignalServer, EachRefusalClosesOnlyTheOffenderWithItsCodeAndReason) {
    ServerUnderTest server(options_with([](sig::ServerOptions& o) { o.limits.messages_per_second = 20; }));
    Pair bystanders(server, 100);
    const std::string taken = id_number(101);
    SignalClient holder(server.port(), server.ca_file());
    ASSERT_TRUE(holder.register_as(wire::desktop_address(taken)));

    const std::vector<RefusalCase> cases = {
        {"takeover of a live address", sig::refusals::kAddressInUse,
         [&](SignalClient& c, const std::string&) { c.send(wire::registration_text(taken)); }},
        {"oversize message", sig::refusals::kTooBig,
         [](SignalClient& c, const std::string& id) {
             c.register_as(wire::desktop_address(id));
             c.send(std::string(sig::kMaxMessageBytes + 1, ' '));
         }},
        {"binary message", sig::refusals::kNotText,
         [](SignalClient& c, const std::string& id) {
             c.register_as(wire::desktop_address(id));
             c.send_binary(wire::envelope_text("x", id));
         }},
        {"malformed JSON", sig::refusals::kMalformed,
         [](SignalClient& c, const std::string& id) {
             c.register_as(wire::desktop_address(id));
             c.send(R"({"content":"x","recipient":)");
         }},
        {"registration under a malformed address", sig::refusals::kBadAddress,
         [](SignalClient& c, const std::string&) { c.send(R"({"id":"desktop_../x","operation":"INITIALIZE"})"); }},
        {"envelope before registering", sig::refusals::kNotRegistered,
         [](SignalClient& c, const std::string& id) { c.send(wire::envelope_text("x", id)); }},
        {"relay across pairing ids", sig::refusals::kRecipientNotAllowed,
         [&](SignalClient& c, const std::string& id) {
             c.register_as(wire::desktop_address(id));
             c.send(wire::envelope_text("x", bystanders.id));
         }},
        {"rate limit", sig::refusals::kRateLimit,
         [](SignalClient& c, const std::string& id) {
             c.register_as(wire::desktop_address(id));
             for (int i = 0; i < 60 && !c.closed(); ++i) c.send(wire::envelope_text("x", id));
         }},
        {"registration timeout", sig::refusals::kRegistrationTimeout, [](SignalClient&, const std::string&) {}},
    };
    int n = 200;
    for (const auto& c : cases) {
        SignalClient offender(server.port(), server.ca_file());
        c.offend(offender, id_number(n++));
        const auto closed = offender.wait_closed(5s);
        if (!closed) {
            ADD_FAILURE() << c.name << ": " << offender.end_reason();
            continue;
        }
        EXPECT_EQ(closed->code, static_cast<std::uint16_t>(c.expected.code)) << c.name;
        EXPECT_EQ(closed->reason, c.expected.reason) << c.name;
        EXPECT_TRUE(bystanders.relays()) << c.name;
        EXPECT_FALSE(holder.closed()) << c.name;
    }
    if (::testing::Test::HasFailure())
        for (const auto& line : server.log_lines()) std::cerr << "  server: " << line << "\n";
    // Each refusal was logged with its reason.
    const auto lines = server.log_lines();
    for (const auto& c : cases) {
        bool logged = false;
        for (const auto& line : lines) logged = logged || line.find(c.expected.reason) != std::string::npos;
        EXPECT_TRUE(logged) << c.name;
    }
}

// Whether the server has ended the client's connection within a bounded wait (those that
// make room are cut, without a Close).
bool ends_within(SignalClient& client, std::chrono::milliseconds limit) {
    client.wait_closed(limit);
    return client.closed();
}

// Per client the cap holds registered connections; a client over it (a flood behind the
// same NAT as the phone) loses its quiet unregistered connections, and a newcomer gets in.
TEST(SignalServer, APerClientCapHoldsRegisteredConnectionsWhileQuietOnesMakeRoom) {
    ServerUnderTest server(options_with([](sig::ServerOptions& o) {
        o.limits.max_connections_per_client = 3;
        o.limits.quiet_before_eviction = 300ms;
    }));
    std::vector<std::unique_ptr<SignalClient>> idle;
    for (int i = 0; i < 3; ++i) idle.push_back(std::make_unique<SignalClient>(server.port(), server.ca_file()));
    std::this_thread::sleep_for(400ms);
    SignalClient phone(server.port(), server.ca_file());
    ASSERT_TRUE(phone.register_as(wire::browser_address(id_number(8))));
    // The newcomer pushed the client over its cap: its quietest went, the others go one
    // for each newcomer.
    EXPECT_TRUE(ends_within(*idle[0], 2s));
    EXPECT_FALSE(idle[1]->closed() || idle[2]->closed());

    // Registered connections are the firm part: a third registration is the cap.
    SignalClient desktop(server.port(), server.ca_file());
    ASSERT_TRUE(desktop.register_as(wire::desktop_address(id_number(8))));
    auto other = std::make_unique<SignalClient>(server.port(), server.ca_file());
    SignalClient one_too_many(server.port(), server.ca_file());
    ASSERT_TRUE(other->register_as(wire::desktop_address(id_number(9))));
    for (int i = 1; i < 3; ++i) EXPECT_TRUE(ends_within(*idle[i], 2s));
    EXPECT_FALSE(one_too_many.register_as(wire::desktop_address(id_number(10))));
    const auto closed = one_too_many.wait_closed(2s);
    ASSERT_TRUE(closed) << one_too_many.end_reason();
    EXPECT_EQ(closed->reason, sig::refusals::kTooManyFromClient.reason);
    // At the cap, the client is refused before TLS.
    EXPECT_THROW(SignalClient(server.port(), server.ca_file()), std::runtime_error);
    other.reset();
    ASSERT_TRUE(server.wait_for_connections(2, 2s));
    SignalClient after(server.port(), server.ca_file());
    EXPECT_TRUE(after.register_as(wire::desktop_address(id_number(10))));

    ServerUnderTest small(options_with([](sig::ServerOptions& o) { o.limits.max_connections = 1; }));
    SignalClient only(small.port(), small.ca_file());
    ASSERT_TRUE(only.register_as(wire::desktop_address(id_number(12))));
    EXPECT_THROW(SignalClient(small.port(), small.ca_file()), std::runtime_error);
}

// At the cap on unregistered connections a newcomer waits (it is not refused) until the
// one quiet the longest makes room; registered connections never do.
TEST(SignalServer, AtTheUnregisteredCapTheQuietestMakesRoomForANewcomer) {
    ServerUnderTest server(options_with([](sig::ServerOptions& o) {
        o.limits.max_unregistered_connections = 2;
        o.limits.quiet_before_eviction = 300ms;
    }));
    SignalClient first(server.port(), server.ca_file());
    SignalClient second(server.port(), server.ca_file());
    ASSERT_TRUE(second.register_as(wire::desktop_address(id_number(6))));
    SignalClient third(server.port(), server.ca_file());
    SignalClient fourth(server.port(), server.ca_file());  // waits for first to be quiet
    EXPECT_TRUE(ends_within(first, 2s));
    ASSERT_TRUE(fourth.register_as(wire::browser_address(id_number(6))));
    SignalClient fifth(server.port(), server.ca_file());
    EXPECT_TRUE(ends_within(third, 2s));
    EXPECT_TRUE(fifth.register_as(wire::desktop_address(id_number(7))));
    EXPECT_FALSE(second.closed());
    EXPECT_FALSE(fourth.closed());
    bool logged = false;
    for (const auto& line : server.log_lines()) logged = logged || line.find("to make room") != std::string::npos;
    EXPECT_TRUE(logged);
}

// Silence before TLS is cut well before the registration timeout, a WebSocket that does not
// answer the Close is gone at the registration timeout itself, and a refused one soon after
// its Close.
TEST(SignalServer, SilentConnectionsGoAtTheirLimits) {
    ServerUnderTest server(options_with([](sig::ServerOptions& o) {
        o.limits.registration_timeout = 2s;
        o.limits.first_byte_timeout = 500ms;
    }));
    auto ended_after = [](auto& client, auto started) {
        EXPECT_TRUE(client.wait_ended(5s));
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    };
    {
        const auto started = std::chrono::steady_clock::now();
        RawTlsClient silent(server.port(), server.ca_file());  // connected, nothing sent
        const auto after = ended_after(silent, started);
        EXPECT_GE(after, 450ms);
        EXPECT_LE(after, 1500ms);
    }
    {
        const auto started = std::chrono::steady_clock::now();
        RawTlsClient deaf(server.port(), server.ca_file());
        ASSERT_TRUE(deaf.handshake());
        ASSERT_TRUE(deaf.upgrade_websocket(2s));
        const auto after = ended_after(deaf, started);  // reads the Close, never answers it
        EXPECT_GE(after, 1900ms);
        EXPECT_LE(after, 2700ms);
    }
    {
        // Refused for what it sent, it has the wait for an answer, not Beast's 10 s.
        RawTlsClient deaf(server.port(), server.ca_file());
        ASSERT_TRUE(deaf.handshake());
        ASSERT_TRUE(deaf.upgrade_websocket(2s));
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(deaf.write_text_frame(wire::envelope_text("x", id_number(13))) && deaf.flush());
        const auto after = ended_after(deaf, started);
        EXPECT_GE(after, 900ms);
        EXPECT_LE(after, 1700ms);
    }
}

// A reconnecting desktop resumes its TLS session from the ticket the server sent, and a
// client whose first choice the server does not take is asked for X25519 before the NIST
// curves.
TEST(SignalServer, AReconnectionResumesItsTlsSessionAndX25519IsTaken) {
    ServerUnderTest server(options_with());
    RawTlsClient first(server.port(), server.ca_file());
    ASSERT_EQ(SSL_set1_groups_list(first.native(), "X448:P-384:X25519"), 1);
    ASSERT_TRUE(first.handshake());
    ASSERT_TRUE(first.upgrade_websocket(2s));  // read past the ticket, which follows the handshake
    EXPECT_EQ(SSL_get_negotiated_group(first.native()), NID_X25519);
    EXPECT_FALSE(SSL_session_reused(first.native()));
    SSL_SESSION* session = SSL_get1_session(first.native());
    ASSERT_TRUE(session && SSL_SESSION_is_resumable(session));

    RawTlsClient second(server.port(), server.ca_file());
    ASSERT_EQ(SSL_set_session(second.native(), session), 1);
    SSL_SESSION_free(session);
    ASSERT_TRUE(second.handshake());
    EXPECT_TRUE(SSL_session_reused(second.native()));
    ASSERT_TRUE(second.upgrade_websocket(2s));
}

// Recipients that never read: each is dropped once its outbox is full, the outboxes never
// hold more than their budget in all, and every byte of it is given back.
TEST(SignalServer, RecipientsThatNeverReadHoldBoundedMemory) {
    constexpr std::size_t kPerConnection = 128 * 1024, kBudget = 192 * 1024;
    ServerUnderTest server(options_with([&](sig::ServerOptions& o) {
        o.limits.messages_per_second = 10000;
        o.limits.max_outbox_bytes = kPerConnection;
        o.limits.max_total_outbox_bytes = kBudget;
    }));
    Pair bystanders(server, 300);
    struct Stalled {
        std::string id;
        std::unique_ptr<SignalClient> desktop;
        std::unique_ptr<RawTlsClient> browser;  // registers, then reads nothing
    };
    std::vector<Stalled> stalled;
    // Two: one goes beyond its own outbox, the other beyond what is left of the budget.
    for (int n = 0; n < 2; ++n) {
        Stalled s{id_number(301 + n), std::make_unique<SignalClient>(server.port(), server.ca_file()), nullptr};
        RawTlsOptions options;
        options.receive_buffer_bytes = 4096;
        s.browser = std::make_unique<RawTlsClient>(server.port(), server.ca_file(), options);
        ASSERT_TRUE(s.browser->handshake());
        ASSERT_TRUE(s.browser->upgrade_websocket(5s));
        ASSERT_TRUE(s.browser->write_text_frame(wire::write_server_operation(
                        {wire::browser_address(s.id), std::string(wire::kRegisterOperation)})) &&
                    s.browser->flush());
        ASSERT_TRUE(s.desktop->register_as(wire::desktop_address(s.id)));
        stalled.push_back(std::move(s));
    }
    // 60 KiB envelopes, round robin, up to 16 MiB for each recipient: far more than the
    // sockets' buffers take.
    const std::string content(60 * 1024, 'x');
    auto dropped = [&] {
        std::size_t count = 0;
        for (const auto& line : server.log_lines()) count += line.find(sig::refusals::kTooSlow.reason) != std::string::npos;
        return count;
    };
    for (int round = 0; round < 270 && dropped() < stalled.size(); ++round)
        for (auto& s : stalled) ASSERT_TRUE(s.desktop->send(wire::envelope_text(content, s.id)));
    EXPECT_EQ(dropped(), stalled.size());
    EXPECT_LE(server.outbox_peak(), kBudget);
    EXPECT_GT(server.outbox_peak(), 0u);
    EXPECT_TRUE(bystanders.relays());
    for (auto& s : stalled) EXPECT_FALSE(s.desktop->closed());
    stalled.clear();
    // The server first reads what the desktops sent before they went: megabytes, under load.
    ASSERT_TRUE(server.wait_for_connections(2, 30s));
    EXPECT_EQ(server.outbox_bytes(), 0u);
}

TEST(SignalServer, ThePageIsServedOverHttps) {
    ServerUnderTest server(options_with(), test_page::assets());
    const auto document = https_get(server.port(), server.ca_file(), "/" + id_number(5));
    EXPECT_EQ(document.status, 200u);
    EXPECT_NE(document.body.find("fixture page"), std::string::npos);
    EXPECT_EQ(document.header("Cache-Control"), "no-cache");
    const auto compressed = https_get(server.port(), server.ca_file(), "/assets/app.js", "gzip, br");
    EXPECT_EQ(compressed.status, 200u);
    EXPECT_EQ(compressed.header("Content-Encoding"), "br");
    EXPECT_EQ(compressed.header("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(https_get(server.port(), server.ca_file(), "/missing").status, 404u);
    for (const auto& line : server.log_lines()) EXPECT_EQ(line.find(id_number(5)), std::string::npos) << line;
}

TEST(SignalServer, DrainingClosesEveryPeerWithGoingAway) {
    auto server = std::make_unique<ServerUnderTest>(options_with());
    Pair pair(*server, 7);
    // The clients answer the closing handshake while the server drains.
    std::thread stopping([&] { server.reset(); });
    const auto closed = pair.desktop->wait_closed(3s);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->code, 1001);
    EXPECT_TRUE(pair.browser->wait_closed(3s));
    stopping.join();
}

TEST(SignalServer, LargeEnvelopesAndKeyUpdatesRelayBothWaysAndTls12ClientsStillWork) {
    ServerUnderTest server(options_with());
    Pair pair(server, 8);
    const std::string large(60 * 1024, 'L');
    // Several records each way, and KeyUpdates from either side in between.
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(SSL_key_update(pair.desktop->native_tls(), SSL_KEY_UPDATE_REQUESTED), 1);
        ASSERT_TRUE(pair.desktop->send(wire::envelope_text(large, pair.id)));
        EXPECT_EQ(pair.browser->next(5s), large) << round;
        ASSERT_EQ(SSL_key_update(pair.browser->native_tls(), round % 2 ? SSL_KEY_UPDATE_NOT_REQUESTED
                                                                        : SSL_KEY_UPDATE_REQUESTED), 1);
        ASSERT_TRUE(pair.browser->send(wire::write_relay_envelope({large, wire::desktop_address(pair.id)})));
        EXPECT_EQ(pair.desktop->next(5s), large) << round;
        EXPECT_TRUE(pair.relays()) << round;
    }

    // A TLS 1.2 client stays on OpenSSL's side of the server and relays with a TLS 1.3 one.
    const std::string id = id_number(9);
    SignalClient old_desktop(server.port(), server.ca_file(), "/", TLS1_2_VERSION);
    SignalClient browser(server.port(), server.ca_file());
    ASSERT_TRUE(old_desktop.register_as(wire::desktop_address(id)));
    ASSERT_TRUE(browser.register_as(wire::browser_address(id)));
    ASSERT_TRUE(old_desktop.send(wire::envelope_text(large, id)));
    EXPECT_EQ(browser.next(5s), large);
    ASSERT_TRUE(browser.send(wire::write_relay_envelope({"to the old one", wire::desktop_address(id)})));
    EXPECT_EQ(old_desktop.next(5s), "to the old one");
}

TEST(SignalServer, ATamperedRecordClosesOnlyItsConnection) {
    ServerUnderTest server(options_with());
    Pair bystanders(server, 10);
    RawTlsClient client(server.port(), server.ca_file());
    ASSERT_TRUE(client.handshake());
    ASSERT_TRUE(client.upgrade_websocket(5s));
    ASSERT_TRUE(client.write_text_frame(wire::registration_text(id_number(11))) && client.flush());
    ASSERT_TRUE(client.write_text_frame(wire::envelope_text("x", id_number(11))));
    client.tamper(3);
    ASSERT_TRUE(client.flush());
    EXPECT_TRUE(client.wait_ended(5s));
    EXPECT_TRUE(bystanders.relays());
    ASSERT_TRUE(server.wait_for_connections(2, 2s));
    bool logged = false;
    for (const auto& line : server.log_lines()) logged = logged || line.find("bad record mac") != std::string::npos;
    EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace corvane::test
