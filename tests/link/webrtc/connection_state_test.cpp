// The peer-connection state derived from the ICE and DTLS transport states.
#include "link/webrtc/connection_state.h"

#include <gtest/gtest.h>

namespace corvane::link::webrtc {
namespace {

using Ice = IceConnectionState;
using Peer = PeerConnectionState;

struct Case {
    Ice ice;
    DtlsState dtls;
    Peer expected;
};

std::string describe(const Case& c) {
    static const char* const dtls[] = {"new", "connecting", "connected", "closed", "failed"};
    return "ice_" + std::string(to_string(c.ice)) + "_dtls_" + dtls[static_cast<int>(c.dtls)];
}
std::string case_name(const testing::TestParamInfo<Case>& info) { return describe(info.param); }
void PrintTo(const Case& c, std::ostream* out) { *out << describe(c); }

class DerivePeerStateTest : public testing::TestWithParam<Case> {};

TEST_P(DerivePeerStateTest, FollowsTheTransports) {
    EXPECT_EQ(derive_peer_state(GetParam().ice, GetParam().dtls), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DerivePeerStateTest,
    testing::Values(Case{Ice::New, DtlsState::New, Peer::New},
                    Case{Ice::Checking, DtlsState::New, Peer::Connecting},
                    Case{Ice::Connected, DtlsState::New, Peer::Connecting},
                    Case{Ice::Connected, DtlsState::Connecting, Peer::Connecting},
                    Case{Ice::Connected, DtlsState::Connected, Peer::Connected},
                    Case{Ice::Completed, DtlsState::Connected, Peer::Connected},
                    // webrtcbin's aggregate misses these two: the browser's close alert, and
                    // ICE giving up while DTLS still believes it is connected.
                    Case{Ice::Connected, DtlsState::Closed, Peer::Closed},
                    Case{Ice::Failed, DtlsState::Connected, Peer::Failed},
                    Case{Ice::Disconnected, DtlsState::Connected, Peer::Disconnected},
                    Case{Ice::Connected, DtlsState::Failed, Peer::Failed},
                    Case{Ice::Disconnected, DtlsState::Failed, Peer::Failed},
                    Case{Ice::Failed, DtlsState::Closed, Peer::Closed}),
    case_name);

TEST(StateTracker, ReportsChangesOnlyAndClosedIsFinal) {
    StateTracker tracker;
    EXPECT_EQ(tracker.update(Ice::New, DtlsState::New), std::nullopt);  // "new" is where it starts
    EXPECT_EQ(tracker.update(Ice::Checking, DtlsState::New), Peer::Connecting);
    EXPECT_EQ(tracker.update(Ice::Connected, DtlsState::Connecting), std::nullopt);
    EXPECT_EQ(tracker.update(Ice::Connected, DtlsState::Connected), Peer::Connected);
    EXPECT_EQ(tracker.update(Ice::Completed, DtlsState::Connected), std::nullopt);
    EXPECT_EQ(tracker.update(Ice::Disconnected, DtlsState::Connected), Peer::Disconnected);
    EXPECT_EQ(tracker.update(Ice::Connected, DtlsState::Connected), Peer::Connected);
    EXPECT_EQ(tracker.close(), Peer::Closed);
    EXPECT_EQ(tracker.close(), std::nullopt);
    EXPECT_EQ(tracker.update(Ice::Failed, DtlsState::Failed), std::nullopt);
    EXPECT_EQ(tracker.current(), Peer::Closed);
}

TEST(StateNames, AreTheW3cNames) {
    EXPECT_EQ(to_string(Peer::Connected), "connected");
    EXPECT_EQ(to_string(Peer::Unspecified), "Unspecified");
    EXPECT_EQ(to_string(Ice::Completed), "completed");
    EXPECT_EQ(to_string(Ice::Unspecified), "Unspecified");
}

}  // namespace
}  // namespace corvane::link::webrtc
