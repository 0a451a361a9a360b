// The product's log: whole plain lines on standard output, written and flushed when the
// event happens, safe from any thread. Tests capture the lines instead.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace corvane::log {

void line(std::string_view text);

// Several lines together, with no other line between them (a QR code drawn in text).
void lines(std::span<const std::string> texts);

template <class... Args>
void line(fmt::format_string<Args...> format, Args&&... args) {
    line(std::string_view(fmt::format(format, std::forward<Args>(args)...)));
}

// A field a peer or a server chose (a message name, a received text): in a line it shows at
// most kUntrustedFieldCap bytes and then says how many it left out, so a large message
// cannot flood the log.
constexpr std::size_t kUntrustedFieldCap = 200;

struct Untrusted {
    std::string_view text;
};

inline Untrusted untrusted(std::string_view text) { return Untrusted{text}; }

// The capped form of a field, as it appears in a line.
std::string capped(std::string_view text);

// Every control character and the backslash become escapes (`\n`, `\x1b`, `\\`), so no line
// can forge another one or reach a terminal as a control sequence.
std::string escaped(std::string_view text);

// While a capture hook is set, lines go to it instead of standard output.
using CaptureHook = std::function<void(std::string_view)>;
void set_capture(CaptureHook hook);

}  // namespace corvane::log

template <>
struct fmt::formatter<corvane::log::Untrusted> : fmt::formatter<std::string_view> {
    template <class FormatContext>
    auto format(const corvane::log::Untrusted& field, FormatContext& context) const {
        return fmt::formatter<std::string_view>::format(corvane::log::capped(field.text), context);
    }
};
