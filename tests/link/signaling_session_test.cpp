#include "link/signaling_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <csignal>
#include <future>
#include <iostream>
#include <thread>

#include "fake_peer.h"
#include "log/log.h"
#include "status/connection_status.h"
#include "link/session.h"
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

    void start(const std::string& url) { start_on(io_, url); }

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

    void start_on(boost::asio::io_context& io, const std::string& url) {
        auto stop = runtime::make_stop_channel(io.get_executor());
        stop_sender_.emplace(std::move(stop.sender));
        // On a strand of the runtime, as the worker runs it: the session's branches and their
        // cancellation must never run on two of the runtime's threads at once.
        session_ = boost::asio::co_spawn(boost::asio::make_strand(io),
                                         process_datachannel_messages(settings_for(url), kId, std::move(stop.receiver)),
                                         boost::asio::use_future);
    }

    // What the window side does to stop the worker.
    void request_stop(runtime::StopReason reason = runtime::StopReason::stop) {
        if (stop_sender_) stop_sender_->request(reason);
    }

    // The session's return after a stop request, in time.
    std::chrono::milliseconds stop_and_time() {
        const auto begin = std::chrono::steady_clock::now();
        request_stop();
        EXPECT_EQ(session_.wait_for(5s), std::future_status::ready);
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
    }

    std::vector<std::string> lines() {
        std::lock_guard guard(lines_lock_);
        return lines_;
    }
    std::size_t count(const std::string& line) {
        const auto all = lines();
        return std::count(all.begin(), all.end(), line);
    }
    template <class Pred>
    bool eventually(Pred pred, std::chrono::milliseconds limit = 10s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) {
                for (const auto& line : lines()) std::cerr << "  log: " << line << "\n";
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
        EXPECT_LT(stop_and_time(), 2s);
    }
    // While backing off from an unreachable server.
    {
        std::lock_guard guard(lines_lock_);
        lines_.clear();
    }
    start("wss://127.0.0.1:1");
    ASSERT_TRUE(eventually([&] { return count("Trying to connect 3...") == 1; }));
    EXPECT_LT(stop_and_time(), 2s);
    EXPECT_THAT(lines(), Contains("process_datachannel_messages stopped 2"));
}

TEST_F(SessionTest, AStopWhileWaitingForTheIceServerListIsHonoured) {
    test::TestSignalingServer server({.ice_servers = std::nullopt});
    start(server.url());
    ASSERT_TRUE(eventually([&] { return count("Not yet...") >= 1; }));
    EXPECT_LT(stop_and_time(), 2s);
    EXPECT_TRUE(server.wait_for_end(0, 5s));
}

TEST_F(SessionTest, AStopDuringTheCloseDelayIsHonoured) {
    test::TestSignalingServer server;
    start(server.url());
    ASSERT_TRUE(eventually([&] { return peer(0) != nullptr; }));
    // Connected: the connection is told to close in ten seconds and goes quiet.
    peer(0)->fire_state(link::webrtc::PeerConnectionState::Connected);
    ASSERT_TRUE(eventually([&] { return count("Peer Connection State has changed: connected") == 1; }));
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

TEST_F(SessionTest, APeerLinkThatFailsIsLoggedAndTheSessionGoesOn) {
    peer_error_ = "no webrtcbin";
    test::TestSignalingServer server;
    start(server.url());
    ASSERT_TRUE(eventually([&] { return count("continue") >= 1; }));
    EXPECT_THAT(lines(), Contains("The peer link failed: no webrtcbin"));
    ASSERT_TRUE(server.wait_for_registration(wire::desktop_address(kId), 5s));
    EXPECT_LT(stop_and_time(), 2s);
}

}  // namespace
}  // namespace corvane::link
