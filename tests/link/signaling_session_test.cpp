#include "link/signaling_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <atomic>
#include <csignal>
#include <future>
#include <iostream>
#include <thread>

#include "fake_peer.h"
#include "log/log.h"
#include "status/connection_status.h"
#include "link/session.h"
#include "link/webrtc/pairing_certificates.h"
#include "runtime/async_stop_channel.h"
#include "wire/relay_envelope.h"
#include "link/signaling/websocket_transport.h"
#include "test_signaling_server.h"

namespace corvane::link {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::StartsWith;

constexpr const char* kId = "abcdef-ghijkm-npqrst-uvwxyz";

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        log::set_capture([this](std::string_view line) {
            std::lock_guard guard(lines_lock_);
            lines_.emplace_back(line);
        });
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    }

    void TearDown() override {
        request_stop();
        if (session_.valid()) session_.wait_for(5s);
        work_.reset();
        io_.stop();
        for (auto& t : threads_) t.join();
        log::set_capture(nullptr);
    }

    void start(const std::string& url, const std::string& id = kId) { start_on(io_, url, id); }

    // The session's settings as `main` builds them, with the test CA and the stand-in peer.
    LinkSettings settings_for(const std::string& url) {
        LinkSettings settings;
        settings.signaling_url = url;
        settings.client.extra_ca_file = test::TestSignalingServer::ca_file();
        settings.make_peer_connection =
            [this](boost::asio::any_io_executor ex, const std::vector<link::webrtc::IceServer>&,
                   const link::webrtc::Options&) -> link::webrtc::Result<std::shared_ptr<link::webrtc::PeerConnection>> {
                if (peer_error_) return link::webrtc::Error{*peer_error_};
                auto peer = std::make_shared<testing::FakePeerConnection>(ex);
                std::lock_guard guard(peer_lock_);
                peers_.push_back(peer);
                return peer;
            };
        return settings;
    }

    void start_on(boost::asio::io_context& io, const std::string& url, const std::string& id = kId) {
        auto stop = runtime::make_stop_channel(io.get_executor());
        stop_sender_.emplace(std::move(stop.sender));
        // On a strand of the runtime, as the worker runs it: the session's branches and their
        // cancellation must never run on two of the runtime's threads at once.
        session_ = boost::asio::co_spawn(boost::asio::make_strand(io),
                                         process_datachannel_messages(settings_for(url), id, std::move(stop.receiver)),
                                         boost::asio::use_future);
    }

    // What the window side does to stop the worker.
    void request_stop(runtime::StopReason reason = runtime::StopReason::stop) {
        if (stop_sender_) stop_sender_->request(reason);
    }

    // The session's return after a stop request, in time.
    std::chrono::milliseconds stop_and_time() {
        // The clock starts before the request, so sending counts too. If the session hangs, the
        // wait gives up after 5 s, and the time returned then also breaks the caller's 2 s bound.
        const auto begin = std::chrono::steady_clock::now();
        request_stop();
        EXPECT_EQ(session_.wait_for(5s), std::future_status::ready);
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
    }

    // Returns a copy, so callers can search it without the lock while the session goes on logging.
    std::vector<std::string> lines() {
        std::lock_guard guard(lines_lock_);
        return lines_;
    }
    // Matches whole lines, not parts of them, and counts from the start of the test unless lines_
    // was cleared in between.
    std::size_t count(const std::string& line) {
        const auto all = lines();
        return std::count(all.begin(), all.end(), line);
    }
    // Polls every 5 ms until the predicate holds or the limit passes. The predicate runs on the
    // test thread with no lock held, so it may call count() and peer(), which take locks
    // themselves. On a timeout the log and the session's outcome are printed to show where it got
    // stuck.
    template <class Pred>
    bool eventually(Pred pred, std::chrono::milliseconds limit = 10s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) {
                for (const auto& line : lines()) std::cerr << "  log: " << line << "\n";
                // The zero wait keeps get() from blocking on a session that is still running.
                // get() also leaves the future invalid, which is why TearDown checks valid()
                // before it waits.
                if (session_.valid() && session_.wait_for(0s) == std::future_status::ready) {
                    try {
                        session_.get();
                        std::cerr << "  session returned\n";
                    } catch (const std::exception& e) {
                        std::cerr << "  session threw: " << e.what() << "\n";
                    }
                }
                return false;
            }
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    // Null means that peer has not been created yet, which is what the tests poll for.
    std::shared_ptr<testing::FakePeerConnection> peer(std::size_t n) {
        std::lock_guard guard(peer_lock_);
        return n < peers_.size() ? peers_[n] : nullptr;
    }

    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ = boost::asio::make_work_guard(io_);
    std::vector<std::thread> threads_;
    std::mutex lines_lock_;
    std::vector<std::string> lines_;
    std::optional<runtime::AsyncStopSender> stop_sender_;
    std::future<void> session_;
    std::mutex peer_lock_;
    std::vector<std::shared_ptr<testing::FakePeerConnection>> peers_;
    std::optional<std::string> peer_error_;
};

