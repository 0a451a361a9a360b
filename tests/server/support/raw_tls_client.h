// A TLS client whose every byte on the wire is in the test's hands: OpenSSL works on
// memory BIOs and the test decides when ciphertext is sent, in how many pieces, and
// whether a byte of it is changed on the way. For what a browser or Beast client cannot
// do on demand: coalesce the handshake's end with data, tamper with a record, request a
// KeyUpdate, send close_notify, ask for small records, see the alerts the server sends.
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::test {

struct RawTlsOptions {
    int max_version = TLS1_3_VERSION;
    std::string ciphersuites;  // TLS 1.3 suites, OpenSSL's names; empty: its defaults
    std::string ciphers;       // TLS 1.2 suites, OpenSSL's names; empty: its defaults
    // A TLSEXT_max_fragment_length_* code: the largest record the client accepts; 0: none asked.
    std::uint8_t max_fragment_length = 0;
    // SO_RCVBUF set before connecting (a peer that reads slowly fills up sooner); 0: the default.
    int receive_buffer_bytes = 0;
    // The loopback address to connect from (127.0.0.2, say: another client); empty: any.
    std::string source_address;
};

class RawTlsClient {
public:
    // Connects to 127.0.0.1:port; throws std::runtime_error when that fails.
    RawTlsClient(unsigned short port, const std::string& ca_file, RawTlsOptions options = {});
    ~RawTlsClient();
    RawTlsClient(const RawTlsClient&) = delete;
    RawTlsClient& operator=(const RawTlsClient&) = delete;

    // With `hold_last_flight`, the client's Finished stays unsent until the next flush, so
    // that it leaves in one send with whatever is written next.
    bool handshake(bool hold_last_flight = false);
    // Encrypts into the outgoing ciphertext; flush() sends it all in one send.
    bool write(std::string_view text);
    // Changes one byte of the outgoing ciphertext, `from_end` bytes before its end.
    void tamper(std::size_t from_end);
    bool flush();
    bool key_update(bool request_peer_update);
    bool close_notify();

    // Exactly `size` bytes of plaintext, or nothing when they do not come within `limit`
    // or the connection ends first.
    std::optional<std::string> read(std::size_t size, std::chrono::milliseconds limit);
    // Waits (bounded) for the server to end the connection; true once it has.
    bool wait_ended(std::chrono::milliseconds limit);

    // A WebSocket over the connection: the upgrade, and a masked text frame.
    bool upgrade_websocket(std::chrono::milliseconds limit);
    bool write_text_frame(std::string_view text);

    SSL* native() { return ssl_; }
    // The last alert the server sent (its description, e.g. SSL_AD_BAD_RECORD_MAC).
    std::optional<int> alert_received() const { return alert_; }

private:
    bool receive_some(std::chrono::milliseconds limit);

    int socket_ = -1;
    SSL_CTX* context_ = nullptr;
    SSL* ssl_ = nullptr;
    BIO* incoming_ = nullptr;  // ciphertext from the server, for OpenSSL to read
    BIO* outgoing_ = nullptr;  // ciphertext from OpenSSL, not yet sent
    std::string pending_;      // plaintext read but not yet asked for
    std::optional<int> alert_;
    bool ended_ = false;
};

}  // namespace corvane::test
