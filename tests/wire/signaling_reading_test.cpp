// Everything the desktop accepts from the signaling server is read by strict rules; a
// text that bends them is refused with the reader's description, never half-read.
#include <gmock/gmock.h>

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "wire/signaling_records.h"

namespace corvane::wire {
namespace {

using ::testing::HasSubstr;

// One row of a table: a text and what reading it must give. It is an aggregate, so rows are plain
// brace lists and the order of the members matters.
template <class Record>
struct Case {
    // A view, not a copy. The rows point it at string literals, which live as long as the program;
    // a row built from a temporary std::string would dangle before the loop reads it.
    std::string_view text;
    std::optional<Record> read;      // nothing: refused
    // Accepted rows leave this out. An empty part matches every description, so a refused row
    // without one would check only that the text is refused, not why.
    std::string_view error_part{};  // part of the refusal's description
};

// Runs one reader over its table. Record has to be named by the caller, because it cannot be
// deduced from a plain array that is yet to become a span; Reader is deduced from the function
// passed. The reader's result must offer ok(), record and error.
template <class Record, class Reader>
void check_table(Reader read, std::span<const Case<Record>> cases) {
    for (const auto& c : cases) {
        // All rows fail on the same few lines, so the trace is what tells which text was being
        // read.
        SCOPED_TRACE(c.text);
        const auto result = read(c.text);
        // Checks both directions: a good text refused and a bad text accepted each fail here.
        // EXPECT rather than ASSERT lets the remaining rows run.
        EXPECT_EQ(result.ok(), c.read.has_value()) << result.error;
        // The branch follows what the row expects, not what the reader did, so a single wrong row
        // can report twice: once for ok() and once for the record or the description.
        if (c.read) EXPECT_EQ(result.record, *c.read);
        else EXPECT_THAT(result.error, HasSubstr(c.error_part));
    }
}

using Message = SignalingMessage;

// A message is an object with `key` and `value` or an array of exactly those two in that order.
// Unknown members are skipped with whatever they hold, so a `key` nested inside `via` is no
// duplicate and `extra` may be null. A repeated `key` is refused even when both values are equal.
TEST(SignalingReading, SignalingMessageTable) {
    const Case<Message> cases[] = {
        {R"({"key":"iceServers","value":"[]"})", Message{"iceServers", "[]"}},
        {" \t\r\n{ \"value\" : \"[]\" ,\n\"key\":\"iceServers\", \"via\":{\"key\":[1,{\"value\":null}]}} \n",
         Message{"iceServers", "[]"}},
        {R"(["RTCIceCandidate","{}"])", Message{"RTCIceCandidate", "{}"}},
        {R"({"key":"a\u00e9\"\/","value":"\ud83d\ude00"})", Message{"a\xc3\xa9\"/", "\xf0\x9f\x98\x80"}},
        {R"({"key":"bye","value":"","extra":null})", Message{"bye", ""}},
        // The payload is carried as a string, never as a nested value.
        {R"({"key":"iceServers","value":[]})", std::nullopt, "invalid type: an array, expected a string for `value`"},
        {R"({"key":"RTCSessionDescription","value":{"type":"offer"}})", std::nullopt, "expected a string"},
        {R"({"key":"iceServers"})", std::nullopt, "missing field `value`"},
        {R"({"key":"a","value":"b","key":"a"})", std::nullopt, "duplicate field `key`"},
        {R"({"key":null,"value":"b"})", std::nullopt, "invalid type: null"},
        {R"({"key":1,"value":"b"})", std::nullopt, "expected a string for `key`"},
        {R"({"key":true,"value":"b"})", std::nullopt, "expected a string for `key`"},
        {R"(["a"])", std::nullopt, "invalid length 1"},
        {R"(["a","b","c"])", std::nullopt, "invalid length 3"},
        {R"([])", std::nullopt, "invalid length 0"},
        {R"(["a",null])", std::nullopt, "invalid type: null"},
        {R"({"key":"a","value":"b"} x)", std::nullopt, "parse error"},
        {R"({"key":"a","value":"b"}{})", std::nullopt, "parse error"},
        {R"({"key":"a","value":"b",})", std::nullopt, "parse error"},
        {"\xEF\xBB\xBF{\"key\":\"a\",\"value\":\"b\"}", std::nullopt, "byte order mark"},
        {"{\"key\":\"a\",\"value\":\"\xff\"}", std::nullopt, "parse error"},
        {"{\"key\":\"a\",\"value\":\"tab\there\"}", std::nullopt, "parse error"},
        {R"({"key":"a","value":"\ud800"})", std::nullopt, "parse error"},
        {R"("text")", std::nullopt, "expected an object or an array"},
        {"hello", std::nullopt, "parse error"},
        {"", std::nullopt, "parse error"},
    };
    check_table<Message>(read_signaling_message, cases);
}

