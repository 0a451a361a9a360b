/*
 * Converts the signaling message and its payloads between structs and JSON text. Each reader gives
 * the text and a field table to the strict reader, then either passes its error on or moves the
 * values out by table position. The writers name their members themselves and don't use the
 * tables, so a changed field needs the table, the reader and any writer changed together. A
 * received message takes two passes: the first yields `value` as plain text, which the payload's
 * own reader then parses.
 */
#include "wire/signaling_records.h"

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

#include "wire/signaling_json.h"
#include "wire/strict_json_record.h"

namespace corvane::wire {
namespace {

using wire::Absent;
using wire::FieldSpec;
using wire::FieldType;
using wire::FieldValue;

// Searched in both directions, so every text written reads back as the same type. A new entry also
// belongs in the error text of read_session_description, which lists the names by hand.
constexpr std::array kSdpTypeTexts{
    std::pair{RTCSdpType::Offer, std::string_view("offer")},
    std::pair{RTCSdpType::Pranswer, std::string_view("pranswer")},
    std::pair{RTCSdpType::Answer, std::string_view("answer")},
    std::pair{RTCSdpType::Rollback, std::string_view("rollback")},
    std::pair{RTCSdpType::Unspecified, std::string_view("Unspecified")},
};

// Field tables in the records' member order: the array form follows it.
constexpr std::array kSignalingMessageFields{
    FieldSpec{"key", FieldType::String},
    FieldSpec{"value", FieldType::String},
};

constexpr std::array kIceServerFields{
    FieldSpec{"urls", FieldType::String},
    FieldSpec{"username", FieldType::String},
    FieldSpec{"credential", FieldType::String},
};

constexpr std::array kSessionDescriptionFields{
    FieldSpec{"type", FieldType::String},
    FieldSpec{"sdp", FieldType::String},
};

// The two flags let a member be missing or null, and both arrive as Absent. The array form still
// needs all four values: ["c",null,0,null] reads, ["c"] is refused.
constexpr std::array kIceCandidateFields{
    FieldSpec{"candidate", FieldType::String},
    FieldSpec{"sdpMid", FieldType::String, true, true},
    FieldSpec{"sdpMLineIndex", FieldType::UInt16, true, true},
    FieldSpec{"usernameFragment", FieldType::String, true, true},
};

std::string take_string(FieldValue& value) { return std::get<std::string>(std::move(value)); }

// T must be the type the strict reader stores for the field, such as std::uint16_t for UInt16:
// std::get throws on any other.
template <class T>
std::optional<T> take_optional(FieldValue& value) {
    if (std::holds_alternative<Absent>(value)) return std::nullopt;
    return std::get<T>(std::move(value));
}

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string_view sdp_type_text(RTCSdpType type) {
    for (const auto& [each, text] : kSdpTypeTexts)
        if (each == type) return text;
    // Reached only by a value outside the enumerators, since the table holds all five.
    return "Unspecified";
}

std::optional<RTCSdpType> sdp_type_from_text(std::string_view text) {
    for (const auto& [type, each] : kSdpTypeTexts)
        if (each == text) return type;
    return std::nullopt;
}

std::string write_signaling_message(const SignalingMessage& message) {
    return write_json(nlohmann::json{{"key", message.key}, {"value", message.value}});
}

std::string write_session_description(const RTCSessionDescription& description) {
    // Assignment order is output order here; a plain nlohmann::json would sort sdp before type.
    nlohmann::ordered_json out;
    out["type"] = sdp_type_text(description.type);
    out["sdp"] = description.sdp;
    return write_json(out);
}

std::string write_ice_candidate(const RTCIceCandidateInit& candidate) {
    nlohmann::ordered_json out;
    out["candidate"] = candidate.candidate;
    out["sdpMid"] = or_null(candidate.sdpMid);
    out["sdpMLineIndex"] = or_null(candidate.sdpMLineIndex);
    out["usernameFragment"] = or_null(candidate.usernameFragment);
    return write_json(out);
}

ReadResult<SignalingMessage> read_signaling_message(std::string_view text) {
    auto read = wire::read_strict_record(text, kSignalingMessageFields);
    if (!read.error.empty()) return {{}, std::move(read.error)};
    return {SignalingMessage{take_string(read.values[0]), take_string(read.values[1])}, {}};
}

ReadResult<std::vector<MyRTCIceServer>> read_ice_servers(std::string_view text) {
    auto read = wire::read_strict_record_list(text, kIceServerFields);
    if (!read.error.empty()) return {{}, std::move(read.error)};
    std::vector<MyRTCIceServer> servers;
    servers.reserve(read.records.size());
    // Every record that was read holds exactly one value per table field, so indexes 0 to 2 exist.
    for (auto& v : read.records)
        servers.push_back(MyRTCIceServer{take_string(v[0]), take_string(v[1]), take_string(v[2])});
    return {std::move(servers), {}};
}

ReadResult<RTCSessionDescription> read_session_description(std::string_view text) {
    auto read = wire::read_strict_record(text, kSessionDescriptionFields);
    if (!read.error.empty()) return {{}, std::move(read.error)};
    const std::string type_text = take_string(read.values[0]);
    const auto type = sdp_type_from_text(type_text);
    // The strict reader only checks that type is a string, so "Offer" gets this far and is refused
    // here.
    if (!type)
        return {{},
                fmt::format("unknown variant `{}`, expected one of `offer`, `pranswer`, `answer`, `rollback`, "
                            "`Unspecified` for `type`",
                            type_text)};
    return {RTCSessionDescription{*type, take_string(read.values[1])}, {}};
}

ReadResult<RTCIceCandidateInit> read_ice_candidate(std::string_view text) {
    auto read = wire::read_strict_record(text, kIceCandidateFields);
    if (!read.error.empty()) return {{}, std::move(read.error)};
    auto& v = read.values;
    // The line index needs no range check: the strict reader has already refused 65536, -1 and
    // 1.0.
    return {RTCIceCandidateInit{take_string(v[0]), take_optional<std::string>(v[1]),
                                take_optional<std::uint16_t>(v[2]), take_optional<std::string>(v[3])},
            {}};
}

}  // namespace corvane::wire
