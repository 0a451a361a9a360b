// The product's log: whole plain lines on standard output, written and flushed when the
// event happens, safe from any thread. Tests capture the lines instead.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>

namespace corvane::log {

void line(std::string_view text);

template <class... Args>
void line(fmt::format_string<Args...> format, Args&&... args) {
    line(std::string_view(fmt::format(format, std::forward<Args>(args)...)));
}

// While a capture hook is set, lines go to it instead of standard output.
using CaptureHook = std::function<void(std::string_view)>;
void set_capture(CaptureHook hook);

}  // namespace corvane::log
