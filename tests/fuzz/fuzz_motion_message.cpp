// The motion channel's reader and sequencer take any bytes, from either channel, in any
// order: they never crash, never apply an event twice or out of turn, and every move they
// hand on is an ordinary "m,dx,dy" within 32 bits. NUL bytes cut the input into messages.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "link/sequenced_input.h"

namespace {

bool is_move_text(const std::string& text) {
    if (!text.starts_with("m,")) return false;
    long long dx = 0, dy = 0;
    char tail = 0;
    return std::sscanf(text.c_str(), "m,%lld,%lld%c", &dx, &dy, &tail) == 2 && dx >= INT32_MIN && dx <= INT32_MAX &&
           dy >= INT32_MIN && dy <= INT32_MAX && (dx != 0 || dy != 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane::link;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    InputSequencer sequencer;
    std::uint64_t applied = 0;
    while (!input.empty()) {
        const auto end = input.find('\0');
        const std::string_view message = input.substr(0, end);
        input = end == std::string_view::npos ? std::string_view{} : input.substr(end + 1);

        std::vector<std::string> due;
        std::size_t events_due = 0;
        if (is_event_line(message)) {
            // As the reliable channel hands it over.
            if (const auto event = read_event_line(message)) sequencer.take_event(*event, due);
        } else {
            due = take_motion_message(sequencer, message).due;
        }
        for (const std::string& text : due) {
            if (text.starts_with("m,") && is_move_text(text)) continue;
            ++events_due;
        }
        // Every text that is not a move is one event applied, in turn.
        if (sequencer.events_applied() != applied + events_due) __builtin_trap();
        applied = sequencer.events_applied();
    }
    return 0;
}
