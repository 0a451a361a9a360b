// Any message from any peer, in any registration state: the server's reading of it never
// crashes, and what it lets through keeps to the pairing rules. With the control byte's
// top bit, the bytes are TLS 1.3 records instead: as they come off the wire, or as inner
// plaintexts sealed under the peer's key so that what follows decryption is reached too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <array>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/error.hpp>

#include "server/addresses.h"
#include "server/frame_handling.h"
#include "server/tls13_records.h"

namespace sig = corvane::server;
namespace tls13 = corvane::server::tls13;

namespace {

tls13::TrafficKeys fixed_keys(std::uint8_t fill) {
    const std::array<std::uint8_t, 32> secret = [fill] {
        std::array<std::uint8_t, 32> bytes;
        bytes.fill(fill);
        return bytes;
    }();
    return *tls13::TrafficKeys::derive(tls13::CipherSuite::Aes128GcmSha256, secret);
}

void check(const tls13::RecordLayer::Inbound& inbound, std::span<const std::uint8_t> record) {
    using Kind = tls13::RecordLayer::Inbound::Kind;
    if (inbound.kind == Kind::Data) {
        if (inbound.data.empty() || inbound.data.size() > tls13::kMaxPlaintext) std::abort();
        if (inbound.data.data() < record.data() || inbound.data.data() + inbound.data.size() > record.data() + record.size())
            std::abort();
    }
    if (inbound.kind == Kind::Failed && !inbound.error) std::abort();
}

void open_records(bool sealed, const std::uint8_t* data, std::size_t size) {
    tls13::TrafficKeys peer = fixed_keys(1);
    tls13::RecordLayer layer(peer, fixed_keys(2));
    std::vector<std::uint8_t> record;
    while (size > 0) {
        if (sealed) {
            // A length byte, then that many bytes of inner plaintext (its last is the type).
            const std::size_t inner = std::min<std::size_t>(data[0], size - 1);
            if (inner == 0) break;
            record.assign(tls13::sealed_size(inner - 1), 0);
            std::copy(data + 1, data + inner, record.begin() + tls13::kHeaderBytes);
            if (tls13::seal_in_place(peer, static_cast<tls13::ContentType>(data[inner]), record)) std::abort();
            // A KeyUpdate the layer took moves the peer's key too.
            const bool key_update = inner == 6 && data[1] == 24 && data[inner] == 22;
            data += 1 + inner;
            size -= 1 + inner;
            const auto inbound = layer.open(record);
            check(inbound, record);
            if (key_update && inbound.kind == tls13::RecordLayer::Inbound::Kind::Nothing && !peer.update()) std::abort();
        } else {
            std::size_t body = 0;
            if (size < tls13::kHeaderBytes ||
                tls13::read_header(std::span<const std::uint8_t, tls13::kHeaderBytes>(data, tls13::kHeaderBytes), body))
                break;
            const std::size_t whole = std::min(size, tls13::kHeaderBytes + body);
            record.assign(data, data + whole);
            data += whole;
            size -= whole;
            check(layer.open(record), record);
        }
        // Sealing after whatever came in: a KeyUpdate owed goes first; a failed layer seals nothing.
        std::vector<std::uint8_t> out(layer.sealed_bytes(1));
        const auto error = layer.seal(tls13::ContentType::ApplicationData, out);
        if (layer.finished() && layer.finished() != boost::asio::error::eof && !error) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // First byte: the connection's state and the frame's type; the rest is the payload.
    const std::uint8_t control = data[0];
    if (control & 0x80) {
        open_records((control & 0x40) != 0, data + 1, size - 1);
        return 0;
    }
    const std::string_view payload(reinterpret_cast<const char*>(data + 1), size - 1);
    std::optional<std::string> registered;
    if ((control & 3) == 1) registered = "desktop_abcdef-ghijkm-npqrst-uvwxyz";
    if ((control & 3) == 2) registered = "browser_abcdef-ghijkm-npqrst-uvwxyz";
    const bool text = (control & 4) == 0;

    const sig::Verdict verdict = sig::handle_frame(registered, text, payload);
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
