// The server's TLS stream on loopback under an echo loop, with clients that control every
// byte on the wire: TLS 1.3 connections move to our own record layer for each suite and
// TLS 1.2 stays with OpenSSL; data sent with the client's Finished, large and many small
// records, KeyUpdates both ways, tampered records and close_notify.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <future>
#include <mutex>
#include <thread>

#include "raw_tls_client.h"
#include "server/server.h"
#include "server/tls_stream.h"
#include "server_under_test.h"

namespace corvane::test {
namespace {

namespace net = boost::asio;
namespace tls13 = server::tls13;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// What the server saw of one connection.
struct Seen {
    bool handshaken = false;
    std::optional<tls13::CipherSuite> own_records;  // the suite, when our layer carries them
    std::optional<tls13::TrafficKeys> read_keys, write_keys;
    std::optional<boost::system::error_code> ended;
};

// Accepts on 127.0.0.1 with the server's own TLS context and echoes what each connection
// reads, through a small read buffer so that records are handed out in pieces.
class EchoServer {
public:
    EchoServer() {
        acceptor_.listen();
        net::co_spawn(io_, accept_loop(), net::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~EchoServer() {
        io_.stop();
        thread_.join();
    }
    unsigned short port() const { return acceptor_.local_endpoint().port(); }

    // The n-th connection's view, once `ready` holds for it (bounded wait).
    Seen seen(std::size_t n, std::function<bool(const Seen&)> ready = {}) const {
        const auto end = std::chrono::steady_clock::now() + 5s;
        for (;;) {
            {
                std::lock_guard guard(lock_);
                if (n < seen_.size() && (!ready || ready(seen_[n])))
                    return seen_[n];
                if (std::chrono::steady_clock::now() > end) return n < seen_.size() ? seen_[n] : Seen{};
            }
            std::this_thread::sleep_for(5ms);
        }
    }

private:
    net::awaitable<void> accept_loop() {
        for (;;) {
            auto [error, socket] = co_await acceptor_.async_accept(net::as_tuple(net::use_awaitable));
            if (error) co_return;
            std::size_t n = 0;
            {
                std::lock_guard guard(lock_);
                n = seen_.size();
                seen_.emplace_back();
            }
            net::co_spawn(io_, echo(n, std::move(socket)), net::detached);
        }
    }

    void note(std::size_t n, server::TlsStream& stream, std::optional<boost::system::error_code> ended = {}) {
        std::lock_guard guard(lock_);
        Seen& seen = seen_[n];
        seen.handshaken = true;
        if (const auto* records = stream.record_layer()) {
            seen.own_records = records->read_keys().suite;
            seen.read_keys = records->read_keys();
            seen.write_keys = records->write_keys();
        }
        if (ended) seen.ended = ended;
    }

    net::awaitable<void> echo(std::size_t n, tcp::socket socket) {
        server::TlsStream stream(std::move(socket), *tls_);
        auto [handshake_error] = co_await stream.async_handshake(net::as_tuple(net::use_awaitable));
        if (handshake_error) {
            std::lock_guard guard(lock_);
            seen_[n].ended = handshake_error;
            co_return;
        }
        note(n, stream);
        std::array<char, 1000> buffer;
        for (;;) {
            auto [read_error, size] = co_await stream.async_read_some(net::buffer(buffer), net::as_tuple(net::use_awaitable));
            if (read_error) {
                note(n, stream, read_error);
                break;
            }
            auto [write_error, written] =
                co_await net::async_write(stream, net::buffer(buffer.data(), size), net::as_tuple(net::use_awaitable));
            (void)written;
            note(n, stream, write_error ? std::optional(write_error) : std::nullopt);
            if (write_error) break;
        }
        stream.close();
    }

    net::io_context io_;
    std::unique_ptr<net::ssl::context> tls_ =
        server::make_tls_context(test_certificates().cert_file, test_certificates().key_file);
    tcp::acceptor acceptor_{io_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)};
    std::thread thread_;
    mutable std::mutex lock_;
    std::vector<Seen> seen_;
};

std::string pattern(std::size_t size, int seed) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + static_cast<std::size_t>(seed)) % 26);
    return text;
}

// Sends `text` and expects it back.
bool echoes(RawTlsClient& client, const std::string& text) {
    return client.write(text) && client.flush() && client.read(text.size(), 5s) == text;
}

std::vector<std::uint8_t> unhex(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) bytes.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

TEST(TlsStream, Tls13MovesToOurRecordsForEachSuiteAndCarriesLargeAndBurstyData) {
    EchoServer server;
    const std::vector<std::pair<std::string, tls13::CipherSuite>> suites = {
        {"TLS_AES_128_GCM_SHA256", tls13::CipherSuite::Aes128GcmSha256},
        {"TLS_AES_256_GCM_SHA384", tls13::CipherSuite::Aes256GcmSha384},
        {"TLS_CHACHA20_POLY1305_SHA256", tls13::CipherSuite::ChaCha20Poly1305Sha256},
    };
    for (std::size_t n = 0; n < suites.size(); ++n) {
        const auto& [name, suite] = suites[n];
        RawTlsClient client(server.port(), test_certificates().ca_file, {TLS1_3_VERSION, name});
        // The first data leaves in the same send as the client's Finished: it must still be
        // there for our record layer once OpenSSL has finished the handshake.
        ASSERT_TRUE(client.handshake(true)) << name;
        ASSERT_TRUE(client.write("first")) << name;
        ASSERT_TRUE(client.flush()) << name;
        EXPECT_EQ(client.read(5, 5s), "first") << name;
        EXPECT_EQ(server.seen(n).own_records, suite) << name;

        // 60 KiB: several full records each way, read through a small buffer.
        EXPECT_TRUE(echoes(client, pattern(60 * 1024, 1))) << name;
        // Many small records in one send.
        std::string burst;
        for (int i = 0; i < 300; ++i) {
            const std::string piece = "m" + std::to_string(i) + ";";
            ASSERT_TRUE(client.write(piece));
            burst += piece;
        }
        ASSERT_TRUE(client.flush());
        EXPECT_EQ(client.read(burst.size(), 5s), burst) << name;
    }
}