TEST(SessionBackoff, WaitsDoubleFromAQuarterSecondUpToNineTenths) {
    const std::pair<std::uint64_t, long> table[] = {{0, 0},    {1, 250},   {2, 500},   {3, 900},   {4, 900},
                                                    {8, 900},  {9, 900},   {64, 900},  {1000, 900}};
    for (const auto& [attempt, ms] : table) EXPECT_EQ(backoff_delay(attempt).count(), ms) << attempt;
}

TEST_F(SessionTest, RegistersWaitsForTheListRunsThePeerLinkAndStartsOverAfterADisconnect) {
    test::TestSignalingServer server({.ice_servers = std::string("[]"), .ice_servers_delay = 1500ms});
    start(server.url());
    ASSERT_TRUE(server.wait_for_frames(0, 1, 10s));
    EXPECT_EQ(server.texts(0)[0], wire::registration_text(kId));
    ASSERT_TRUE(eventually([&] { return peer(0) != nullptr; }));
    const auto first = lines();
    EXPECT_EQ(first[0], "Trying to connect 0...");
    EXPECT_THAT(first, Contains("Not yet..."));
    EXPECT_THAT(first, Contains("READY"));
    EXPECT_EQ(status::latest_state(), "SERVER_CONNECTED_WAITING_USER");

    // The peer link ends on its own: the session connects again at once, and waits for the
    // list of the new registration (fresh credentials) before the next peer connection.
    peer(0)->fire_state(link::webrtc::PeerConnectionState::Failed);
    ASSERT_TRUE(eventually([&] { return peer(1) != nullptr; }));
    EXPECT_EQ(count("continue"), 1u);
    EXPECT_EQ(count("Not yet..."), 2u);
    EXPECT_EQ(count("READY"), 2u);
    EXPECT_EQ(count("Trying to connect 0..."), 2u);
    EXPECT_TRUE(server.wait_for_end(0, 5s));
    EXPECT_EQ(server.close_operations(0), 2u);
    ASSERT_TRUE(server.wait_for_frames(1, 1, 5s));
    EXPECT_EQ(server.texts(1)[0], wire::registration_text(kId));

    EXPECT_LT(stop_and_time(), 2s);
    EXPECT_THAT(lines(), Contains("received done signal! 3 (stop)"));
    EXPECT_THAT(lines(), Contains("process_datachannel_messages stopped 2"));
}

