// Conversions between the encodings the selection protocol uses. Input comes from
// other clients and is never trusted to be well formed.
#pragma once

#include <string>
#include <string_view>

namespace corvane::clipboard::x11 {

// STRING targets are ISO 8859-1.
std::string latin1_to_utf8(std::string_view latin1);
// Characters outside ISO 8859-1 become '?'.
std::string utf8_to_latin1(std::string_view utf8);
// Invalid sequences become U+FFFD, so what we pass on is always valid UTF-8.
std::string sanitize_utf8(std::string_view bytes);

}  // namespace corvane::clipboard::x11