TEST(TlsStream, Tls12StaysWithOpenSsl) {
    EchoServer server;
    RawTlsClient client(server.port(), test_certificates().ca_file, {TLS1_2_VERSION, ""});
    ASSERT_TRUE(client.handshake(true));
    ASSERT_TRUE(client.write("first") && client.flush());
    EXPECT_EQ(client.read(5, 5s), "first");
    EXPECT_TRUE(echoes(client, pattern(60 * 1024, 2)));
    const Seen seen = server.seen(0);
    EXPECT_TRUE(seen.handshaken);
    EXPECT_FALSE(seen.own_records);
}

TEST(TlsStream, KeyUpdatesEitherWayKeepTheEchoGoingWithTheNextKeys) {
    EchoServer server;
    RawTlsClient client(server.port(), test_certificates().ca_file);
    ASSERT_TRUE(client.handshake());
    ASSERT_TRUE(echoes(client, "before"));
    // Requested, not requested, requested, requested: the server answers the three requests.
    const bool requests[] = {true, false, true, true};
    for (const bool requested : requests) {
        ASSERT_TRUE(client.key_update(requested));
        ASSERT_TRUE(echoes(client, pattern(20000, requested ? 3 : 4))) << requested;
        ASSERT_TRUE(echoes(client, "after"));
    }
    const Seen seen = server.seen(0);
    ASSERT_TRUE(seen.own_records && seen.read_keys && seen.write_keys);
    auto expected_read =
        tls13::TrafficKeys::derive(*seen.own_records, unhex(client.logged_secret("CLIENT_TRAFFIC_SECRET_0")));
    auto expected_write =
        tls13::TrafficKeys::derive(*seen.own_records, unhex(client.logged_secret("SERVER_TRAFFIC_SECRET_0")));
    ASSERT_TRUE(expected_read && expected_write);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(expected_read->update());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(expected_write->update());
    EXPECT_EQ(seen.read_keys->secret, expected_read->secret);
    EXPECT_EQ(seen.write_keys->secret, expected_write->secret);
}

TEST(TlsStream, ATamperedRecordEndsOnlyItsOwnConnection) {
    EchoServer server;
    struct Case {
        const char* name;
        std::size_t from_end;  // which byte of a 5-byte text's 27-byte record
        boost::system::error_code expected;
    };
    const std::vector<Case> cases = {
        {"tag", 0, tls13::RecordError::bad_record_mac},
        {"encrypted text", 20, tls13::RecordError::bad_record_mac},
        {"header's version", 25, tls13::RecordError::decode_error},
        {"header's type", 26, tls13::RecordError::unexpected_message},
    };
    RawTlsClient bystander(server.port(), test_certificates().ca_file);
    ASSERT_TRUE(bystander.handshake());
    std::size_t n = 1;
    for (const auto& c : cases) {
        RawTlsClient client(server.port(), test_certificates().ca_file);
        ASSERT_TRUE(client.handshake());
        ASSERT_TRUE(echoes(client, "clean"));
        ASSERT_TRUE(client.write("dirty"));
        client.tamper(c.from_end);
        ASSERT_TRUE(client.flush());
        EXPECT_TRUE(client.wait_ended(5s)) << c.name;
        const Seen seen = server.seen(n++, [](const Seen& s) { return s.ended.has_value(); });
        EXPECT_EQ(seen.ended, c.expected) << c.name;
        EXPECT_TRUE(echoes(bystander, c.name)) << c.name;
    }
}

TEST(TlsStream, CloseNotifyEndsTheStreamAndACutOneIsTruncated) {
    EchoServer server;
    {
        RawTlsClient client(server.port(), test_certificates().ca_file);
        ASSERT_TRUE(client.handshake());
        ASSERT_TRUE(echoes(client, "bye"));
        ASSERT_TRUE(client.close_notify());
        EXPECT_EQ(server.seen(0, [](const Seen& s) { return s.ended.has_value(); }).ended,
                  boost::system::error_code(net::error::eof));
    }
    {
        RawTlsClient client(server.port(), test_certificates().ca_file);
        ASSERT_TRUE(client.handshake());
        ASSERT_TRUE(echoes(client, "cut"));
    }
    EXPECT_EQ(server.seen(1, [](const Seen& s) { return s.ended.has_value(); }).ended,
              boost::system::error_code(net::ssl::error::stream_truncated));
}

}  // namespace
}  // namespace corvane::test
