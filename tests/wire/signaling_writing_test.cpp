// What the desktop sends must be exact to the byte: the server and the browser side
// compare and parse these texts with their own readers.
#include <gmock/gmock.h>

#include "wire/signaling_records.h"
#include "wire/relay_envelope.h"

namespace corvane::wire {
namespace {

constexpr std::string_view kPairingId = "abc234-defg56-hijk78-mnpq9x";

// Both operations put `id` before `operation`. Closing takes no pairing id and sends "-" in its
// place.
TEST(SignalingWriting, ServerOperationsAreExact) {
    EXPECT_EQ(registration_text(kPairingId), R"({"id":"desktop_abc234-defg56-hijk78-mnpq9x","operation":"INITIALIZE"})");
    EXPECT_EQ(close_operation_text(), R"({"id":"-","operation":"CLOSE"})");
    // The prefix "desktop_" has 8 characters and the id 27.
    EXPECT_EQ(desktop_address(kPairingId).size(), 35u);
    EXPECT_EQ(browser_address(kPairingId), "browser_abc234-defg56-hijk78-mnpq9x");
}

TEST(SignalingWriting, EnvelopeHasContentFirstAndRecipientLast) {
    // The message is carried as a string, so each of its quotes gains a backslash. The caller
    // passes the bare pairing id, and the browser_ prefix is added on the way.
    EXPECT_EQ(envelope_text(R"({"key":"k","value":"v"})", kPairingId),
              R"({"content":"{\"key\":\"k\",\"value\":\"v\"}","recipient":"browser_abc234-defg56-hijk78-mnpq9x"})");
    // Byte order of names, not the order the fields were given in.
    EXPECT_EQ(write_relay_envelope(RelayEnvelope{"", "r"}), R"({"content":"","recipient":"r"})");
}

// A line end of the SDP is escaped once per layer: \r\n, then \\r\\n, then \\\\r\\\\n.
TEST(SignalingWriting, SdpLineEndsAreEscapedOncePerLayer) {
    // Each text built here is the input of the next step, so a failure in an early layer shows up
    // again in the later ones.
    const std::string description =
        write_session_description(RTCSessionDescription{RTCSdpType::Answer, "v=0\r\ns=-\r\n"});
    EXPECT_EQ(description, R"({"type":"answer","sdp":"v=0\r\ns=-\r\n"})");

    const std::string message = write_signaling_message(SignalingMessage{std::string(kSessionDescriptionKey), description});
    EXPECT_EQ(message,
              R"({"key":"RTCSessionDescription","value":"{\"type\":\"answer\",\"sdp\":\"v=0\\r\\ns=-\\r\\n\"}"})");

    // Quotes grow differently from line ends: a quote of the description has no backslash at
    // first, one in the message and three here, because the earlier backslash is escaped along
    // with the quote.
    EXPECT_EQ(envelope_text(message, kPairingId),
              R"({"content":"{\"key\":\"RTCSessionDescription\",\"value\":\"{\\\"type\\\":\\\"answer\\\",)"
              R"(\\\"sdp\\\":\\\"v=0\\\\r\\\\ns=-\\\\r\\\\n\\\"}\"}","recipient":"browser_abc234-defg56-hijk78-mnpq9x"})");
}

// Control characters below 0x20 are escaped, by short forms where JSON has them; 0x7f, the slash
// and valid UTF-8 pass through unchanged.
TEST(SignalingWriting, StringEscapingTable) {
    const struct {
        // A std::string can hold a NUL, but that row must give its length, or the text would end
        // at the first byte. The last row splits its literal because b is a hex digit and would
        // join \xff.
        std::string raw;
        std::string written;
    } cases[] = {
        {"\t", R"(\t)"},
        {"\b\f\n\r", R"(\b\f\n\r)"},
        {std::string("\0\x01\x1f", 3), R"(\u0000\u0001\u001f)"},
        {"\x7f", "\x7f"},
        {"a\"b\\c", R"(a\"b\\c)"},
        {"http://x/y", "http://x/y"},
        {"Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80", "Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80"},
        // Not UTF-8: replaced, so that the frame stays a valid text frame.
        {"a\xff" "b", "a\xef\xbf\xbd" "b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(write_signaling_message(SignalingMessage{"k", c.raw}), R"({"key":"k","value":")" + c.written + "\"}")
            << c.written;
    }
}

// Absent members are written as null, not left out, although the reader accepts both. An empty
// `sdpMid` and an index of 0 are real values and must not turn into null.
TEST(SignalingWriting, CandidateHasAllFourMembersInTableOrder) {
    const std::string line = "candidate:1 1 UDP 2122260223 192.168.1.2 54321 typ host";
    EXPECT_EQ(write_ice_candidate(RTCIceCandidateInit{line, std::nullopt, std::nullopt, std::nullopt}),
              R"({"candidate":")" + line + R"(","sdpMid":null,"sdpMLineIndex":null,"usernameFragment":null})");
    // The shape every local candidate of this desktop has.
    EXPECT_EQ(write_ice_candidate(RTCIceCandidateInit{line, "", 0, std::nullopt}),
              R"({"candidate":")" + line + R"(","sdpMid":"","sdpMLineIndex":0,"usernameFragment":null})");
    EXPECT_EQ(write_ice_candidate(RTCIceCandidateInit{"c", "audio", 65535, "f/+"}),
              R"({"candidate":"c","sdpMid":"audio","sdpMLineIndex":65535,"usernameFragment":"f/+"})");
}

TEST(SignalingWriting, WrittenRecordsReadBackUnchanged) {
    // The types are listed by hand, so a new one is covered only once it is added here.
    for (auto type : {RTCSdpType::Offer, RTCSdpType::Pranswer, RTCSdpType::Answer, RTCSdpType::Rollback,
                      RTCSdpType::Unspecified}) {
        const RTCSessionDescription description{type, "v=0\r\na=x:\"\t\xc3\xa9\r\n"};
        const auto read = read_session_description(write_session_description(description));
        // ASSERT ends the test here, so a record that was not read is never compared.
        ASSERT_TRUE(read.ok()) << read.error;
        EXPECT_EQ(read.record, description) << sdp_type_text(type);
    }
    for (const auto& candidate : {RTCIceCandidateInit{"candidate:x", std::nullopt, std::nullopt, std::nullopt},
                                  RTCIceCandidateInit{"candidate:y", "", 0, "uf"}}) {
        const auto read = read_ice_candidate(write_ice_candidate(candidate));
        ASSERT_TRUE(read.ok()) << read.error;
        EXPECT_EQ(read.record, candidate);
    }
    const SignalingMessage message{"RTCIceCandidate", "{\"a\":\"\\u0001\"}"};
    EXPECT_EQ(read_signaling_message(write_signaling_message(message)).record, message);

    const std::string envelope = envelope_text(write_signaling_message(message), kPairingId);
    const auto read_envelope = read_relay_envelope(envelope);
    ASSERT_TRUE(read_envelope.ok()) << read_envelope.error;
    // The extra parentheses keep the macro from splitting its argument at the comma inside the
    // braces. The content comes back as the message's text, still unparsed.
    EXPECT_EQ(read_envelope.record, (RelayEnvelope{write_signaling_message(message), browser_address(kPairingId)}));
    EXPECT_EQ(read_server_operation(registration_text(kPairingId)).record,
              (ServerOperation{desktop_address(kPairingId), "INITIALIZE"}));
}

}  // namespace
}  // namespace corvane::wire
