// The server's TLS stream on loopback under an echo loop, with clients that control every
// byte on the wire: each TLS 1.3 suite and the TLS 1.2 suites allowed (and those refused);
// data sent with the client's Finished, large and many small records, small records for a
// client that asks for them, KeyUpdates both ways, tampered records and close_notify.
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
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// What the server saw of one connection.
struct Seen {
    bool handshaken = false;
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

    void note(std::size_t n, std::optional<boost::system::error_code> ended = {}) {
        std::lock_guard guard(lock_);
        Seen& seen = seen_[n];
        seen.handshaken = true;
        if (ended) seen.ended = ended;
    }

    net::awaitable<void> echo(std::size_t n, tcp::socket socket) {
        server::TlsStream stream(std::move(socket), tls_.get());
        auto [handshake_error] = co_await stream.async_handshake(net::as_tuple(net::use_awaitable));
        if (handshake_error) {
            std::lock_guard guard(lock_);
            seen_[n].ended = handshake_error;
            co_return;
        }
        note(n);
        std::array<char, 1000> buffer;
        for (;;) {
            auto [read_error, size] = co_await stream.async_read_some(net::buffer(buffer), net::as_tuple(net::use_awaitable));
            if (read_error) {
                note(n, read_error);
                break;
            }
            auto [write_error, written] =
                co_await net::async_write(stream, net::buffer(buffer.data(), size), net::as_tuple(net::use_awaitable));
            (void)written;
            note(n, write_error ? std::optional(write_error) : std::nullopt);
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

TEST(TlsStream, Tls13CarriesLargeAndBurstyDataForEachSuite) {
    EchoServer server;
    for (const std::string name : {"TLS_AES_128_GCM_SHA256", "TLS_AES_256_GCM_SHA384", "TLS_CHACHA20_POLY1305_SHA256"}) {
        RawTlsOptions options;
        options.ciphersuites = name;
        RawTlsClient client(server.port(), test_certificates().ca_file, options);
        // The first data leaves in the same send as the client's Finished.
        ASSERT_TRUE(client.handshake(true)) << name;
        ASSERT_TRUE(client.write("first")) << name;
        ASSERT_TRUE(client.flush()) << name;
        EXPECT_EQ(client.read(5, 5s), "first") << name;
        EXPECT_EQ(SSL_CIPHER_get_name(SSL_get_current_cipher(client.native())), name);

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

// Every TLS 1.2 suite the context enables has an ephemeral key exchange and an AEAD cipher.
TEST(TlsStream, Tls12SuitesAreEcdheWithAeadOnly) {
    const auto tls = server::make_tls_context(test_certificates().cert_file, test_certificates().key_file);
    SSL* ssl = SSL_new(tls->native_handle());
    ASSERT_NE(ssl, nullptr);
    STACK_OF(SSL_CIPHER)* ciphers = SSL_get1_supported_ciphers(ssl);
    int tls12 = 0;
    for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i) {
        const SSL_CIPHER* cipher = sk_SSL_CIPHER_value(ciphers, i);
        if (SSL_CIPHER_get_kx_nid(cipher) == NID_kx_any) continue;  // TLS 1.3: negotiated apart
        ++tls12;
        EXPECT_EQ(SSL_CIPHER_get_kx_nid(cipher), NID_kx_ecdhe) << SSL_CIPHER_get_name(cipher);
        EXPECT_TRUE(SSL_CIPHER_is_aead(cipher)) << SSL_CIPHER_get_name(cipher);
    }
    EXPECT_GT(tls12, 0);
    sk_SSL_CIPHER_free(ciphers);
    SSL_free(ssl);
}

TEST(TlsStream, Tls12ClientsPairOnlyWithEcdheAndAead) {
    EchoServer server;
    struct Case {
        const char* ciphers;
        bool accepted;
    };
    const Case cases[] = {
        {"", true},  // OpenSSL's default list, CBC suites among them
        {"ECDHE-ECDSA-AES128-GCM-SHA256", true},
        {"ECDHE-ECDSA-AES256-GCM-SHA384", true},
        {"ECDHE-ECDSA-CHACHA20-POLY1305", true},
        {"ECDHE-ECDSA-AES128-SHA256:ECDHE-ECDSA-AES256-SHA384", false},  // CBC
        {"ECDHE-ECDSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA", false},        // CBC, SHA-1
    };
    for (const auto& c : cases) {
        RawTlsOptions options;
        options.max_version = TLS1_2_VERSION;
        options.ciphers = c.ciphers;
        RawTlsClient client(server.port(), test_certificates().ca_file, options);
        const bool handshaken = client.handshake();
        EXPECT_EQ(handshaken, c.accepted) << c.ciphers;
        if (!handshaken) continue;
        EXPECT_EQ(SSL_version(client.native()), TLS1_2_VERSION);
        EXPECT_TRUE(SSL_CIPHER_is_aead(SSL_get_current_cipher(client.native()))) << c.ciphers;
        EXPECT_TRUE(echoes(client, pattern(60 * 1024, 2))) << c.ciphers;
    }
}

// A client that asked for records of at most 512 bytes gets no larger one, whatever the
// server writes.
TEST(TlsStream, AClientAskingForSmallRecordsGetsThem) {
    EchoServer server;
    for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
        RawTlsOptions options;
        options.max_version = version;
        options.max_fragment_length = TLSEXT_max_fragment_length_512;
        RawTlsClient client(server.port(), test_certificates().ca_file, options);
        ASSERT_TRUE(client.handshake()) << version;
        EXPECT_TRUE(echoes(client, pattern(8000, 5))) << version;
        EXPECT_FALSE(client.alert_received()) << version;
    }
}

TEST(TlsStream, KeyUpdatesEitherWayKeepTheEchoGoing) {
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
}

// A damaged record ends its own connection with a fatal alert; others go on.
TEST(TlsStream, ATamperedRecordEndsOnlyItsOwnConnectionWithAnAlert) {
    EchoServer server;
    struct Case {
        const char* name;
        std::size_t from_end;  // which byte of a 5-byte text's 27-byte record
    };
    const Case cases[] = {
        {"tag", 0},
        {"encrypted text", 20},
        {"header's version", 25},
        {"header's type", 26},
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
        EXPECT_TRUE(client.alert_received()) << c.name;
        const Seen seen = server.seen(n++, [](const Seen& s) { return s.ended.has_value(); });
        ASSERT_TRUE(seen.ended) << c.name;
        EXPECT_TRUE(*seen.ended) << c.name;
        EXPECT_NE(*seen.ended, net::error::eof) << c.name;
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
