/*
 * Carries the two application traffic secrets of a TLS 1.3 handshake from OpenSSL's key log to a
 * RecordLayer. The callback belongs to the SSL_CTX and finds a connection's KeyLogSecrets through
 * an ex_data slot on its SSL, so both must be in place before the handshake reports its secrets.
 * Each line is parsed as it arrives; the keys are derived only once the handshake is over.
 */
#include "server/tls13_key_log.h"

#include <openssl/crypto.h>

#include <optional>
#include <span>

namespace corvane::server::tls13 {
namespace {

// Allocated once, since every call to SSL_get_ex_new_index reserves another slot and the callback
// must read the one collect_traffic_secrets wrote.
int secrets_index() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The decoded size, or 0 when the text is not a secret of a size we know.
std::size_t decode(std::string_view hex, std::array<std::uint8_t, 48>& out) {
    // A 64-digit secret fills the first 32 bytes of `out`, a 96-digit one all 48.
    if (hex.size() % 2 != 0 || hex.size() / 2 > out.size()) return 0;
    for (std::size_t i = 0; i < hex.size() / 2; ++i) {
        const int high = nibble(hex[2 * i]), low = nibble(hex[2 * i + 1]);
        if (high < 0 || low < 0) return 0;
        out[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return hex.size() / 2;
}

}  // namespace

KeyLogSecrets::~KeyLogSecrets() {
    OPENSSL_cleanse(client.data(), client.size());
    OPENSSL_cleanse(server.data(), server.size());
}

void KeyLogSecrets::take(std::string_view line) {
    const auto first_space = line.find(' ');
    // With no first space the search starts at npos and finds nothing, so one check covers both
    // missing spaces.
    const auto second_space = line.find(' ', first_space == line.npos ? line.npos : first_space + 1);
    if (second_space == line.npos) return;
    const std::string_view label = line.substr(0, first_space);
    const std::string_view hex = line.substr(second_space + 1);
    // Other labels are ignored. Text that does not decode leaves size 0, which TrafficKeys::derive
    // refuses.
    if (label == "CLIENT_TRAFFIC_SECRET_0") client_size = decode(hex, client);
    else if (label == "SERVER_TRAFFIC_SECRET_0") server_size = decode(hex, server);
}

void log_traffic_secrets(SSL_CTX* context) {
    SSL_CTX_set_keylog_callback(context, [](const SSL* ssl, const char* line) {
        auto* secrets = static_cast<KeyLogSecrets*>(SSL_get_ex_data(ssl, secrets_index()));
        if (secrets && line) secrets->take(line);
    });
}

void collect_traffic_secrets(SSL* ssl, KeyLogSecrets* secrets) { SSL_set_ex_data(ssl, secrets_index(), secrets); }

std::unique_ptr<RecordLayer> record_layer_after_handshake(const SSL* ssl, const KeyLogSecrets& secrets, Side side) {
    if (SSL_version(ssl) != TLS1_3_VERSION) return nullptr;
    const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl);
    const std::optional<CipherSuite> suite =
        cipher ? cipher_suite_from_id(SSL_CIPHER_get_protocol_id(cipher)) : std::nullopt;
    if (!suite) return nullptr;
    auto client = TrafficKeys::derive(*suite, std::span(secrets.client.data(), secrets.client_size));
    auto server = TrafficKeys::derive(*suite, std::span(secrets.server.data(), secrets.server_size));
    if (!client || !server) return nullptr;
    // The read keys go first: a server reads what the client sealed, a client the reverse.
    if (side == Side::Server) return std::make_unique<RecordLayer>(std::move(*client), std::move(*server));
    return std::make_unique<RecordLayer>(std::move(*server), std::move(*client));
}

}  // namespace corvane::server::tls13