TEST_F(SessionTest, AStopIsHonouredPromptlyInEveryWait) {
    // While the server never answers the TLS handshake.
    {
        test::SilentTcpListener silent;
        start(silent.url());
        ASSERT_TRUE(eventually([&] { return count("websocket: connecting...") == 1; }));
        // Stopped inside the scope, so the listener is still there and its disappearance cannot be
        // what ends the session.
        EXPECT_LT(stop_and_time(), 2s);
    }
    // While backing off from an unreachable server.
    {
        // The first session has ended, so after clearing, the final "stopped" line can come from
        // the second one alone. The scope frees the mutex before count() locks it again.
        std::lock_guard guard(lines_lock_);
        lines_.clear();
    }
    start("wss://127.0.0.1:1");
    // backoff_delay gives 1000 ms for attempt 3 and 1500 ms for attempt 4, so the session now
    // spends most of its time waiting.
    ASSERT_TRUE(eventually([&] { return count("Trying to connect 3...") == 1; }));
    EXPECT_LT(stop_and_time(), 2s);
    EXPECT_THAT(lines(), Contains("process_datachannel_messages stopped 2"));
}

TEST_F(SessionTest, AStopWhileWaitingForTheIceServerListIsHonoured) {
    // Without a list the session stays in its wait and no peer connection is made.
    test::TestSignalingServer server({.ice_servers = std::nullopt});
    start(server.url());
    ASSERT_TRUE(eventually([&] { return count("Not yet...") >= 1; }));
    EXPECT_LT(stop_and_time(), 2s);
    // The stop must also end the server's side of the connection, although no link was ever up.
    EXPECT_TRUE(server.wait_for_end(0, 5s));
}

TEST_F(SessionTest, AStopDuringTheCloseDelayIsHonoured) {
    test::TestSignalingServer server;
    start(server.url());
    ASSERT_TRUE(eventually([&] { return peer(0) != nullptr; }));
    // Connected: the connection is told to close in ten seconds and goes quiet.
    peer(0)->fire_state(link::webrtc::PeerConnectionState::Connected);
    ASSERT_TRUE(eventually([&] { return count("Peer Connection State has changed: connected") == 1; }));
    // Gives the session time to settle into the pause. About 8.5 s of it remain, so a stop that
    // had to sit it out would miss the 2 s bound.
    std::this_thread::sleep_for(1500ms);
    EXPECT_LT(stop_and_time(), 2s);
}

TEST_F(SessionTest, ALinkEndedDuringTheCloseDelayRegistersAgainWithoutWaitingItOut) {
    test::TestSignalingServer server;
    start(server.url());
    ASSERT_TRUE(eventually([&] { return peer(0) != nullptr; }));
    peer(0)->fire_state(link::webrtc::PeerConnectionState::Connected);
    ASSERT_TRUE(eventually([&] { return count("Peer Connection State has changed: connected") == 1; }));
    std::this_thread::sleep_for(500ms);
    // The page is closed a moment after connecting: the next page must find the desktop
    // registered again well before the ten-second pause would have ended.
    const auto closed = std::chrono::steady_clock::now();
    peer(0)->fire_state(link::webrtc::PeerConnectionState::Closed);
    // About 9.5 s of the pause are left at the close, so waiting it out would miss both this limit
    // and the 5 s bound below.
    ASSERT_TRUE(server.wait_for_frames(1, 1, 8s));
    EXPECT_LT(std::chrono::steady_clock::now() - closed, 5s);
    EXPECT_EQ(server.texts(1)[0], wire::registration_text(kId));
    EXPECT_EQ(server.close_operations(0), 2u);
}

// The shell takes SIGINT and stops the worker as an interrupt.
TEST_F(SessionTest, CtrlCEndsTheSessionForGood) {
    test::TestSignalingServer server;
    start(server.url());
    ASSERT_TRUE(eventually([&] { return count("Press ctrl-c to stop") == 1; }));
    request_stop(runtime::StopReason::interrupt);
    ASSERT_EQ(session_.wait_for(5s), std::future_status::ready);
    EXPECT_THAT(lines(), Contains("CTRLC"));
    EXPECT_THAT(lines(), Contains("breaking"));
    EXPECT_EQ(count("continue"), 0u);
    EXPECT_EQ(server.connection_count(), 1u);  // no further connection
}

