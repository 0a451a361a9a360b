// The wrapper on its own, no second peer: configuration, refusals, a canned browser offer,
// local gathering on loopback, and close. Runs in a loopback-only network namespace.
#include "webrtc_fixture.h"

#include "log/log.h"

#include <algorithm>

namespace corvane::link::webrtc::test {
namespace {

// Drives a single connection through its awaitable operations on a live runtime and checks both
// what they return and what the callbacks report. Each test gets a connection from make(), which
// attaches the shared recorder. Operations go through runtime.run(), which blocks the test thread
// until they finish, while callbacks fill the recorder and are read back under its lock. A Status
// holds an error on failure and is empty on success, so EXPECT_TRUE on one means that the call was
// refused.
class LocalPeerConnectionTest : public testing::Test {
protected:
    // Returns null after noting the failure, because ADD_FAILURE does not end the test. Callers
    // must therefore assert on the result before using it.
    std::shared_ptr<PeerConnection> make(const std::vector<IceServer>& servers = {}) {
        auto created = PeerConnection::create(runtime.executor(), servers, Options{.ice_loopback = true});
        if (auto* error = std::get_if<Error>(&created)) {
            ADD_FAILURE() << error->message;
            return nullptr;
        }
        auto connection = std::get<std::shared_ptr<PeerConnection>>(created);
        record_everything(*connection, recorder);
        return connection;
    }

