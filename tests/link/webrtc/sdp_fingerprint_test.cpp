// The answer's a=fingerprint lines carry our certificate's fingerprint, wherever they are.
#include "link/webrtc/sdp_fingerprint.h"

#include <gtest/gtest.h>

namespace corvane::link::webrtc {
namespace {

// Runs SDP texts through with_sha256_fingerprint and compares the entire output with the expected
// text, so a changed line ending or a touched neighbouring line fails as surely as a wrong
// fingerprint. Each Case supplies an input, its result and a name, and the parameterised test runs
// once per Case with this value as the replacement.
constexpr const char* kOurs = "AA:BB:CC";

struct Case {
    const char* name;
    std::string sdp;
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Failures then show the name instead of a dump of the object.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class SdpFingerprintTest : public testing::TestWithParam<Case> {};

TEST_P(SdpFingerprintTest, RewritesEveryFingerprintLineAndNothingElse) {
    EXPECT_EQ(with_sha256_fingerprint(GetParam().sdp, kOurs), GetParam().expected);
}

// The names become part of the test names, so they must be unique and use only letters, digits and
// underscores. The sha-1 case shows that the hash name is replaced along with the value: "sha-1
// 0A:0B" becomes "sha-256 AA:BB:CC".
INSTANTIATE_TEST_SUITE_P(
    Answers, SdpFingerprintTest,
    testing::Values(
        Case{"one_media_section_crlf",
             "v=0\r\ns=-\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
             "a=fingerprint:sha-256 01:02:03\r\na=setup:active\r\n",
             "v=0\r\ns=-\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
             "a=fingerprint:sha-256 AA:BB:CC\r\na=setup:active\r\n"},
        Case{"several_media_sections",
             "v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 0\r\na=fingerprint:sha-256 01\r\n"
             "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:1\r\na=fingerprint:sha-256 02\r\n",
             "v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 0\r\na=fingerprint:sha-256 AA:BB:CC\r\n"
             "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:1\r\na=fingerprint:sha-256 AA:BB:CC\r\n"},
        Case{"session_level_and_other_hash",
             "v=0\r\na=fingerprint:sha-1 0A:0B\r\nt=0 0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n",
             "v=0\r\na=fingerprint:sha-256 AA:BB:CC\r\nt=0 0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"},
        Case{"lf_only_and_last_line_unterminated",
             "v=0\na=fingerprint:sha-256 01\na=fingerprint:sha-256 02",
             "v=0\na=fingerprint:sha-256 AA:BB:CC\na=fingerprint:sha-256 AA:BB:CC"},
        // Only the attribute at the start of a line is ours to change.
        Case{"lookalikes_left_alone",
             "v=0\r\ns=a=fingerprint:sha-256 01\r\na=fingerprints:x\r\nA=fingerprint:sha-256 02\r\n",
             "v=0\r\ns=a=fingerprint:sha-256 01\r\na=fingerprints:x\r\nA=fingerprint:sha-256 02\r\n"},
        Case{"no_fingerprint", "v=0\r\ns=-\r\n", "v=0\r\ns=-\r\n"},
        Case{"empty", "", ""}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane::link::webrtc
