// What one WebSocket message from a peer means: the whole protocol of a connection, free
// of sockets so that it can be tested and fuzzed on its own.
//
//   {"id": ADDRESS, "operation": "INITIALIZE"}  register under ADDRESS (once per connection;
//                                               also carried in the upgrade request, below)
//   {"id": "-", "operation": "CLOSE"}           end the registration (no-op when there is none)
//   {"content": TEXT, "recipient": ADDRESS}     deliver TEXT to ADDRESS, the peer of our own
//
// Anything else closes the connection with a WebSocket close code and a reason.
//
// The server's own word to a browser: when a desktop registers, its browser (if one waits
// there) gets kDesktopRegistered, so that it offers at once instead of at its next try.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "server/tunables.h"

namespace corvane::server {

// RFC 6455 close codes this server uses.
enum class CloseCode : std::uint16_t {
    GoingAway = 1001,
    UnsupportedData = 1003,
    InvalidPayload = 1007,
    PolicyViolation = 1008,
    TooBig = 1009,
    TryAgainLater = 1013,
};

struct Refusal {
    CloseCode code;
    std::string_view reason;  // a fixed text, safe to log and to send
    friend bool operator==(const Refusal&, const Refusal&) = default;
};

// The refusals, one place for their codes and reasons.
namespace refusals {
inline constexpr Refusal kTooBig{CloseCode::TooBig, "message too big"};
inline constexpr Refusal kNotText{CloseCode::UnsupportedData, "text messages only"};
inline constexpr Refusal kMalformed{CloseCode::InvalidPayload, "malformed message"};
inline constexpr Refusal kUnknownOperation{CloseCode::InvalidPayload, "unknown operation"};
inline constexpr Refusal kBadAddress{CloseCode::PolicyViolation, "malformed address"};
inline constexpr Refusal kAlreadyRegistered{CloseCode::PolicyViolation, "already registered"};
inline constexpr Refusal kAddressInUse{CloseCode::PolicyViolation, "address in use"};
inline constexpr Refusal kNotRegistered{CloseCode::PolicyViolation, "not registered"};
inline constexpr Refusal kRecipientNotAllowed{CloseCode::PolicyViolation, "recipient not allowed"};
inline constexpr Refusal kRateLimit{CloseCode::PolicyViolation, "rate limit exceeded"};
inline constexpr Refusal kRegistrationTimeout{CloseCode::PolicyViolation, "registration timeout"};
inline constexpr Refusal kTooSlow{CloseCode::PolicyViolation, "not reading fast enough"};
inline constexpr Refusal kShuttingDown{CloseCode::GoingAway, "server shutting down"};
inline constexpr Refusal kServerBusy{CloseCode::TryAgainLater, "server busy"};
inline constexpr Refusal kTooManyFromClient{CloseCode::TryAgainLater, "too many connections from this client"};
}  // namespace refusals

struct Register {
    std::string address;
};
struct Unregister {};
struct Relay {
    std::string recipient;
    std::string content;
};
// A close operation on a connection without registration: the desktop sends it twice. Also
// the registration message of a connection that registered with its upgrade request.
struct Ignore {};

using Verdict = std::variant<Register, Unregister, Relay, Ignore, Refusal>;

// A signaling message of the shape the peers relay ({"key", "value"}), so that a page that
// does not know it drops it as an unknown key.
inline constexpr std::string_view kDesktopRegistered = R"({"key":"desktopRegistered","value":"{}"})";

// `registered` is the address this connection holds, if any. `registered_at_upgrade`: it took
// that address with its upgrade request (wire::kRegistrationHeader) and this is its first
// message since, so the same registration again is that one's repeat, sent for a server that
// does not read the header; any other registration is refused as always.
Verdict handle_frame(const std::optional<std::string>& registered, bool is_text, std::string_view payload,
                     bool registered_at_upgrade = false);

// A request to register under `address`, from a registration message or the upgrade request.
Verdict handle_registration(const std::optional<std::string>& registered, std::string address,
                            bool registered_at_upgrade = false);

}  // namespace corvane::server
