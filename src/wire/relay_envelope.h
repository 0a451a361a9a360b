// The texts this desktop addresses to the signaling server itself: the two server
// operations (registration and close) and the relay envelope around every signaling
// message it sends to the browser peer. The server knows each peer by an address built
// from the pairing id; the desktop derives the browser's address from its own id and
// never takes one from the wire.
#pragma once

#include <string>
#include <string_view>

#include "wire/signaling_records.h"

namespace corvane::wire {

inline constexpr std::string_view kRegisterOperation = "INITIALIZE";
inline constexpr std::string_view kCloseOperation = "CLOSE";

// A header of the WebSocket upgrade request naming the address the connection's registration
// will name: a server that reads it registers the connection at the upgrade, by the same
// rules as the registration message, and sends the ICE server list right after its 101, a
// round trip sooner. The registration message still follows, for a server that does not read
// it; one that did takes that message as the repeat it is.
inline constexpr std::string_view kRegistrationHeader = "Corvane-Register";

struct ServerOperation {
    std::string id;
    std::string operation;
    friend bool operator==(const ServerOperation&, const ServerOperation&) = default;
};

struct RelayEnvelope {
    std::string content;    // the complete text of one signaling message
    std::string recipient;  // the browser address
    friend bool operator==(const RelayEnvelope&, const RelayEnvelope&) = default;
};

// "desktop_" + pairing id: this desktop's identity at the server.
std::string desktop_address(std::string_view pairing_id);
// "browser_" + pairing id: the recipient of every envelope this desktop sends.
std::string browser_address(std::string_view pairing_id);

// {"id":...,"operation":...}: members by name.
std::string write_server_operation(const ServerOperation& operation);
// {"content":...,"recipient":...}: members by name, so content always comes first.
std::string write_relay_envelope(const RelayEnvelope& envelope);

// {"id":"desktop_<pairing id>","operation":"INITIALIZE"}: the first frame on every new
// connection.
std::string registration_text(std::string_view pairing_id);
// {"id":"-","operation":"CLOSE"}
std::string close_operation_text();
// {"content":"<signaling_text as a JSON string>","recipient":"browser_<pairing id>"}
std::string envelope_text(std::string_view signaling_text, std::string_view pairing_id);

// The server reads these; tests and test servers on this side read them too, by the same
// strict rules as every other record.
ReadResult<ServerOperation> read_server_operation(std::string_view text);
ReadResult<RelayEnvelope> read_relay_envelope(std::string_view text);

}  // namespace corvane::wire
