/*
 * Turns server operations and relay envelopes into JSON text and back. The ready-made texts are
 * built in layers: an address made from the pairing id goes into a record, and the record through
 * the generic writer for its type. Both readers share one template, which runs the strict reader
 * over a field table and moves the two strings out by position.
 */
#include "wire/relay_envelope.h"

#include <array>
#include <nlohmann/json.hpp>

#include "wire/signaling_json.h"
#include "wire/strict_json_record.h"

namespace corvane::wire {
namespace {

using wire::FieldSpec;
using wire::FieldType;

// Entry order must match the member order of ServerOperation, because values are taken by index:
// the array form ["a","b"] reads as id a, operation b.
constexpr std::array kServerOperationFields{
    FieldSpec{"id", FieldType::String},
    FieldSpec{"operation", FieldType::String},
};

constexpr std::array kRelayEnvelopeFields{
    FieldSpec{"content", FieldType::String},
    FieldSpec{"recipient", FieldType::String},
};

// The close operation names no peer: the server knows the connection it arrives on.
constexpr std::string_view kCloseId = "-";

template <class Record, std::size_t N>
ReadResult<Record> read_two_strings(std::string_view text, const std::array<FieldSpec, N>& fields) {
    auto read = wire::read_strict_record(text, fields);
    // On an error the list of values is empty, so nothing may index it before this check.
    if (!read.error.empty()) return {{}, std::move(read.error)};
    return {Record{std::get<std::string>(std::move(read.values[0])), std::get<std::string>(std::move(read.values[1]))},
            {}};
}

}  // namespace

std::string desktop_address(std::string_view pairing_id) { return "desktop_" + std::string(pairing_id); }
std::string browser_address(std::string_view pairing_id) { return "browser_" + std::string(pairing_id); }

std::string write_server_operation(const ServerOperation& operation) {
    return write_json(nlohmann::json{{"id", operation.id}, {"operation", operation.operation}});
}

std::string write_relay_envelope(const RelayEnvelope& envelope) {
    return write_json(nlohmann::json{{"content", envelope.content}, {"recipient", envelope.recipient}});
}

std::string registration_text(std::string_view pairing_id) {
    return write_server_operation(ServerOperation{desktop_address(pairing_id), std::string(kRegisterOperation)});
}

std::string close_operation_text() {
    return write_server_operation(ServerOperation{std::string(kCloseId), std::string(kCloseOperation)});
}

std::string envelope_text(std::string_view signaling_text, std::string_view pairing_id) {
    // The signaling text becomes an escaped string, not a nested object: {"key":"k"} travels as
    // "{\"key\":\"k\"}".
    return write_relay_envelope(RelayEnvelope{std::string(signaling_text), browser_address(pairing_id)});
}

ReadResult<ServerOperation> read_server_operation(std::string_view text) {
    return read_two_strings<ServerOperation>(text, kServerOperationFields);
}

ReadResult<RelayEnvelope> read_relay_envelope(std::string_view text) {
    return read_two_strings<RelayEnvelope>(text, kRelayEnvelopeFields);
}

}  // namespace corvane::wire
