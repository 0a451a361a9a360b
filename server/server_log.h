// The server's log: one line per event on standard output with a UTC time stamp, through
// the product's log module (so tests can capture it). Addresses and credentials never
// appear in the clear: callers pass loggable_address() or short_digest() instead.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace corvane::server {

void log_text(std::string_view text);

template <class... Args>
void log_line(fmt::format_string<Args...> format, Args&&... args) {
    log_text(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace corvane::server