    // Test bodies keep the connection in a local variable, so their reference is dropped while
    // these threads are still running. The fixture's members go only afterwards.
    Runtime runtime;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(LocalPeerConnectionTest, IceServersAreLoggedWithoutCredentials) {
    std::vector<std::string> lines;
    // Guards lines, since the capture runs on whichever thread logs.
    std::mutex lines_mutex;
    log::set_capture([&](std::string_view line) {
        std::lock_guard lock(lines_mutex);
        lines.emplace_back(line);
    });
    // One server for each outcome: the first STUN server is used, a second one is not, a TURN
    // server with name and password is added, one with an empty password is not, and an unknown
    // scheme is turned down.
    auto connection = make({{"stun:127.0.0.1:3478", "", ""},
                            {"stun:127.0.0.2:3478", "", ""},
                            {"turn:127.0.0.1:3479?transport=udp", "alice-name", "hunter2-secret"},
                            {"turns:127.0.0.1:5349", "alice-name", ""},
                            {"ftp://127.0.0.1", "alice-name", "hunter2-secret"}});
    // The capture refers to locals of this test, so it is removed before the first assertion that
    // could return early.
    log::set_capture(nullptr);
    ASSERT_TRUE(connection);
    const auto has = [&](std::string_view part) {
        return std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.find(part) != std::string::npos; });
    };
    EXPECT_TRUE(has("STUN server stun://127.0.0.1:3478"));
    EXPECT_TRUE(has("127.0.0.2:3478 unused"));
    EXPECT_TRUE(has("TURN server turn:127.0.0.1:3479?transport=udp added"));
    EXPECT_TRUE(has("turns:127.0.0.1:5349 unused"));
    EXPECT_TRUE(has("ftp://127.0.0.1 unused"));
    // Lines about rejected servers are searched too, as two of those carry a user name and one a
    // password.
    for (const auto& line : lines) {
        EXPECT_EQ(line.find("alice-name"), std::string::npos) << line;
        EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    }
}

TEST_F(LocalPeerConnectionTest, RefusesWhatCannotBeApplied) {
    auto connection = make();
    ASSERT_TRUE(connection);
    // The SDP is valid here and only the type is unknown; the next call has a known type and
    // unreadable text.
    EXPECT_TRUE(runtime.run(connection->set_remote_description({"greeting", kOffer})));
    EXPECT_TRUE(runtime.run(connection->set_remote_description({"offer", "this is not SDP"})));
    EXPECT_TRUE(std::holds_alternative<Error>(runtime.run(connection->create_answer())));
    EXPECT_TRUE(runtime.run(connection->add_ice_candidate({"candidate:1 1 udp 1 127.0.0.1 9 typ host", "0", 0, {}})));
    // Neither refused description may linger as the remote one, which is also why the answer and
    // the candidate above have nothing to work on.
    EXPECT_FALSE(connection->remote_description());
    // An answer of our own with no offer to answer.
    EXPECT_TRUE(runtime.run(connection->set_local_description({"answer", kOffer})));
}

TEST_F(LocalPeerConnectionTest, AnswersAnOfferAndGathersLoopbackCandidates) {
    auto connection = make();
    ASSERT_TRUE(connection);
    ASSERT_EQ(runtime.run(connection->set_remote_description({"offer", kOffer})), std::nullopt);
    const auto remote = connection->remote_description();
    ASSERT_TRUE(remote);
    EXPECT_EQ(remote->type, "offer");
    // This ufrag comes from kOffer, so finding it ties the stored description to the offer just
    // applied.
    EXPECT_NE(remote->sdp.find("a=ice-ufrag:Qx7e"), std::string::npos);

    auto answer = runtime.run(connection->create_answer());
    // The streamed get<Error> is evaluated only when the assertion fails, which is when the
    // variant does not hold a description.
    ASSERT_TRUE(std::holds_alternative<SessionDescription>(answer)) << std::get<Error>(answer).message;
    const auto& description = std::get<SessionDescription>(answer);
    EXPECT_EQ(description.type, "answer");
    EXPECT_NE(description.sdp.find("m=application"), std::string::npos);
    // The offer says actpass and leaves the DTLS role open; active means that this side starts the
    // handshake.
    EXPECT_NE(description.sdp.find("a=setup:active"), std::string::npos);
    ASSERT_EQ(runtime.run(connection->set_local_description(description)), std::nullopt);

    // webrtcbin may report the end of gathering before it hands over the last candidates.
    const auto has_loopback = [](const Recorder& r) {
        return std::any_of(r.candidates.begin(), r.candidates.end(), [](const IceCandidate& c) {
            return c.candidate.find(" 127.0.0.1 ") != std::string::npos;
        });
    };
    EXPECT_TRUE(recorder->wait([&](Recorder& r) { return r.gathering_ends > 0 && has_loopback(r); }, 10s))
        << "ice_loopback adds 127.0.0.1";
    recorder->read([](Recorder& r) {
        EXPECT_EQ(r.gathering_ends, 1);
        // A failed ASSERT inside this lambda leaves only the lambda, not the test.
        ASSERT_FALSE(r.candidates.empty());
        for (const auto& candidate : r.candidates) {
            EXPECT_TRUE(candidate.candidate.starts_with("candidate:")) << candidate.candidate;
            // The offer has a single media section, so 0 is the only index possible.
            EXPECT_EQ(candidate.sdp_mline_index, 0);
            EXPECT_FALSE(candidate.sdp_mid);
        }
    });

    // Remote candidates name their media section by index or by mid.
    struct CandidateCase {
        IceCandidate candidate;
        bool accepted;
    };
    const std::string line = "candidate:1 1 udp 2122260223 127.0.0.1 9 typ host";
    // kOffer has one section, with mid 0 at index 0. Mid "0" or index 0 therefore finds it, while
    // mid "7" and index 3 find nothing. A candidate with neither is refused unless its text is
    // empty.
    for (const auto& [candidate, accepted] : std::vector<CandidateCase>{
             {{line, "0", std::nullopt, std::nullopt}, true},
             {{line, std::nullopt, 0, std::nullopt}, true},
             {{"", std::nullopt, std::nullopt, std::nullopt}, true},  // end of candidates
             {{line, "7", std::nullopt, std::nullopt}, false},
             {{line, std::nullopt, 3, std::nullopt}, false},
             {{line, std::nullopt, std::nullopt, std::nullopt}, false},
             {{"a=end-of-candidates", std::nullopt, 0, std::nullopt}, false}}) {
        const Status status = runtime.run(connection->add_ice_candidate(candidate));
        EXPECT_EQ(!status, accepted) << candidate.candidate << " mid=" << candidate.sdp_mid.value_or("-")
                                     << (status ? " error: " + status->message : "");
    }
}

TEST_F(LocalPeerConnectionTest, CloseReportsClosedOnceAndRefusesLaterWork) {
    auto connection = make();
    ASSERT_TRUE(connection);
    EXPECT_EQ(runtime.run(connection->close()), std::nullopt);
    // Closing twice is no error, and the state checks below show that it adds no second report.
    EXPECT_EQ(runtime.run(connection->close()), std::nullopt);
    ASSERT_TRUE(recorder->wait([](Recorder& r) { return !r.peer_states.empty(); }, 5s));
    recorder->read([](Recorder& r) {
        // Comparing whole vectors fails on a repeated Closed as well as on any other state before
        // it.
        EXPECT_EQ(r.peer_states, std::vector<PeerConnectionState>{PeerConnectionState::Closed});
        EXPECT_EQ(r.ice_states, std::vector<IceConnectionState>{IceConnectionState::Closed});
    });
    // The same offer is accepted on an open connection, so the refusal here comes from the close.
    EXPECT_TRUE(runtime.run(connection->set_remote_description({"offer", kOffer})));
    EXPECT_TRUE(std::holds_alternative<Error>(runtime.run(connection->create_answer())));
}

TEST_F(LocalPeerConnectionTest, DroppingAnOpenConnectionStopsIt) {
    // No close(): the destructor alone must stop webrtcbin without hanging, mid-negotiation.
    auto connection = make();
    ASSERT_TRUE(connection);
    ASSERT_EQ(runtime.run(connection->set_remote_description({"offer", kOffer})), std::nullopt);
    // Drops the only reference the test holds; the recording handlers capture the recorder, not
    // the connection.
    connection.reset();
}

}  // namespace
}  // namespace corvane::link::webrtc::test