// Entries may mix the object form and the array form, whose order is urls, username, credential.
// The outer array is required even for one server, and a list still wrapped in quotes is refused,
// so the payload has to be taken out of its message before it is read here.
TEST(SignalingReading, IceServerListTable) {
    using List = std::vector<MyRTCIceServer>;
    // An empty list counts as read: List{} is an optional that holds a value, unlike std::nullopt.
    // The third entry of the long row has its members in another order plus an unknown
    // `credentialType`, and neither matters.
    const Case<List> cases[] = {
        {"[]", List{}},
        {" [ ] ", List{}},
        {R"([{"urls":"stun:stun.example.org:3478","username":"","credential":""},)"
         R"(["turn:turn.example.org:3478?transport=udp","1700000000:u","p\"w"],)"
         R"({"credential":"c","credentialType":"password","username":"u","urls":"turns:t.example.org"}])",
         List{{"stun:stun.example.org:3478", "", ""},
              {"turn:turn.example.org:3478?transport=udp", "1700000000:u", "p\"w"},
              {"turns:t.example.org", "u", "c"}}},
        // One bad entry spoils the whole list.
        {R"([{"urls":["stun:a"],"username":"","credential":""}])", std::nullopt, "expected a string for `urls`"},
        {R"([{"urls":"stun:a","username":"","credential":""},{"urls":"turn:b","username":"u"}])", std::nullopt,
         "missing field `credential`"},
        {R"([{"urls":"stun:a","username":null,"credential":""}])", std::nullopt, "invalid type: null"},
        {R"([{"urls":"a","urls":"b","username":"","credential":""}])", std::nullopt, "duplicate field `urls`"},
        {R"([["turn:a","u"]])", std::nullopt, "invalid length 2"},
        {R"(["stun:a"])", std::nullopt, "invalid type: a string, expected an object or an array"},
        {R"([null])", std::nullopt, "invalid type: null, expected an object or an array"},
        {R"({"urls":"stun:a","username":"","credential":""})", std::nullopt,
         "invalid type: an object, expected an array"},
        {R"([{"urls":"stun:a","username":"","credential":""},])", std::nullopt, "parse error"},
        {"[] x", std::nullopt, "parse error"},
        {"\"[]\"", std::nullopt, "expected an array"},
    };
    check_table<List>(read_ice_servers, cases);
}

// The type is matched by exact spelling, and the case differs between variants: `offer` is read
// but `Offer` is not, while `Unspecified` is read but `unspecified` is not. In the array form the
// type comes first.
TEST(SignalingReading, SessionDescriptionTable) {
    using D = RTCSessionDescription;
    // In the raw literals \r\n is four characters of JSON escape; in the expected records it is a
    // real carriage return and line feed. An empty sdp is accepted, a null one is not.
    const Case<D> cases[] = {
        {R"({"type":"offer","sdp":"v=0\r\no=- 1 2 IN IP4 0.0.0.0\r\n"})",
         D{RTCSdpType::Offer, "v=0\r\no=- 1 2 IN IP4 0.0.0.0\r\n"}},
        {R"({"sdp":"","type":"answer","extra":{}})", D{RTCSdpType::Answer, ""}},
        {R"(["pranswer","x"])", D{RTCSdpType::Pranswer, "x"}},
        {R"({"type":"rollback","sdp":""})", D{RTCSdpType::Rollback, ""}},
        {R"({"type":"Unspecified","sdp":""})", D{RTCSdpType::Unspecified, ""}},
        {R"({"type":"Offer","sdp":"x"})", std::nullopt, "unknown variant `Offer`"},
        {R"({"type":"unspecified","sdp":"x"})", std::nullopt, "unknown variant `unspecified`"},
        {R"({"type":"","sdp":"x"})", std::nullopt, "unknown variant"},
        {R"({"type":"offer"})", std::nullopt, "missing field `sdp`"},
        {R"({"type":null,"sdp":"x"})", std::nullopt, "invalid type: null"},
        {R"({"type":"offer","sdp":null})", std::nullopt, "invalid type: null"},
        {R"({"type":"offer","sdp":["v=0"]})", std::nullopt, "expected a string for `sdp`"},
        {R"(["offer"])", std::nullopt, "invalid length 1"},
    };
    check_table<D>(read_session_description, cases);
}

