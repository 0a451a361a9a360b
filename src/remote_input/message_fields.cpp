/*
 * Splits a message into comma-separated views and turns single fields into numbers. Fields keeps
 * the unread text, which each next() call shortens; the views point into the message's own storage
 * and must not outlive it. The parsers return nothing unless the whole field is a number in range.
 */
#include "remote_input/message_fields.h"

#include <charconv>
#include <cmath>

namespace corvane::remote_input {

std::optional<std::string_view> Fields::next() {
    if (!rest_) return std::nullopt;
    const std::string_view rest = *rest_;
    const auto comma = rest.find(',');
    if (comma == std::string_view::npos) {
        // An empty rest is still a field, so only this reset marks the end: "a," gives "a", then
        // "", then nothing.
        rest_.reset();
        return rest;
    }
    rest_ = rest.substr(comma + 1);
    return rest.substr(0, comma);
}

std::optional<std::string_view> Fields::after_first_comma(std::string_view text) {
    const auto comma = text.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    return text.substr(comma + 1);
}

std::optional<std::int32_t> parse_i32(std::string_view field) {
    if (!field.empty() && field.front() == '+') {
        field.remove_prefix(1);
        // "+-1" must not slip through from_chars' own sign handling.
        if (!field.empty() && field.front() == '-') return std::nullopt;
    }
    if (field.empty()) return std::nullopt;
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    // from_chars stops at the first character it cannot use, so "12x" yields 12 with end short of
    // the field; "2147483648" sets ec.
    if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
    return value;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Checks the decimal grammar by hand: from_chars alone would also take "inf", "nan" and
// forms without digits.
bool is_decimal_real(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    }
    // Digits on either side of the point are enough: "5." and ".5" pass, "." does not.
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exponent_digits = 0;
        while (i < s.size() && is_digit(s[i])) ++i, ++exponent_digits;
        if (exponent_digits == 0) return false;
    }
    return i == s.size();
}

}  // namespace

std::optional<double> parse_real(std::string_view field) {
    if (!is_decimal_real(field)) return std::nullopt;
    // from_chars takes no leading plus. The grammar check has already refused empty text, so
    // front() is valid.
    if (field.front() == '+') field.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (ec != std::errc() || end != field.data() + field.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace corvane::remote_input
