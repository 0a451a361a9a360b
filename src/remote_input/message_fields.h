// Reading the comma-separated fields of a data-channel message. Every field is untrusted:
// numbers are read by exact grammars and anything else is reported as malformed.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane::remote_input {

// Walks the fields of a message from left to right without copying.
class Fields {
public:
    explicit Fields(std::string_view text) : rest_(text) {}

    // The next field, or nothing when the message has no more fields.
    std::optional<std::string_view> next();

    // Everything after the first comma, commas included (for JSON arguments); nothing
    // when the message has no comma.
    static std::optional<std::string_view> after_first_comma(std::string_view text);

private:
    std::optional<std::string_view> rest_;
};

// Decimal text of a signed 32-bit number: optional "+" or "-", then digits only.
std::optional<std::int32_t> parse_i32(std::string_view field);

// Decimal floating-point text: optional sign, digits with an optional fraction, optional
// exponent. "inf", "nan", hexadecimal and values beyond the double range are refused.
std::optional<double> parse_real(std::string_view field);

}  // namespace corvane::remote_input