// Only `candidate` is required. The other three may be missing or null, and both read as
// std::nullopt, whereas an empty `sdpMid` stays an empty string. A member given twice is refused
// even if both are null, so presence counts apart from the value.
TEST(SignalingReading, IceCandidateTable) {
    using C = RTCIceCandidateInit;
    // The first row spells this text again inside its JSON, so the two must be changed together.
    const std::string_view line = "candidate:842163049 1 udp 1677729535 203.0.113.7 46154 typ srflx raddr 0.0.0.0 rport 0";
    // The index must lie in 0 to 65535 and is never wrapped: cut to 16 bits, 65536 would become 0
    // and -1 would become 65535. Spelling counts as well as value, so 1.0 and 1e2 are refused
    // although they are whole numbers. In the array form null fills the place of an unused member,
    // as in ["c",null,3,null].
    const Case<C> cases[] = {
        {R"({"candidate":"candidate:842163049 1 udp 1677729535 203.0.113.7 46154 typ srflx raddr 0.0.0.0 rport 0"})",
         C{std::string(line), std::nullopt, std::nullopt, std::nullopt}},
        {R"({"usernameFragment":"uf","sdpMLineIndex":0,"sdpMid":"0","candidate":"c"})", C{"c", "0", 0, "uf"}},
        {R"({"candidate":"c","sdpMid":null,"sdpMLineIndex":null,"usernameFragment":null})",
         C{"c", std::nullopt, std::nullopt, std::nullopt}},
        {R"({"candidate":"c","sdpMLineIndex":65535,"foo":[1.5]})", C{"c", std::nullopt, 65535, std::nullopt}},
        {R"({"candidate":"","sdpMid":""})", C{"", "", std::nullopt, std::nullopt}},
        {R"(["c",null,3,null])", C{"c", std::nullopt, 3, std::nullopt}},
        {R"(["c","audio",0,"uf"])", C{"c", "audio", 0, "uf"}},
        // sdpMLineIndex is an unsigned 16-bit integer, written as one.
        {R"({"candidate":"c","sdpMLineIndex":65536})", std::nullopt, "invalid value: integer `65536`"},
        {R"({"candidate":"c","sdpMLineIndex":18446744073709551615})", std::nullopt, "invalid value"},
        {R"({"candidate":"c","sdpMLineIndex":-1})", std::nullopt, "invalid value: integer `-1`"},
        {R"({"candidate":"c","sdpMLineIndex":-0})", std::nullopt, "invalid value: integer `-0`"},
        {R"({"candidate":"c","sdpMLineIndex":1.5})", std::nullopt, "invalid type: a floating-point number"},
        {R"({"candidate":"c","sdpMLineIndex":1.0})", std::nullopt, "invalid type: a floating-point number"},
        {R"({"candidate":"c","sdpMLineIndex":1e2})", std::nullopt, "invalid type: a floating-point number"},
        {R"({"candidate":"c","sdpMLineIndex":"0"})", std::nullopt, "invalid type: a string"},
        {R"({"candidate":"c","sdpMLineIndex":true})", std::nullopt, "invalid type: a boolean"},
        {R"({"candidate":"c","sdpMid":0})", std::nullopt, "expected a string for `sdpMid`"},
        {R"({"candidate":"c","usernameFragment":{}})", std::nullopt, "expected a string for `usernameFragment`"},
        {R"({"candidate":null})", std::nullopt, "invalid type: null, expected a string for `candidate`"},
        {R"({"sdpMid":"0","sdpMLineIndex":0})", std::nullopt, "missing field `candidate`"},
        {R"({"candidate":"c","sdpMid":"0","sdpMid":"1"})", std::nullopt, "duplicate field `sdpMid`"},
        {R"({"candidate":"c","sdpMid":null,"sdpMid":null})", std::nullopt, "duplicate field `sdpMid`"},
        // The array form has no way to leave a member out.
        {R"(["c"])", std::nullopt, "invalid length 1"},
        {R"(["c",null,null])", std::nullopt, "invalid length 3"},
        {R"(["c",null,null,null,null])", std::nullopt, "invalid length 5"},
        {R"({"candidate":"c"}})", std::nullopt, "parse error"},
    };
    check_table<C>(read_ice_candidate, cases);
}

}  // namespace
}  // namespace corvane::wire
