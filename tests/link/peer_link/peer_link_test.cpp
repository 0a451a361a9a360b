#include <boost/asio/detached.hpp>
#include <csignal>

#include "link/candidates.h"
#include "peer_link_fixture.h"

namespace corvane::link::testing {
namespace {

using link::webrtc::PeerConnectionState;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The lines from the first match to the end. Without a match the result is empty, so a comparison
// with expected lines fails rather than passing by accident.
std::vector<std::string> after(const std::vector<std::string>& lines, const std::string& first) {
    auto it = std::find(lines.begin(), lines.end(), first);
    return {it, lines.end()};
}

TEST_F(PeerLinkTest, AStopRequestEndsTheRunAndClosesTheConnection) {
    auto run = start_run();
    stop_sender_->request();
    EXPECT_EQ(outcome_of(run), "stop");
    const auto all = lines();
    EXPECT_EQ(all.front(), "ICE_SERVERS 2 [stun:stun.example.org:3478, turn:turn.example.org:3478]");
    EXPECT_THAT(after(all, "Press ctrl-c to stop"),
                ElementsAre("Press ctrl-c to stop", "received done signal! 3 (stop)", "closing peer", "closed peer"));
    EXPECT_THAT(take_queue(), ElementsAre("close now"));
    EXPECT_TRUE(peer_->closed_);
    EXPECT_EQ(servers_seen_.size(), 2u);
    // The closed connection stays published in the session until the next run.
    ASSERT_TRUE(current_peer_link());
    EXPECT_EQ(current_peer_link()->connection(), peer_);
}

TEST_F(PeerLinkTest, AStopSenderThatIsGoneEndsTheRunAtOnce) {
    stop_sender_.reset();
    auto run = start_run();
    EXPECT_EQ(outcome_of(run), "stop");
    EXPECT_TRUE(logged("received done signal! 3 (stop)"));
}

TEST_F(PeerLinkTest, ConnectedQueuesCloseEachTimeAndFailureEndsTheRunOnce) {
    auto run = start_run();
    peer_->fire_ice_state(link::webrtc::IceConnectionState::Checking);
    peer_->fire_state(PeerConnectionState::Connected);
    peer_->fire_state(PeerConnectionState::Connected);
    std::vector<std::string> queued;
    ASSERT_TRUE(eventually([&] {
        for (auto& item : take_queue()) queued.push_back(item);
        return queued.size() == 2;
    }));
    EXPECT_THAT(queued, ElementsAre("close soon", "close soon"));
    peer_->fire_state(PeerConnectionState::Failed);
    peer_->fire_state(PeerConnectionState::Disconnected);
    EXPECT_EQ(outcome_of(run), "ICE failed");
    ASSERT_TRUE(eventually([&] {
        const auto all = lines();
        return std::count(all.begin(), all.end(), "Peer Connection has gone to failed/disconnected exiting") == 2;
    }));
    const auto all = lines();
    EXPECT_TRUE(logged("ICE Connection State has changed: checking"));
    EXPECT_EQ(std::count(all.begin(), all.end(), "Peer Connection State has changed: connected"), 2);
    EXPECT_TRUE(logged("Peer Connection State has changed: failed"));
    EXPECT_TRUE(logged("Peer Connection State has changed: disconnected"));
    EXPECT_EQ(std::count(all.begin(), all.end(), "received done signal! 1 (ICE failed)"), 1);
    EXPECT_THAT(take_queue(), ElementsAre("close now"));
}

TEST_F(PeerLinkTest, WithoutAnOutgoingQueueTheLinkStillRunsAndCloses) {
    session_->set_connection(std::nullopt);
    auto run = start_run();
    peer_->fire_state(PeerConnectionState::Connected);
    ASSERT_TRUE(eventually([&] { return logged("Could not send CLOSE 2"); }));
    stop_sender_->request();
    EXPECT_EQ(outcome_of(run), "stop");
    EXPECT_THAT(after(lines(), "received done signal! 3 (stop)"),
                ElementsAre("received done signal! 3 (stop)", "Could not send CLOSE", "closing peer", "closed peer"));
}

TEST_F(PeerLinkTest, AClosedOutgoingQueueOnlyCostsLogLines) {
    queue_receiver_.reset();  // the connection's task has ended
    auto run = start_run();
    peer_->fire_state(PeerConnectionState::Connected);
    ASSERT_TRUE(eventually([&] { return logged("Could not send CLOSE 1"); }));
    stop_sender_->request();
    EXPECT_EQ(outcome_of(run), "stop");
    EXPECT_TRUE(logged("Could not send CLOSE"));
    EXPECT_TRUE(logged("closed peer"));
}

TEST_F(PeerLinkTest, ADataChannelClosingEndsTheRun) {
    auto run = start_run();
    auto channel = peer_->open_channel("input", 1);
    ASSERT_TRUE(eventually([&] { return logged("New DataChannel input 1"); }));
    // The state is reported just after the line waited for above.
    EXPECT_TRUE(eventually([&] { return status::latest_state() == "USER_CONNECTED"; }));
    channel->fire_close();
    EXPECT_EQ(outcome_of(run), "page closed");
    EXPECT_TRUE(logged("DC CLOSE"));
    EXPECT_TRUE(logged("received done signal! 2 (page closed)"));
    // Reported just after the done unit is offered, so it may come a moment after the run's end.
    EXPECT_TRUE(eventually([&] { return status::latest_state() == "USER_DISCONNECTED"; }));
}

TEST_F(PeerLinkTest, HoweverTheLinkEndsWhatTheBrowserHeldIsReleasedBeforeTheRunReturns) {
    const struct {
        const char* cause;
        std::function<void(FakeDataChannel&)> end;
        const char* outcome;
    } cases[] = {
        {"stop (restart, new link, exit, SIGTERM)", [this](FakeDataChannel&) { stop_sender_->request(); }, "stop"},
        {"interrupt (Ctrl-C)",
         [this](FakeDataChannel&) { stop_sender_->request(runtime::StopReason::interrupt); }, "interrupt"},
        {"ICE failure", [this](FakeDataChannel&) { peer_->fire_state(PeerConnectionState::Failed); }, "ICE failed"},
        {"the server lost before any offer",
         [this](FakeDataChannel&) { current_peer_link()->request_end(LinkEnd::server_lost); }, "server lost"},
        {"channel close", [](FakeDataChannel& c) { c.fire_close(); }, "page closed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cause);
        start_session();
        clear_lines();
        inputsim::recording::take();
        auto run = start_run();
        auto channel = peer_->open_channel("input", 1);
        channel->fire_message("keydown,ControlLeft,Control");
        channel->fire_message("mousedown,0");
        ASSERT_TRUE(eventually([&] { return logged("mouse_down,0"); }));
        std::size_t posted = 0;
        ASSERT_TRUE(eventually([&] { return (posted += inputsim::recording::take().size()) == 2; }));
        c.end(*channel);
        EXPECT_EQ(outcome_of(run), c.outcome);
        EXPECT_THAT(inputsim::recording::take(),
                    ElementsAre(inputsim::recording::Recorded(inputsim::SyntheticEvent(inputsim::ButtonRelease{inputsim::Button::Left})),
                                inputsim::recording::Recorded(inputsim::SyntheticEvent(inputsim::KeyRelease{inputsim::Key::ControlLeft}))));
        // Before the connection closes.
        const auto all = lines();
        const auto released = std::find(all.begin(), all.end(), "Released what the browser left held: Left, ControlLeft");
        EXPECT_LT(released, std::find(all.begin(), all.end(), "closing peer"));
        take_queue();
    }
}

// The shell catches SIGINT and stops the worker with that reason; the link tells it apart.
TEST_F(PeerLinkTest, AnInterruptEndsTheRunWithCtrlC) {
    auto run = start_run();
    stop_sender_->request(runtime::StopReason::interrupt);
    EXPECT_EQ(outcome_of(run), "interrupt");
    EXPECT_THAT(after(lines(), "CTRLC"), ElementsAre("CTRLC", "closing peer", "closed peer"));
}

TEST_F(PeerLinkTest, FailuresOfTheStackAreReturned) {
    create_error_ = link::webrtc::Error{"no webrtcbin"};
    auto run = boost::asio::co_spawn(io_, run_peer_connection(), boost::asio::use_future);
    EXPECT_EQ(outcome_of(run), "error: no webrtcbin");
    EXPECT_FALSE(logged("Press ctrl-c to stop"));

    create_error_.reset();
    auto second = start_run();
    peer_->close_error_ = link::webrtc::Error{"stuck"};
    stop_sender_->request();
    EXPECT_EQ(outcome_of(second), "error: stuck");
    EXPECT_TRUE(logged("closing peer"));
    EXPECT_FALSE(logged("closed peer"));
}

TEST_F(PeerLinkTest, CandidatesWaitForTheAnswerAndKeepTheirOrder) {
    auto run = start_run();
    const auto candidate = [](int n) {
        return link::webrtc::IceCandidate{fmt::format("candidate:{} 1 udp 2122260223 127.0.0.1 {} typ host", n, 5000 + n),
                                    std::nullopt, 0, std::nullopt};
    };
    const auto handled = [&](std::size_t n) {
        return eventually([&] {
            const auto all = lines();
            return static_cast<std::size_t>(std::count(all.begin(), all.end(), "on_ice_candidate")) == n;
        });
    };
    peer_->fire_candidate(candidate(1));
    peer_->fire_candidate(candidate(2));
    peer_->fire_candidate(std::nullopt);  // end of gathering: logged, nothing sent
    ASSERT_TRUE(handled(3));
    // The remote description alone does not let a candidate out: the answer is not queued yet.
    peer_->set_remote_now({"offer", "v=0\r\n"});
    peer_->fire_candidate(candidate(3));
    ASSERT_TRUE(handled(4));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_THAT(take_queue(), IsEmpty());

    auto forward = boost::asio::co_spawn(io_, current_peer_link()->forward_pending_candidates(), boost::asio::use_future);
    ASSERT_EQ(forward.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    peer_->fire_candidate(candidate(4));  // sent at once
    peer_->fire_candidate(link::webrtc::IceCandidate{"garbage", std::nullopt, 0, std::nullopt});
    ASSERT_TRUE(eventually([&] { return logged("Could not send candidate 3"); }));

    const auto message = [&](int n) { return *candidate_message_text(candidate(n)); };
    EXPECT_THAT(take_queue(), ElementsAre(message(1), message(2), message(3), message(4)));
    stop_sender_->request();
    EXPECT_EQ(outcome_of(run), "stop");
}

// The value is JSON text inside a JSON string, hence the escaped quotes. The given sdpMid "0",
// index 3 and fragment "abcd" do not appear: the message carries "", 0 and null whatever the
// candidate holds.
TEST(Candidates, TheSignalingTextOfACandidate) {
    const auto text = candidate_message_text(
        {"candidate:1 1 UDP 2122252543 192.168.1.2 51234 typ host", "0", 3, std::string("abcd")});
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              R"({"key":"RTCIceCandidate","value":"{\"candidate\":\"candidate:1 1 UDP 2122252543 192.168.1.2 51234 typ host\",\"sdpMid\":\"\",\"sdpMLineIndex\":0,\"usernameFragment\":null}"})");
    // An empty candidate text gives no message at all.
    EXPECT_FALSE(candidate_message_text({"", std::nullopt, 0, std::nullopt}));
}

TEST(Candidates, SendingWithoutAQueueIsLogged) {
    std::vector<std::string> lines;
    log::set_capture([&](std::string_view line) { lines.emplace_back(line); });
    boost::asio::io_context io;
    auto stop = runtime::make_stop_channel(io.get_executor());
    Session session(io.get_executor(), LinkSettings{}, stop.receiver);
    boost::asio::co_spawn(io, send_candidate(session, {"candidate:1 1 udp 1 127.0.0.1 1 typ host", {}, 0, {}}),
                          boost::asio::detached);
    io.run();
    io.restart();
    auto queue = signaling::make_outgoing_queue(io.get_executor());
    session.set_connection(queue.sender);
    { auto gone = std::move(queue.receiver); }
    boost::asio::co_spawn(io, send_candidate(session, {"candidate:1 1 udp 1 127.0.0.1 1 typ host", {}, 0, {}}),
                          boost::asio::detached);
    io.run();
    log::set_capture(nullptr);
    EXPECT_THAT(lines, ElementsAre("Could not send candidate 2", "Could not send candidate 1"));
}

}  // namespace
}  // namespace corvane::link::testing
