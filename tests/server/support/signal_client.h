// A WebSocket client over TLS that plays a desktop or a browser against corvane-signal in
// tests and benchmarks: it verifies the server's certificate against a CA file, keeps one
// read outstanding at all times and queues what arrives, and records how the server closed.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/ssl.h>

namespace corvane::test {

struct CloseSeen {
    std::uint16_t code = 0;
    std::string reason;
};

class SignalClient {
public:
    // Connects to 127.0.0.1:port and upgrades at `path`; throws std::runtime_error when any
    // step fails (the server may refuse the connection). `max_tls_version` (TLS1_2_VERSION,
    // for example) holds the client to older TLS; 0 leaves OpenSSL's default.
    // `upgrade_headers` go in the upgrade request besides the usual ones.
    SignalClient(unsigned short port, const std::string& ca_file, const std::string& path = "/",
                 int max_tls_version = 0,
                 const std::vector<std::pair<std::string, std::string>>& upgrade_headers = {});
    ~SignalClient();
    SignalClient(const SignalClient&) = delete;
    SignalClient& operator=(const SignalClient&) = delete;

    // false when the write failed (the connection is gone).
    bool send(std::string_view text);
    bool send_binary(std::string_view bytes);
    // {"id": address, "operation": "INITIALIZE"}, then the first message: the ICE list.
    std::optional<std::string> register_as(const std::string& address,
                                           std::chrono::milliseconds limit = std::chrono::seconds(5));

    // The next text received, or nothing when none comes within `limit` or the connection ends.
    std::optional<std::string> next(std::chrono::milliseconds limit);
    // How the server closed the connection, once it has (waiting up to `limit`); texts still
    // queued are dropped.
    std::optional<CloseSeen> wait_closed(std::chrono::milliseconds limit);
    bool closed() const;
    // The client's OpenSSL connection (to request a KeyUpdate, for example).
    SSL* native_tls();
    // What ended the connection, for failure messages ("" while it is open).
    std::string end_reason() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

struct HttpsReply {
    unsigned status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string header(std::string_view name) const;  // "" when absent
};

// One GET over a fresh TLS connection; throws std::runtime_error on failure.
HttpsReply https_get(unsigned short port, const std::string& ca_file, const std::string& target,
                     const std::string& accept_encoding = "");

}  // namespace corvane::test
