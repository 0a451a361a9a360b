// The records that travel between this desktop and the browser peer through the signaling
// server: the signaling message and its three payloads (ICE server list, session
// description, ICE candidate), with their exact writers and strict readers.
//
// Reading rules, for every reader: whitespace around tokens; object members in any
// order, unknown members skipped whatever their value, a member given twice or a
// required member missing refused; alternatively an array of all member values in
// table order; each value of exactly its JSON type, null only where the record allows
// it; nothing but whitespace after the value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::wire {

// Either the record, or the reader's description of what is wrong with the text.
template <class Record>
struct ReadResult {
    Record record{};
    std::string error;  // empty on success
    bool ok() const { return error.empty(); }
};

// Both directions; every received frame is one of these. `value` is itself a JSON text
// (the payload), carried as a string.
struct SignalingMessage {
    std::string key;
    std::string value;
    friend bool operator==(const SignalingMessage&, const SignalingMessage&) = default;
};

// Keys of SignalingMessage, compared as exact, case-sensitive texts.
inline constexpr std::string_view kIceServersKey = "iceServers";
inline constexpr std::string_view kSessionDescriptionKey = "RTCSessionDescription";
inline constexpr std::string_view kIceCandidateKey = "RTCIceCandidate";

// One entry of the ICE server list the server provides (incoming only). `urls` is a
// single URL, never a list.
struct MyRTCIceServer {
    std::string urls;
    std::string username;
    std::string credential;
    friend bool operator==(const MyRTCIceServer&, const MyRTCIceServer&) = default;
};

enum class RTCSdpType { Offer, Pranswer, Answer, Rollback, Unspecified };
// "offer", "pranswer", "answer", "rollback", "Unspecified".
std::string_view sdp_type_text(RTCSdpType type);
// Exact texts only: "Offer" is no type.
std::optional<RTCSdpType> sdp_type_from_text(std::string_view text);

struct RTCSessionDescription {
    RTCSdpType type = RTCSdpType::Unspecified;
    std::string sdp;
    friend bool operator==(const RTCSessionDescription&, const RTCSessionDescription&) = default;
};

// Absent and null read the same; absent members are written as null.
struct RTCIceCandidateInit {
    std::string candidate;
    std::optional<std::string> sdpMid;
    std::optional<std::uint16_t> sdpMLineIndex;
    std::optional<std::string> usernameFragment;
    friend bool operator==(const RTCIceCandidateInit&, const RTCIceCandidateInit&) = default;
};

// {"key":...,"value":...}: members by name.
std::string write_signaling_message(const SignalingMessage& message);
// {"type":...,"sdp":...}: members in table order.
std::string write_session_description(const RTCSessionDescription& description);
// {"candidate":...,"sdpMid":...,"sdpMLineIndex":...,"usernameFragment":...}: all four,
// in table order, absent ones as null.
std::string write_ice_candidate(const RTCIceCandidateInit& candidate);

ReadResult<SignalingMessage> read_signaling_message(std::string_view text);
// A JSON array (possibly empty) of MyRTCIceServer; one bad entry spoils the whole list.
ReadResult<std::vector<MyRTCIceServer>> read_ice_servers(std::string_view text);
ReadResult<RTCSessionDescription> read_session_description(std::string_view text);
// sdpMLineIndex must be an integer literal 0..65535.
ReadResult<RTCIceCandidateInit> read_ice_candidate(std::string_view text);

}  // namespace corvane::wire
