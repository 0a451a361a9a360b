#include "server/frame_handling.h"

#include "wire/relay_envelope.h"
#include "server/addresses.h"

namespace corvane::server {

namespace {

Verdict handle_operation(const std::optional<std::string>& registered, wire::ServerOperation operation,
                         bool registered_at_upgrade) {
    if (operation.operation == wire::kCloseOperation) {
        if (registered) return Unregister{};
        return Ignore{};
    }
    return handle_registration(registered, std::move(operation.id), registered_at_upgrade);
}

Verdict handle_envelope(const std::optional<std::string>& registered, wire::RelayEnvelope envelope) {
    if (!registered) return refusals::kNotRegistered;
    // The registered address was checked when it was taken.
    const auto own = parse_address(*registered);
    if (!own || envelope.recipient != peer_address(*own)) return refusals::kRecipientNotAllowed;
    return Relay{std::move(envelope.recipient), std::move(envelope.content)};
}

}  // namespace

Verdict handle_registration(const std::optional<std::string>& registered, std::string address,
                            bool registered_at_upgrade) {
    if (registered && registered_at_upgrade && address == *registered) return Ignore{};
    if (registered) return refusals::kAlreadyRegistered;
    if (!parse_address(address)) return refusals::kBadAddress;
    return Register{std::move(address)};
}

Verdict handle_frame(const std::optional<std::string>& registered, bool is_text, std::string_view payload,
                     bool registered_at_upgrade) {
    if (payload.size() > kMaxMessageBytes) return refusals::kTooBig;
    if (!is_text) return refusals::kNotText;
    // An object with both envelope keys is an envelope whatever else it holds (most frames
    // are, so they are read once); both records may come as two-string arrays, so an array
    // is an operation only when it names one, and otherwise an envelope.
    if (const auto first = payload.find_first_not_of(" \t\r\n"); first != std::string_view::npos && payload[first] == '{') {
        auto envelope = wire::read_relay_envelope(payload);
        if (envelope.ok()) return handle_envelope(registered, std::move(envelope.record));
    }
    auto operation = wire::read_server_operation(payload);
    const bool is_operation = operation.ok() && (operation.record.operation == wire::kRegisterOperation ||
                                                 operation.record.operation == wire::kCloseOperation);
    if (is_operation) return handle_operation(registered, std::move(operation.record), registered_at_upgrade);
    auto envelope = wire::read_relay_envelope(payload);
    if (envelope.ok()) return handle_envelope(registered, std::move(envelope.record));
    if (operation.ok()) return refusals::kUnknownOperation;
    return refusals::kMalformed;
}

}  // namespace corvane::server