// A restart runs the next session on a new runtime once the previous one is gone: nothing
// of the old runtime may be left for the new session to destroy.
TEST_F(SessionTest, TheNextSessionOnAFreshRuntimeRunsAndStopsAfterThePreviousRuntimeIsGone) {
    test::TestSignalingServer server;
    {
        boost::asio::io_context first_runtime;
        auto work = boost::asio::make_work_guard(first_runtime);
        std::thread runner([&] { first_runtime.run(); });
        start_on(first_runtime, server.url());
        const bool linked = eventually([&] { return count("Press ctrl-c to stop") == 1; });
        EXPECT_LT(stop_and_time(), 2s);
        // The test's own ends of that runtime's channels and its peers go with it too.
        stop_sender_.reset();
        {
            std::lock_guard guard(peer_lock_);
            peers_.clear();
        }
        work.reset();
        first_runtime.stop();
        runner.join();
        ASSERT_TRUE(linked);
    }
    start(server.url());
    ASSERT_TRUE(eventually([&] { return count("Press ctrl-c to stop") == 2; }));
    EXPECT_LT(stop_and_time(), 2s);
}

// The pairing's DTLS certificate is made once the desktop is registered (not beside its first
// TLS handshake), once per pairing id: the same after a reconnection and after a restart with
// the same id, a new one for a new id.
TEST_F(SessionTest, ThePairingsCertificateIsMadeOnceRegisteredOncePerPairingId) {
    std::atomic<int> made{0};
    link::webrtc::PairingCertificates certificates([&made] {
        ++made;
        return link::webrtc::make_dtls_certificate();
    });
    test::TestSignalingServer server({.ice_servers = std::string("[]"), .ice_servers_delay = 600ms});
    start(server.url());
    ASSERT_TRUE(server.wait_for_registration(wire::desktop_address(kId), 5s));
    ASSERT_TRUE(eventually([&] { return count("Not yet...") == 1; }));
    EXPECT_TRUE(link::webrtc::current_dtls_certificate(0ms).empty()) << "asked for before the registration's list";
    EXPECT_EQ(made, 0);

    ASSERT_TRUE(eventually([&] { return peer(0) != nullptr; }));
    const auto first = link::webrtc::current_dtls_certificate(10s);
    ASSERT_FALSE(first.empty());

    // A reconnection: registered again, the same certificate.
    peer(0)->fire_state(link::webrtc::PeerConnectionState::Failed);
    ASSERT_TRUE(eventually([&] { return peer(1) != nullptr; }));
    EXPECT_EQ(link::webrtc::current_dtls_certificate(10s).fingerprint, first.fingerprint);

    // A restart with the same id, then a new id ("Change link").
    EXPECT_LT(stop_and_time(), 2s);
    start(server.url());
    ASSERT_TRUE(eventually([&] { return peer(2) != nullptr; }));
    EXPECT_EQ(link::webrtc::current_dtls_certificate(10s).fingerprint, first.fingerprint);
    EXPECT_EQ(made, 1);

    EXPECT_LT(stop_and_time(), 2s);
    start(server.url(), "bcdefg-hijkmn-pqrstu-vwxyza");
    ASSERT_TRUE(eventually([&] { return peer(3) != nullptr; }));
    const auto second = link::webrtc::current_dtls_certificate(10s);
    ASSERT_FALSE(second.empty());
    EXPECT_NE(second.fingerprint, first.fingerprint);
    EXPECT_NE(second.pem, first.pem);
    EXPECT_EQ(made, 2);
}

// The server's texts as the page sends them, relayed unchanged to the desktop.
std::string offer_message(const std::string& sdp) {
    return R"({"key":"RTCSessionDescription","value":"{\"type\":\"offer\",\"sdp\":\")" + sdp + R"(\"}"})";
}
std::string candidate_message(int n) {
    return R"({"key":"RTCIceCandidate","value":"{\"candidate\":\"candidate:)" + std::to_string(n) +
           R"( 1 udp 1 127.0.0.1 9 typ host\",\"sdpMLineIndex\":0}"})";
}
std::size_t answers_sent(const test::TestSignalingServer& server, std::size_t connection) {
    std::size_t answers = 0;
    for (const auto& text : server.texts(connection))
        if (text.find(R"(RTCSessionDescription)") != std::string::npos) ++answers;
    return answers;
}

