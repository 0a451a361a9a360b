// The server as the desktop embeds it (HomeServer), and what it offers a phone that has not
// trusted its CA yet: the trust page and the CA in both forms, and a certificate replaced
// while the server runs.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "wire/relay_envelope.h"
#include "server/certificates.h"
#include "server/home_server.h"
#include "server/local_registry.h"
#include "server/server.h"
#include "server/server_identity.h"
#include "server_under_test.h"
#include "signal_client.h"
#include "test_certificates.h"
#include "test_page.h"

namespace corvane::test {
namespace {

namespace sig = corvane::server;
using namespace std::chrono_literals;

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        char pattern[] = "/tmp/corvane-home-server-test-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

std::string read_all(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

const std::string kId = "abcdef-ghijkm-npqrst-uvwxyz";

sig::HomeServerSettings settings(const std::filesystem::path& dir, unsigned short port = 0) {
    sig::HomeServerSettings s;
    s.data_dir = dir;
    s.port = port;
    s.listen_address = "127.0.0.1";
    s.page = test_page::assets();
    return s;
}

TEST(HomeServer, ServesThePageTheTrustPageAndTheCaAndRelaysBetweenItsPeers) {
    TempDir dir;
    sig::HomeServer server(settings(dir.path / "data"));
    server.start();
    const std::string ca_file = server.ca_file().string();
    const sig::CertificateCopy ca = sig::read_certificate_copy(ca_file);
    EXPECT_EQ(server.ca_fingerprint(), ca.fingerprint);
    EXPECT_EQ(ca.fingerprint.size(), 32u * 3 - 1);

    const auto trust = https_get(server.port(), ca_file, "/");
    EXPECT_EQ(trust.status, 200u);
    EXPECT_EQ(trust.header("Content-Type"), "text/html; charset=utf-8");
    for (const std::string& part : {ca.fingerprint, std::string("href=\"/ca.crt\""), std::string("Android"),
                                    std::string("iPhone"), std::string("Certificate Trust Settings")})
        EXPECT_NE(trust.body.find(part), std::string::npos) << part;

    struct Download {
        const char* path;
        const char* type;
        std::string body;
    };
    for (const auto& d : {Download{"/ca.pem", "application/x-pem-file", read_all(ca_file)},
                          Download{"/ca.crt", "application/x-x509-ca-cert", ca.der},
                          Download{"/ca.der", "application/x-x509-ca-cert", ca.der}}) {
        const auto reply = https_get(server.port(), ca_file, d.path);
        EXPECT_EQ(reply.status, 200u) << d.path;
        EXPECT_EQ(reply.header("Content-Type"), d.type) << d.path;
        EXPECT_EQ(reply.body, d.body) << d.path;
        EXPECT_NE(reply.header("Content-Disposition").find("attachment"), std::string::npos) << d.path;
    }
    EXPECT_EQ(https_get(server.port(), ca_file, "/" + kId).status, 200u);

    SignalClient desktop(server.port(), ca_file);
    ASSERT_TRUE(desktop.register_as(wire::desktop_address(kId)));
    SignalClient browser(server.port(), ca_file);
    ASSERT_TRUE(browser.register_as(wire::browser_address(kId)));
    ASSERT_TRUE(desktop.send(wire::envelope_text("answer text", kId)));
    EXPECT_EQ(browser.next(3s), "answer text");

    // The clients answer the closing handshake while the server stops.
    std::thread stopping([&] { server.stop(); });
    const auto closed = browser.wait_closed(3s);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->code, 1001);
    EXPECT_TRUE(desktop.wait_closed(3s));
    stopping.join();
    server.stop();
}

TEST(HomeServer, ABusyPortIsABindErrorAndTheCaOutlivesARestart) {
    TempDir dir;
    std::string fingerprint;
    unsigned short port = 0;
    {
        sig::HomeServer first(settings(dir.path));
        first.start();
        fingerprint = first.ca_fingerprint();
        port = first.port();
        try {
            sig::HomeServer second(settings(dir.path, port));
            ADD_FAILURE() << "two servers on one port";
        } catch (const sig::BindError& error) {
            EXPECT_EQ(error.code(), boost::asio::error::address_in_use);
            EXPECT_EQ(std::string(error.what()), "cannot listen on 127.0.0.1:" + std::to_string(port) +
                                                      ": Address already in use");
        }
    }
    sig::HomeServer again(settings(dir.path, port));
    again.start();
    EXPECT_EQ(again.ca_fingerprint(), fingerprint);
    EXPECT_EQ(https_get(again.port(), again.ca_file().string(), "/").status, 200u);
}

// A server on 127.0.0.1 whose every handshake presents what `identity` holds now, run on a
// thread of its own until the object goes.
class ServerWithIdentity {
public:
    ServerWithIdentity(sig::ServerIdentity& identity, const sig::CertificateFiles& files)
        : tls_(sig::make_tls_context(files.cert_file.string(), files.key_file.string())) {
        identity.serve_through(tls_->native_handle());
        sig::ServerOptions options;
        options.listen_address = "127.0.0.1";
        options.port = 0;
        server_ = std::make_unique<sig::Server>(io_, options, registry_, tls_.get(), test_page::assets(), &identity);
        server_->start();
        runner_ = std::thread([this] { io_.run(); });
    }
    ~ServerWithIdentity() {
        auto drained = boost::asio::co_spawn(io_, server_->drain(1s), boost::asio::use_future);
        drained.wait_for(3s);
        io_.stop();
        runner_.join();
    }
    unsigned short port() const { return server_->local_endpoint().port(); }

private:
    std::unique_ptr<boost::asio::ssl::context> tls_;
    boost::asio::io_context io_;
    sig::LocalRegistry registry_;
    std::unique_ptr<sig::Server> server_;
    std::thread runner_;
};

// A certificate replaced while the server runs is presented by the next handshake; one that
// does not match its key is refused and the current one stays.
TEST(ServerIdentity, AReloadedCertificateServesTheNextHandshake) {
    TempDir first_dir, second_dir;
    const auto first = sig::ensure_certificates(first_dir.path, {"localhost"}, {"127.0.0.1"});
    const auto second = sig::ensure_certificates(second_dir.path, {"localhost"}, {"127.0.0.1"});
    sig::ServerIdentity identity(first);
    const ServerWithIdentity server(identity, first);
    const unsigned short port = server.port();

    EXPECT_EQ(https_get(port, first.ca_file, "/ca.pem").body, read_all(first.ca_file));
    SignalClient open_before(port, first.ca_file.string());
    ASSERT_TRUE(open_before.register_as(wire::desktop_address(kId)));

    sig::CertificateFiles mismatched = second;
    mismatched.key_file = first.key_file;
    EXPECT_FALSE(identity.reload(mismatched));
    EXPECT_EQ(https_get(port, first.ca_file, "/").status, 200u);

    ASSERT_TRUE(identity.reload(second));
    EXPECT_EQ(https_get(port, second.ca_file, "/ca.pem").body, read_all(second.ca_file));
    EXPECT_THROW(https_get(port, first.ca_file, "/"), std::runtime_error);
    EXPECT_FALSE(open_before.closed());
}

// The lines the servers logged from here on.
class CapturedLog {
public:
    CapturedLog() : start_(captured_log_lines().size()) {}
    std::size_t count_containing(const std::string& part) const {
        const auto lines = captured_log_lines();
        return std::count_if(lines.begin() + static_cast<std::ptrdiff_t>(std::min(start_, lines.size())), lines.end(),
                             [&](const std::string& line) { return line.find(part) != std::string::npos; });
    }
    std::string all() const {
        std::string text;
        const auto lines = captured_log_lines();
        for (std::size_t i = start_; i < lines.size(); ++i) text += "  log: " + lines[i] + "\n";
        return text;
    }

private:
    std::size_t start_;
};

// Handshakes, as clients come, until one is served `serial` (at most `limit`).
bool serves_within(unsigned short port, const std::filesystem::path& ca, const std::string& serial,
                   std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (served_serial(port, ca) == serial) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// A certificate given to the server and renewed in place (as an ACME client does): new
// connections get the renewed one, open ones stay; a pair that is broken is refused with
// the file named, and the one served stays.
TEST(ServerIdentity, FollowsACertificateRenewedInPlaceAndRefusesABrokenPair) {
    CapturedLog log;
    TempDir dir;
    const OpensslTestCa made(dir.path);
    const auto first = made.make_server_pair("first", "1001");
    const auto second = made.make_server_pair("second", "2002");
    const auto third = made.make_server_pair("third", "3003");
    sig::CertificateFiles files;
    files.cert_file = dir.path / "fullchain.pem";
    files.key_file = dir.path / "privkey.pem";
    std::filesystem::copy_file(first, files.cert_file);
    std::filesystem::copy_file(std::filesystem::path(first).replace_extension(".key"), files.key_file);

    sig::ServerIdentity identity(files);
    identity.follow(files, 100ms);
    const ServerWithIdentity server(identity, files);
    const unsigned short port = server.port();
    EXPECT_EQ(served_serial(port, made.ca_file()), "1001");
    SignalClient open_before(port, made.ca_file().string());
    ASSERT_TRUE(open_before.register_as(wire::desktop_address(kId)));

    // Renewed: the certificate rewritten, then the key.
    overwrite_file(second, files.cert_file);
    overwrite_file(std::filesystem::path(second).replace_extension(".key"), files.key_file);
    EXPECT_TRUE(serves_within(port, made.ca_file(), "2002", 3s)) << log.all();
    EXPECT_EQ(log.count_containing("the certificate files changed: now serving the certificate from " +
                                   files.cert_file.string() + " (serial 2002, valid until "),
              1u)
        << log.all();
    EXPECT_FALSE(open_before.closed());

    const struct {
        const char* name;
        std::function<void()> breaks;
        std::string told;
    } broken[] = {
        {"a key that is not the certificate's",
         [&] { overwrite_file(third, files.cert_file); },
         "the key in " + files.key_file.string() + " does not match the certificate in " + files.cert_file.string()},
        {"a certificate file with no certificate",
         [&] { std::ofstream(files.cert_file) << "renewal in progress\n"; },
         "no PEM certificate in " + files.cert_file.string()},
        {"a key file gone",
         [&] {
             overwrite_file(third, files.cert_file);
             std::filesystem::remove(files.key_file);
         },
         "cannot read " + files.key_file.string() + ": No such file or directory"},
    };
    for (const auto& c : broken) {
        SCOPED_TRACE(c.name);
        c.breaks();
        const std::string line = "could not load the certificate: " + c.told + "; still serving the old one (serial 2002";
        const auto end = std::chrono::steady_clock::now() + 3s;
        while (log.count_containing(line) == 0 && std::chrono::steady_clock::now() < end) {
            EXPECT_EQ(served_serial(port, made.ca_file()), "2002");
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_EQ(log.count_containing(line), 1u) << log.all();
        // Told once, and the one served stays.
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(served_serial(port, made.ca_file()), "2002");
        EXPECT_EQ(log.count_containing(line), 1u);
    }
    // Mended: served from the next handshakes on.
    overwrite_file(std::filesystem::path(third).replace_extension(".key"), files.key_file);
    EXPECT_TRUE(serves_within(port, made.ca_file(), "3003", 3s)) << log.all();

    // Asked for directly (SIGHUP), changed or not.
    overwrite_file(second, files.cert_file);
    overwrite_file(std::filesystem::path(second).replace_extension(".key"), files.key_file);
    EXPECT_TRUE(identity.reload_followed());
    EXPECT_EQ(served_serial(port, made.ca_file()), "2002");
    EXPECT_FALSE(open_before.closed());
}

}  // namespace
}  // namespace corvane::test
