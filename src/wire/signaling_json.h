// How every JSON text this desktop sends to the signaling server is written.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace corvane::wire {

// Compact, no line end. Strings escape only the quotation mark, the backslash and the
// characters below U+0020 (\b \t \n \f \r short, the rest as \u00xx); the solidus and
// everything non-ASCII go out as UTF-8. A byte sequence that is not UTF-8 becomes
// U+FFFD: a WebSocket text frame must be UTF-8, and writing a record never fails.
//
// nlohmann::json keeps object members in a std::map, which orders names byte by byte:
// that is the order of the generic objects (operations, envelope, signaling message).
// ordered_json keeps insertion order: that is the table order of the payloads.
std::string write_json(const nlohmann::json& value);
std::string write_json(const nlohmann::ordered_json& value);

}  // namespace corvane::wire
