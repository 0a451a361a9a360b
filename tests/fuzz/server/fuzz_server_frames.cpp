// Any message from any peer, in any registration state: the server's reading of it never
// crashes, and what it lets through keeps to the pairing rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "server/addresses.h"
#include "server/frame_handling.h"

namespace sig = corvane::server;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // First byte: the connection's state and the frame's type; the rest is the payload.
    const std::uint8_t control = data[0];
    const std::string_view payload(reinterpret_cast<const char*>(data + 1), size - 1);
    std::optional<std::string> registered;
    if ((control & 3) == 1) registered = "desktop_abcdef-ghijkm-npqrst-uvwxyz";
    if ((control & 3) == 2) registered = "browser_abcdef-ghijkm-npqrst-uvwxyz";
    const bool text = (control & 4) == 0;
    const bool registered_at_upgrade = (control & 8) != 0;

    const sig::Verdict verdict = sig::handle_frame(registered, text, payload, registered_at_upgrade);
    if (const auto* relay = std::get_if<sig::Relay>(&verdict)) {
        // Only to the peer of the same pairing id, and only when registered.
        if (!registered || relay->recipient != sig::peer_address(*sig::parse_address(*registered))) std::abort();
    } else if (const auto* registration = std::get_if<sig::Register>(&verdict)) {
        if (registered || !sig::parse_address(registration->address)) std::abort();
    } else if (std::holds_alternative<sig::Unregister>(verdict)) {
        if (!registered) std::abort();
    }
    if (!text && !std::holds_alternative<sig::Refusal>(verdict)) std::abort();

    const auto address = sig::parse_address(payload);
    if (address && sig::parse_address(sig::peer_address(*address))->pairing_id != address->pairing_id) std::abort();
    (void)sig::loggable_address(payload);
    return 0;
}
