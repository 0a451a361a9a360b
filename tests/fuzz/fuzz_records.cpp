// The strict record readers take any bytes: they accept or report, never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "remote_input/records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto settings = corvane::remote_input::read_browser_settings(text);
    const auto info = corvane::remote_input::read_browser_info(text);
    // A success never carries an error text, and a failure always explains itself.
    if (settings.ok() == !settings.error.empty() || info.ok() == !info.error.empty()) __builtin_trap();
    return 0;
}
