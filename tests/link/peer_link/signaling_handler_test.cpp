#include "link/signaling_handler.h"

#include "peer_link_fixture.h"

namespace corvane::link::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

class SignalingHandlerTest : public PeerLinkTest {
protected:
    void SetUp() override {
        PeerLinkTest::SetUp();
        run_ = start_run();
        clear_lines();
    }
    void TearDown() override {
        stop_sender_.reset();
        PeerLinkTest::TearDown();
    }
    std::future<link::webrtc::Result<LinkEnd>> run_;

    void handle(std::string text) {
        auto done = boost::asio::co_spawn(io_, handle_signaling_message(*session_, std::move(text)), boost::asio::use_future);
        ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    }
};

TEST_F(SignalingHandlerTest, TextsThatAreNotSignalingMessagesAreLoggedAndDropped) {
    handle("hello");
    EXPECT_THAT(lines(), ElementsAre("websocket: received: hello", StartsWith("Could not serialize websocket message: ")));
    // Valid JSON, yet the value is an object where a string is expected, so it is dropped like
    // plain text.
    handle(R"({"key":"RTCSessionDescription","value":{"type":"offer"}})");
    EXPECT_THAT(lines().back(), StartsWith("Could not serialize websocket message: "));
    handle(R"({"key":"bye","value":"x"})");
    EXPECT_EQ(lines().back(), "Unknown SignalingMessage.key: bye");
}

TEST_F(SignalingHandlerTest, TheIceServerListIsKeptAndItsCredentialsNeverLogged) {
    handle(R"({"value":"[]","key":"iceServers","extra":1})");
    ASSERT_TRUE(session_->ice_servers());
    EXPECT_THAT(*session_->ice_servers(), IsEmpty());
    EXPECT_TRUE(logged("ICE SERVERS: []"));
    EXPECT_TRUE(logged("temp []"));

    handle(R"({"key":"iceServers","value":"[{\"urls\":\"turn:t.example.org:3478\",\"username\":\"1700000000:alice\",\"credential\":\"s3cret\"}]"})");
    ASSERT_EQ(session_->ice_servers()->size(), 1u);
    EXPECT_EQ((*session_->ice_servers())[0].credential, "s3cret");
    EXPECT_TRUE(logged(R"(temp [MyRTCIceServer { urls: "turn:t.example.org:3478", username: "1700000000:alice", credential: "***" }])"));
    for (const auto& line : lines()) EXPECT_THAT(line, Not(HasSubstr("s3cret")));

    // A list that does not read keeps the one before.
    handle(R"({"key":"iceServers","value":"[{\"urls\":[\"stun:a\"],\"username\":\"\",\"credential\":\"\"}]"})");
    EXPECT_EQ(session_->ice_servers()->size(), 1u);
    EXPECT_THAT(lines().back(), StartsWith("Could not read the ICE server list, the previous one stays: "));
}

TEST_F(SignalingHandlerTest, OffersAndCandidatesReachTheCurrentConnection) {
    // By the time the handler returns, the answer is both the local description and the one queued
    // item.
    handle(R"({"key":"RTCSessionDescription","value":"{\"type\":\"offer\",\"sdp\":\"v=0\\r\\n\"}"})");
    EXPECT_THAT(lines(), Contains("SDP"));
    EXPECT_EQ(peer_->local_description()->type, "answer");
    EXPECT_THAT(take_queue(), ElementsAre(StartsWith(R"({"key":"RTCSessionDescription","value":)")));

    // A candidate without sdpMid, line index or fragment is still accepted.
    handle(R"({"key":"RTCIceCandidate","value":"{\"candidate\":\"candidate:1 1 udp 1 127.0.0.1 9 typ host\"}"})");
    EXPECT_THAT(lines(), Contains("CANDIDATE"));
    EXPECT_EQ(peer_->added().size(), 1u);
}

}  // namespace
}  // namespace corvane::link::testing