// A page that hears its desktop has registered offers at once, often before the desktop's
// peer connection exists: the offer is answered once it does, with the candidates that
// followed it, and only the latest offer counts.
TEST_F(SessionTest, AnOfferThatComesBeforeThePeerConnectionIsAnsweredOnceItIsMade) {
    test::TestSignalingServer server({.ice_servers = std::string("[]"), .ice_servers_delay = 600ms});
    start(server.url());
    ASSERT_TRUE(server.wait_for_registration(wire::desktop_address(kId), 5s));
    const std::string desktop = wire::desktop_address(kId);
    ASSERT_TRUE(server.send_text(desktop, offer_message("v=0 first")));
    ASSERT_TRUE(server.send_text(desktop, candidate_message(1)));
    ASSERT_TRUE(server.send_text(desktop, offer_message("v=0 second")));
    ASSERT_TRUE(server.send_text(desktop, candidate_message(2)));
    ASSERT_TRUE(server.send_text(desktop, candidate_message(3)));
    ASSERT_TRUE(eventually([&] { return count("CANDIDATE before the peer connection: kept with its offer") == 3; }));
    EXPECT_EQ(peer(0), nullptr);

    ASSERT_TRUE(eventually([&] { return peer(0) && peer(0)->added().size() == 2; }));
    EXPECT_EQ(peer(0)->remote_description()->sdp, "v=0 second");
    EXPECT_EQ(peer(0)->local_description()->type, "answer");
    EXPECT_EQ(peer(0)->added()[0].candidate, "candidate:2 1 udp 1 127.0.0.1 9 typ host");
    EXPECT_EQ(peer(0)->added()[1].candidate, "candidate:3 1 udp 1 127.0.0.1 9 typ host");
    ASSERT_TRUE(eventually([&] { return answers_sent(server, 0) == 1; }));
    EXPECT_THAT(lines(), Contains("Answering the RTCSessionDescription that came before the peer connection"));
    EXPECT_EQ(count("No peer connection to answer the RTCSessionDescription, dropped"), 0u);

    // Later messages reach the link as they come, after what was kept.
    ASSERT_TRUE(server.send_text(desktop, candidate_message(4)));
    ASSERT_TRUE(eventually([&] { return peer(0)->added().size() == 3; }));
    EXPECT_LT(stop_and_time(), 2s);
}

// What was kept belongs to its registration: a candidate with no offer before it is
// dropped, and nothing kept is answered by the link of a later registration.
TEST_F(SessionTest, KeptSignalsAreBoundedAndGoWithTheirRegistration) {
    test::TestSignalingServer server({.ice_servers = std::nullopt});
    start(server.url());
    const std::string desktop = wire::desktop_address(kId);
    ASSERT_TRUE(server.wait_for_registration(desktop, 5s));
    ASSERT_TRUE(server.send_text(desktop, candidate_message(1)));
    ASSERT_TRUE(eventually([&] { return count("No peer connection for the RTCIceCandidate, dropped") == 1; }));
    ASSERT_TRUE(server.send_text(desktop, offer_message("v=0 lost")));
    for (int n = 0; n < 40; ++n) ASSERT_TRUE(server.send_text(desktop, candidate_message(10 + n)));
    ASSERT_TRUE(eventually([&] { return count("No peer connection for the RTCIceCandidate, dropped") == 9; }));
    EXPECT_EQ(count("CANDIDATE before the peer connection: kept with its offer"), 32u);

    // The server goes before it sent the list: the next registration's link starts clean.
    ASSERT_TRUE(server.drop(desktop));
    ASSERT_TRUE(server.wait_for_connections(2, 5s));
    ASSERT_TRUE(eventually([&] { return server.address(1) == desktop; }));
    ASSERT_TRUE(server.send_text(desktop, R"({"key":"iceServers","value":"[]"})"));
    ASSERT_TRUE(eventually([&] { return count("Press ctrl-c to stop") == 1; }));
    EXPECT_FALSE(peer(0)->remote_description());
    EXPECT_TRUE(peer(0)->added().empty());
    EXPECT_EQ(answers_sent(server, 1), 0u);
    EXPECT_LT(stop_and_time(), 2s);
}

