#include "server_under_test.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "log/log.h"
#include "server/certificates.h"
#include "server/local_registry.h"
#include "server/server.h"
#include "server/worker_pool.h"

namespace corvane::test {
namespace net = boost::asio;

namespace {

// Every server in the process logs here.
struct LogSink {
    std::mutex lock;
    std::vector<std::string> lines;
    // The callback keeps this object's address, so the sink must neither move nor be destroyed
    // while logging goes on.
    LogSink() {
        log::set_capture([this](std::string_view line) {
            std::lock_guard guard(lock);
            lines.emplace_back(line);
        });
    }
};

LogSink& log_sink() {
    static LogSink* sink = new LogSink;  // lines may be logged while the process exits
    return *sink;
}

}  // namespace

// The first call makes the files and later calls return the same paths. If making them throws, the
// static stays unset and the next call tries again.
const TestCertificates& test_certificates() {
    static const TestCertificates made = [] {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array.
        char pattern[] = "/tmp/corvane-signal-test-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
        // The test clients verify the certificate against the name localhost.
        const auto files = server::ensure_certificates(pattern, {"localhost"}, {"127.0.0.1"});
        return TestCertificates{files.ca_file.string(), files.cert_file.string(), files.key_file.string()};
    }();
    return made;
}

// Two threads, so that the tests see connections handed between threads.
constexpr unsigned kThreads = 2;

struct ServerUnderTest::Impl {
    std::shared_ptr<server::Registry> registry;
    std::unique_ptr<net::ssl::context> tls;
    server::WorkerPool workers{kThreads};
    std::unique_ptr<server::Server> server;
    std::thread runner;
    unsigned short port = 0;
};

ServerUnderTest::ServerUnderTest(server::ServerOptions options, std::span<const assets::Asset> assets,
                                 std::shared_ptr<server::Registry> registry, bool plain)
    : impl_(std::make_unique<Impl>()) {
    log_sink();
    impl_->registry = registry ? std::move(registry) : std::make_shared<server::LocalRegistry>();
    if (!plain) impl_->tls = server::make_tls_context(test_certificates().cert_file, test_certificates().key_file);
    // Loopback unless the test asks for another address ("::0" for every address).
    if (options.listen_address == server::ServerOptions{}.listen_address) options.listen_address = "127.0.0.1";
    options.port = 0;
    options.threads = kThreads;
    impl_->server = std::make_unique<server::Server>(impl_->workers.first(), std::move(options), *impl_->registry,
                                                     impl_->tls.get(), assets, nullptr, &impl_->workers);
    impl_->server->start();
    impl_->port = impl_->server->local_endpoint().port();
    impl_->runner = std::thread([this] { impl_->workers.run(); });
}

ServerUnderTest::~ServerUnderTest() {
    auto drained = net::co_spawn(impl_->workers.first(), impl_->server->drain(std::chrono::seconds(2)), net::use_future);
    drained.wait_for(std::chrono::seconds(5));
    impl_->workers.stop();
    impl_->runner.join();
}

unsigned short ServerUnderTest::port() const { return impl_->port; }
std::size_t ServerUnderTest::connection_count() const { return impl_->server->connection_count(); }
std::size_t ServerUnderTest::outbox_bytes() const { return impl_->server->tracker().outbox_bytes(); }
std::size_t ServerUnderTest::outbox_peak() const { return impl_->server->tracker().outbox_peak(); }

std::vector<std::string> captured_log_lines() {
    std::lock_guard guard(log_sink().lock);
    return log_sink().lines;
}

std::vector<std::string> ServerUnderTest::log_lines() const { return captured_log_lines(); }

// Polls every 5 ms for an exact match, so a count that is reached and left again between two looks
// can be missed. A count that already matches gives true even with a zero limit.
bool ServerUnderTest::wait_for_connections(std::size_t count, std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (connection_count() != count) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace corvane::test
