// Whatever the signaling server delivers, the readers accept or explain, never crash; an
// accepted record survives writing and reading back; masking never throws and leaves no
// credential of an accepted ICE server list in the logged text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "wire/credential_mask.h"
#include "wire/signaling_records.h"

namespace {

using namespace corvane::wire;

template <class Result>
void check_explained(const Result& result) {
    // A success never carries an error text, and a failure always explains itself.
    if (result.ok() == !result.error.empty()) __builtin_trap();
}

void check_masked(std::string_view text) {
    const auto message = read_signaling_message(text);
    check_explained(message);
    if (!message.ok() || message.record.key != kIceServersKey) return;
    const auto servers = read_ice_servers(message.record.value);
    if (!servers.ok()) return;
    const auto logged = read_signaling_message(mask_credentials(text));
    if (!logged.ok() || logged.record.key != kIceServersKey) __builtin_trap();
    const auto masked = read_ice_servers(logged.record.value);
    if (!masked.ok() || masked.record.size() != servers.record.size()) __builtin_trap();
    for (std::size_t i = 0; i < masked.record.size(); ++i) {
        if (masked.record[i].credential != kCredentialMask) __builtin_trap();
        if (masked.record[i].urls != servers.record[i].urls) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    check_masked(text);
    check_explained(read_ice_servers(text));
    (void)mask_ice_servers_text(text);

    const auto description = read_session_description(text);
    check_explained(description);
    if (description.ok() && read_session_description(write_session_description(description.record)).record !=
                                description.record)
        __builtin_trap();

    const auto candidate = read_ice_candidate(text);
    check_explained(candidate);
    if (candidate.ok() && read_ice_candidate(write_ice_candidate(candidate.record)).record != candidate.record)
        __builtin_trap();
    return 0;
}
