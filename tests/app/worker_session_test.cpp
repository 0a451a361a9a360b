// The worker running the real signaling session against the TLS test server, with a
// stand-in peer: restarts and links ending every way they can, in a tight loop. Under the
// sanitizers it shows each runtime's objects gone with it, the next worker's session starting
// from fresh state; built with ThreadSanitizer (a build directory configured with
// -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread) it shows the
// session's awaitable operators and the links' ends free of races.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/worker.h"
#include "eventually.h"
#include "fake_peer.h"
#include "link/session.h"
#include "link/signaling/websocket_transport.h"
#include "link/signaling_session.h"
#include "log_capture.h"
#include "test_signaling_server.h"

namespace corvane::app {
namespace {

using namespace std::chrono_literals;
using link::testing::FakePeerConnection;
using link::webrtc::PeerConnectionState;

class WorkerSessionTest : public ::testing::Test {
protected:
    // Every worker from now on runs the real session against `url`, with the stand-in peer.
    void use_server(const std::string& url) {
        link::LinkSettings settings;
        settings.signaling_url = url;
        settings.client.extra_ca_file = test::TestSignalingServer::ca_file();
        settings.make_peer_connection =
            [this](boost::asio::any_io_executor ex, const std::vector<link::webrtc::IceServer>&,
                   const link::webrtc::Options&) -> link::webrtc::Result<std::shared_ptr<link::webrtc::PeerConnection>> {
                auto peer = std::make_shared<FakePeerConnection>(ex);
                std::lock_guard guard(lock_);
                peers_.push_back(peer);
                return peer;
            };
        worker_.emplace([settings](std::string id, runtime::StopReceiver stop) {
            return link::process_datachannel_messages(settings, std::move(id), std::move(stop));
        });
    }
    void TearDown() override { forget_peers(); }

    void forget_peers() {
        std::lock_guard guard(lock_);
        forgotten_ += peers_.size();
        peers_.clear();
    }

    // Peers made so far, forgotten ones included.
    std::size_t peer_count() {
        std::lock_guard guard(lock_);
        return forgotten_ + peers_.size();
    }
    // The newest peer once the link has been set up around it (it listens for a stop).
    std::shared_ptr<FakePeerConnection> wait_for_link(std::size_t peers_before, int links_before) {
        const bool linked = test::eventually(
            [&] { return peer_count() > peers_before && log_.count("Press ctrl-c to stop") > links_before; }, 10s);
        if (!linked) return nullptr;
        std::lock_guard guard(lock_);
        return peers_.back();
    }

    testing::LogCapture log_;
    std::optional<Worker> worker_;
    std::mutex lock_;
    std::vector<std::shared_ptr<FakePeerConnection>> peers_;
    std::size_t forgotten_ = 0;
};

// Each round: a link that the peer ends (failed, closed, or a data channel that closes after
// a message), then one that a restart ends while its channel is open.
TEST_F(WorkerSessionTest, RestartsAndEndedLinksInATightLoopStayCleanAndEachWorkerEnds) {
    test::TestSignalingServer server;
    use_server(server.url());
    constexpr int kRounds = 6;
    int links = 0;
    for (int round = 0; round < kRounds; ++round) {
        if (round == 0)
            worker_->start();
        else
            worker_->restart();
        {
            auto peer = wait_for_link(peer_count(), links);
            ASSERT_NE(peer, nullptr) << "round " << round;
            ++links;
            switch (round % 3) {
            case 0: peer->fire_state(PeerConnectionState::Failed); break;
            case 1: peer->fire_state(PeerConnectionState::Closed); break;
            default: {
                auto channel = peer->open_channel("input", 1);
                channel->fire_open();
                channel->fire_message("controllingstarted");
                channel->fire_close();
            }
            }
            // The session goes on with a new link on the same worker.
            peer = wait_for_link(peer_count(), links);
            ASSERT_NE(peer, nullptr) << "round " << round;
            ++links;
            auto channel = peer->open_channel("input", 2);
            channel->fire_open();
            channel->fire_message("controllingstarted");
        }
        // What the test held of this worker's runtime goes before the runtime does.
        forget_peers();
    }
    // As the program ends: the last worker stopped, and every worker's thread joined.
    worker_->on_exit_requested();
    EXPECT_EQ(log_.count("MAIN PROCESS FINISHED"), kRounds);
    for (const auto& line : log_.lines()) EXPECT_FALSE(line.starts_with("main process session failed")) << line;
}

}  // namespace
}  // namespace corvane::app
