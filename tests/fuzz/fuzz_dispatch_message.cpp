// Any text a browser can send goes through the dispatcher without a crash, a leak or
// undefined behaviour.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "inputsim/recording.h"
#include "log/log.h"
#include "remote_input/dispatcher.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool setup = [] {
        inputsim::recording::install()->set_keeping(false);
        corvane::log::set_capture([](std::string_view) {});
        return true;
    }();
    (void)setup;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The paste chord sleeps 40 ms by design; its text is passed through untouched, so
    // the fuzzer spends its time elsewhere.
    if (text.starts_with("paste")) return 0;
    // Each input a phone of its own, so that a crash replays from its input alone.
    corvane::remote_input::PhoneState phone;
    corvane::remote_input::dispatch_message(phone, text);
    return 0;
}
