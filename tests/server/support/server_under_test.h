// corvane-signal's server inside the test process, on 127.0.0.1 with a port of its own,
// certificates made by the server's own CA code, and its log captured.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "assets/asset_table.h"
#include "server/registry.h"
#include "server/server_options.h"

namespace corvane::test {

// The CA and server certificate made once per test process (in a temporary directory).
struct TestCertificates {
    std::string ca_file, cert_file, key_file;
};
const TestCertificates& test_certificates();

// Every line the process's servers logged so far (the capture starts with the first call or
// the first ServerUnderTest): for a test that runs a server of its own.
std::vector<std::string> captured_log_lines();

class ServerUnderTest {
public:
    // `registry` defaults to a LocalRegistry of its own. On 127.0.0.1 unless
    // `options.listen_address` is set to something other than its default.
    // `plain`: no TLS, as behind a reverse proxy.
    explicit ServerUnderTest(server::ServerOptions options = {}, std::span<const assets::Asset> assets = {},
                             std::shared_ptr<server::Registry> registry = nullptr, bool plain = false);
    ~ServerUnderTest();

    unsigned short port() const;
    const std::string& ca_file() const { return test_certificates().ca_file; }
    std::size_t connection_count() const;
    // Bytes waiting in all outboxes now, and the most they held at once.
    std::size_t outbox_bytes() const;
    std::size_t outbox_peak() const;
    std::vector<std::string> log_lines() const;
    // Waits (bounded) until the number of connections is `count`.
    bool wait_for_connections(std::size_t count, std::chrono::milliseconds limit) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::test
