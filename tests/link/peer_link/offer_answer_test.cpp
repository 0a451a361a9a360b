#include "link/candidates.h"
#include "link/offer_answer.h"
#include "peer_link_fixture.h"

namespace corvane::link::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const char* kOffer = R"({"type":"offer","sdp":"v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n"})";
// The description is itself JSON carried as a string inside JSON, hence the doubled escapes. The
// queue is compared with this text exactly, member order included.
const char* kAnswerMessage =
    R"({"key":"RTCSessionDescription","value":"{\"type\":\"answer\",\"sdp\":\"v=0\\r\\n\"}"})";

class OfferAnswerTest : public PeerLinkTest {
protected:
    void SetUp() override {
        PeerLinkTest::SetUp();
        run_ = start_run();
    }
    void TearDown() override {
        stop_sender_.reset();  // gone: the run ends
        PeerLinkTest::TearDown();
    }
    void handle(boost::asio::awaitable<void> step) {
        auto done = boost::asio::co_spawn(io_, std::move(step), boost::asio::use_future);
        ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    }
    link::webrtc::IceCandidate local(int n) {
        return {fmt::format("candidate:{} 1 udp 2122260223 127.0.0.1 {} typ host", n, 6000 + n), std::nullopt, 0,
                std::nullopt};
    }

    std::future<link::webrtc::Result<LinkEnd>> run_;
};

TEST_F(OfferAnswerTest, AnOfferIsAnsweredThenTheEarlyCandidatesFollow) {
    peer_->fire_candidate(local(1));
    peer_->fire_candidate(local(2));
    // Both candidates have to be seen by the link before the offer is handled, or this would not
    // test early ones.
    ASSERT_TRUE(eventually([&] {
        const auto all = lines();
        return std::count(all.begin(), all.end(), "on_ice_candidate") == 2;
    }));
    handle(answer_offer(current_peer_link(), kOffer));
    EXPECT_EQ(status::latest_state(), "USER_CONNECTING");
    EXPECT_EQ(peer_->remote_description()->type, "offer");
    EXPECT_EQ(peer_->remote_description()->sdp, "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n");
    EXPECT_EQ(peer_->local_description()->type, "answer");
    // A candidate whose turn came after the answer is sent at once: in order either way.
    std::vector<std::string> queued;
    // One look at the queue may find just part of the messages, so they are gathered until there
    // are three. The result is not checked here because the match below fails on a short list
    // anyway.
    eventually([&] {
        for (auto& item : take_queue()) queued.push_back(std::move(item));
        return queued.size() >= 3;
    });
    EXPECT_THAT(queued,
                ElementsAre(kAnswerMessage, *candidate_message_text(local(1)), *candidate_message_text(local(2))));
    EXPECT_TRUE(logged("SDP"));
}

TEST_F(OfferAnswerTest, ACandidateGatheredWhileAnsweringNeverOvertakesTheAnswer) {
    // The hook fires a candidate in the middle of answering, between the early case above and the
    // late candidate fired after the handler has returned.
    peer_->while_answering_ = [this] { peer_->fire_candidate(local(1)); };
    handle(answer_offer(current_peer_link(), kOffer));
    peer_->fire_candidate(local(2));
    std::vector<std::string> queued;
    eventually([&] {
        for (auto& item : take_queue()) queued.push_back(std::move(item));
        return queued.size() >= 3;
    });
    EXPECT_THAT(queued,
                ElementsAre(kAnswerMessage, *candidate_message_text(local(1)), *candidate_message_text(local(2))));
}

TEST_F(OfferAnswerTest, WithoutAnOutgoingQueueTheAnswerIsStillApplied) {
    session_->set_connection(std::nullopt);
    handle(answer_offer(current_peer_link(), kOffer));
    EXPECT_TRUE(logged("Could not send RTCSessionDescription 2"));
    EXPECT_EQ(peer_->local_description()->type, "answer");
}

// The type is matched by case, so "Offer" is refused, and an array is not taken for the record. A
// null link is reported with its own line. In none of the rows is anything queued or a local
// description set.
TEST_F(OfferAnswerTest, WhatCannotBeAnsweredIsDroppedWithALine) {
    const struct {
        std::shared_ptr<PeerLink> link;
        const char* value;
        const char* line_start;
    } cases[] = {
        {current_peer_link(), R"({"type":"Offer","sdp":"v=0"})", "Could not read the RTCSessionDescription, dropped: "},
        {current_peer_link(), R"(["offer"])", "Could not read the RTCSessionDescription, dropped: "},
        {nullptr, kOffer, "No peer connection to answer the RTCSessionDescription, dropped"},
    };
    for (const auto& c : cases) {
        handle(answer_offer(c.link, c.value));
        EXPECT_THAT(lines().back(), ::testing::StartsWith(c.line_start)) << c.value;
    }
    EXPECT_THAT(take_queue(), IsEmpty());
    EXPECT_FALSE(peer_->local_description());
}

// Four calls, one candidate added: the second is refused by the peer, the third has no "candidate"
// member and the fourth has no link. "CANDIDATE" is logged for all four, so that line comes even
// when the candidate is then dropped.
TEST_F(OfferAnswerTest, RemoteCandidatesAreAddedOrTheRefusalLogged) {
    handle(add_remote_candidate(current_peer_link(),
                                R"({"candidate":"candidate:1 1 udp 1 127.0.0.1 9 typ host","sdpMLineIndex":0})"));
    handle(add_remote_candidate(current_peer_link(), R"({"candidate":"candidate:refuse","sdpMid":"0"})"));
    handle(add_remote_candidate(current_peer_link(), R"({"sdpMid":"0"})"));
    handle(add_remote_candidate(nullptr, R"({"candidate":"candidate:2"})"));
    ASSERT_EQ(peer_->added().size(), 1u);
    EXPECT_EQ(peer_->added()[0].candidate, "candidate:1 1 udp 1 127.0.0.1 9 typ host");
    EXPECT_EQ(peer_->added()[0].sdp_mline_index, 0);
    // A member left out of the JSON stays unset and does not become an empty string.
    EXPECT_FALSE(peer_->added()[0].sdp_mid);
    const auto all = lines();
    EXPECT_EQ(std::count(all.begin(), all.end(), "CANDIDATE"), 4);
    EXPECT_TRUE(logged("Could not add_ice_candidate: candidate refused"));
    EXPECT_TRUE(logged("No peer connection for the RTCIceCandidate, dropped"));
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const std::string& l) {
        return l.starts_with("Could not read the RTCIceCandidateInit, dropped: ");
    }));
}

}  // namespace
}  // namespace corvane::link::testing
