// The traffic secrets of a TLS 1.3 handshake, taken from OpenSSL's key log, and the record
// layer they make: how a connection leaves OpenSSL for our own records once its handshake
// is over, on either side.
#pragma once

#include <openssl/ssl.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "server/tls13_records.h"

namespace corvane::server::tls13 {

// The first application traffic secrets of both directions; cleansed when they go.
struct KeyLogSecrets {
    std::array<std::uint8_t, 48> client{}, server{};
    std::size_t client_size = 0, server_size = 0;

    KeyLogSecrets() = default;
    KeyLogSecrets(const KeyLogSecrets&) = delete;
    KeyLogSecrets& operator=(const KeyLogSecrets&) = delete;
    ~KeyLogSecrets();

    // A key log line: "<label> <client random> <secret>", all in hex after the label.
    void take(std::string_view line);
};

// Has every connection made with `context` report its secrets to the KeyLogSecrets
// attached to it (none: they are not kept).
void log_traffic_secrets(SSL_CTX* context);
// Attaches `secrets` to `ssl` (nullptr detaches); they must outlive the attachment.
void collect_traffic_secrets(SSL* ssl, KeyLogSecrets* secrets);

enum class Side { Client, Server };
// The record layer of `ssl`'s side: nothing unless the handshake gave TLS 1.3 with one of
// our suites and both secrets were reported. Both directions start at sequence 0, which
// holds while no record has gone under the traffic keys (no session tickets either).
std::unique_ptr<RecordLayer> record_layer_after_handshake(const SSL* ssl, const KeyLogSecrets& secrets, Side side);

}  // namespace corvane::server::tls13
