// How the ICE server list becomes webrtcbin settings, and that no log text carries a secret.
#include "link/webrtc/ice_servers.h"

#include <gtest/gtest.h>

namespace corvane::link::webrtc {
namespace {

struct Case {
    const char* name;
    std::vector<IceServer> servers;
    std::optional<std::string> stun;
    std::vector<std::string> turn_urls;
    std::vector<std::string> turn_descriptions;
    std::size_t notes;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class IceServerPlanTest : public testing::TestWithParam<Case> {};

TEST_P(IceServerPlanTest, MapsEntries) {
    const Case& c = GetParam();
    const IceServerPlan plan = plan_ice_servers(c.servers);
    EXPECT_EQ(plan.stun_server, c.stun);
    std::vector<std::string> urls, descriptions;
    for (const auto& turn : plan.turn_servers) {
        urls.push_back(turn.url);
        descriptions.push_back(turn.description);
    }
    EXPECT_EQ(urls, c.turn_urls);
    EXPECT_EQ(descriptions, c.turn_descriptions);
    EXPECT_EQ(plan.notes.size(), c.notes);
    // Whatever the entry, no note or description repeats a user name or credential.
    for (const auto& server : c.servers) {
        for (const std::string* secret : {&server.username, &server.credential}) {
            if (secret->empty()) continue;
            for (const auto& note : plan.notes) EXPECT_EQ(note.find(*secret), std::string::npos) << note;
            for (const auto& d : descriptions) EXPECT_EQ(d.find(*secret), std::string::npos) << d;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IceServerPlanTest,
    testing::Values(
        Case{"empty", {}, std::nullopt, {}, {}, 0},
        Case{"stun_with_query_dropped",
             {{"stun:stun.example.org:19302?transport=udp", "", ""}},
             "stun://stun.example.org:19302", {}, {}, 0},
        Case{"only_first_stun_used",
             {{"stun:a.example.org", "", ""}, {"STUN:b.example.org:3478", "", ""}},
             "stun://a.example.org", {}, {}, 1},
        Case{"turn_credentials_escaped",
             {{"turn:turn.example.org:3478?transport=tcp", "17000:user@x", "p/ss:w@rd?&"}},
             std::nullopt,
             {"turn://17000%3Auser%40x:p%2Fss%3Aw%40rd%3F%26@turn.example.org:3478?transport=tcp"},
             {"turn:turn.example.org:3478?transport=tcp"}, 0},
        Case{"turns_and_turn_both_added",
             {{"turns:t.example.org:443", "alice", "c0"}, {"turn:t.example.org", "alice", "c1"}},
             std::nullopt,
             {"turns://alice:c0@t.example.org:443", "turn://alice:c1@t.example.org"},
             {"turns:t.example.org:443", "turn:t.example.org"}, 0},
        Case{"turn_without_credential_unused",
             {{"turn:t.example.org", "someone", ""}}, std::nullopt, {}, {}, 1},
        Case{"userinfo_inside_url_not_passed_on",
             {{"turn:olduser:oldsecret@t.example.org", "alice", "s3cr3t"}},
             std::nullopt, {"turn://alice:s3cr3t@t.example.org"}, {"turn:t.example.org"}, 0},
        Case{"unusable_entries_noted",
             {{"", "alice", "secret1"}, {"http://x.example.org", "alice", "secret2"}, {"turn:", "alice", "secret3"},
              {"stuns:s.example.org", "", ""}},
             std::nullopt, {}, {}, 4}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(RedactUrl, RemovesUserInfoOnly) {
    EXPECT_EQ(redact_url("turn:user:secret@host:3478"), "turn:***@host:3478");
    EXPECT_EQ(redact_url("turn://user:secret@host"), "turn://***@host");
    EXPECT_EQ(redact_url("stun:host:3478"), "stun:host:3478");
}

}  // namespace
}  // namespace corvane::link::webrtc