// A server lost while the link is half made (answered, not yet up) leaves no way to finish
// it: the desktop must be registered again at once, not after ICE gives up. A link that is up
// needs no server and goes on.
TEST_F(SessionTest, ALostServerEndsAHalfMadeLinkAndRegistersAgainButAConnectedLinkGoesOn) {
    const struct {
        const char* name;
        bool offered;
        bool connected;
    } cases[] = {
        {"before any offer", false, false},
        {"answered, connecting", true, false},
        {"connected", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard guard(lines_lock_);
            lines_.clear();
        }
        {
            std::lock_guard guard(peer_lock_);
            peers_.clear();
        }
        test::TestSignalingServer server;
        const std::string desktop = wire::desktop_address(kId);
        start(server.url());
        ASSERT_TRUE(eventually([&] { return peer(0) != nullptr && count("Press ctrl-c to stop") == 1; }));
        if (c.offered) {
            ASSERT_TRUE(server.send_text(desktop, offer_message("v=0")));
            ASSERT_TRUE(eventually([&] { return answers_sent(server, 0) == 1; }));
            peer(0)->fire_state(link::webrtc::PeerConnectionState::Connecting);
        }
        if (c.connected) {
            peer(0)->fire_state(link::webrtc::PeerConnectionState::Connected);
            ASSERT_TRUE(eventually([&] { return count("Peer Connection State has changed: connected") == 1; }));
        }
        const auto dropped = std::chrono::steady_clock::now();
        ASSERT_TRUE(server.drop(desktop));
        if (c.connected) {
            // Given time to end wrongly: the link goes on, with no new registration.
            std::this_thread::sleep_for(700ms);
            EXPECT_EQ(count("received done signal! 3 (server lost)"), 0u);
            EXPECT_FALSE(peer(0)->closed_);
            EXPECT_EQ(server.connection_count(), 1u);
            // Until the page goes; then the desktop registers again.
            peer(0)->fire_state(link::webrtc::PeerConnectionState::Closed);
        } else {
            ASSERT_TRUE(eventually([&] { return count("received done signal! 3 (server lost)") == 1; }));
            EXPECT_TRUE(peer(0)->closed_);
        }
        ASSERT_TRUE(server.wait_for_connections(2, 5s));
        ASSERT_TRUE(eventually([&] { return server.address(1) == desktop; }));
        if (!c.connected) {
            EXPECT_LT(std::chrono::steady_clock::now() - dropped, 3s);
        }
        EXPECT_THAT(lines(), Contains("continue"));
        EXPECT_LT(stop_and_time(), 2s);
        session_ = {};
    }
}

TEST_F(SessionTest, APeerLinkThatFailsIsLoggedAndTheSessionGoesOn) {
    peer_error_ = "no webrtcbin";
    test::TestSignalingServer server;
    start(server.url());
    // At least one, not exactly one: the error stays set, so later rounds fail the same way and
    // the count keeps growing.
    ASSERT_TRUE(eventually([&] { return count("continue") >= 1; }));
    EXPECT_THAT(lines(), Contains("The peer link failed: no webrtcbin"));
    ASSERT_TRUE(server.wait_for_registration(wire::desktop_address(kId), 5s));
    EXPECT_LT(stop_and_time(), 2s);
}

}  // namespace
}  // namespace corvane::link
