/*
 * Converts clipboard text between Latin-1 and UTF-8 and repairs malformed UTF-8. Both functions
 * that read UTF-8 step through it with one strict validator, advancing by a whole valid sequence
 * or by a single bad byte, so any input is consumed to its end.
 */
#include "text_encoding.h"

#include <cstdint>

namespace corvane::clipboard::x11 {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at the start of s, or 0 when it is invalid
// (overlong forms, surrogates and values above U+10FFFF included).
std::size_t valid_sequence_length(std::string_view s) {
    const auto b0 = static_cast<std::uint8_t>(s[0]);
    if (b0 < 0x80) return 1;
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
    } else {
        return 0;
    }
    if (s.size() < len) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<std::uint8_t>(s[i]);
        if ((b & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC gives 0x2, 0x82, then 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    static constexpr std::uint32_t kMinForLength[] = {0, 0, 0x80, 0x800, 0x10000};
    // C0 80 decodes to 0, below the two-byte minimum of 0x80, and ED A0 80 decodes to the
    // surrogate 0xD800; both are rejected.
    if (cp < kMinForLength[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

std::string latin1_to_utf8(std::string_view latin1) {
    std::string out;
    out.reserve(latin1.size());
    for (const char c : latin1) {
        const auto b = static_cast<std::uint8_t>(c);
        if (b < 0x80) {
            out.push_back(c);
        } else {
            // 0xE9 becomes C3 A9: the top two bits go into the lead byte, the low six into the
            // second.
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

std::string utf8_to_latin1(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    while (!utf8.empty()) {
        const std::size_t len = valid_sequence_length(utf8);
        if (len == 1) {
            out.push_back(utf8[0]);
        } else if (len == 2 && static_cast<std::uint8_t>(utf8[0]) <= 0xC3) {
            // U+0080..U+00FF: the two-byte forms led by C2 and C3.
            out.push_back(static_cast<char>(((utf8[0] & 0x03) << 6) | (utf8[1] & 0x3F)));
        } else {
            out.push_back('?');
        }
        utf8.remove_prefix(len == 0 ? 1 : len);
    }
    return out;
}

std::string sanitize_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const std::size_t len = valid_sequence_length(bytes);
        if (len == 0) {
            // One replacement per bad byte, so the output can grow to three times the input's
            // size.
            out.append(kReplacement);
            bytes.remove_prefix(1);
        } else {
            out.append(bytes.substr(0, len));
            bytes.remove_prefix(len);
        }
    }
    return out;
}

}  // namespace corvane::clipboard::x11
