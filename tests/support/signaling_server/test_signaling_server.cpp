/*
 * Runs a TLS WebSocket signaling server on a loopback port, with one io thread that drives a
 * coroutine for accepting and others for each session. Incoming texts are recorded, then either
 * register an address or are relayed to the session registered under their recipient. Session
 * state belongs to the io thread, and callers reach it through with_session(), which posts work
 * there and waits. What tests observe lives in records and the counters under a mutex, and every
 * change made through update() wakes the waiting functions. A second class offers a port that
 * accepts TCP connections but stays silent.
 */
#include "test_signaling_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

namespace corvane::test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

// Certificates made once per test process with the openssl command line tool.
struct Certificates {
    std::filesystem::path dir;
    std::string ca_file;
    std::string trusted_cert, trusted_key;
    std::string untrusted_cert, untrusted_key;

    Certificates() {
        char pattern[] = "/tmp/corvane-signaling-certs-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
        dir = pattern;
        {
            std::ofstream ext(dir / "server.ext");
            ext << "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                   "basicConstraints=CA:FALSE\n"
                   "keyUsage=critical,digitalSignature\n"
                   "extendedKeyUsage=serverAuth\n";
        }
        make_ca("ca");
        // A second authority signs the untrusted server certificate, so a client that trusts only
        // ca.pem rejects it although its names and dates are in order.
        make_ca("other_ca");
        make_server("trusted", "ca");
        make_server("untrusted", "other_ca");
        ca_file = (dir / "ca.pem").string();
        trusted_cert = (dir / "trusted.pem").string();
        trusted_key = (dir / "trusted.key").string();
        untrusted_cert = (dir / "untrusted.pem").string();
        untrusted_key = (dir / "untrusted.key").string();
    }
    ~Certificates() {
        // The overload with an error code is used because a destructor must not throw.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    // Runs inside dir, so the arguments can use bare file names. They pass through the shell
    // unquoted and have to be plain words.
    void run(const std::string& arguments) const {
        const std::string command = "cd '" + dir.string() + "' && openssl " + arguments + " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl failed: " + arguments);
    }
    void make_ca(const std::string& name) const {
        run("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + name + ".key -out " +
            name + ".pem -days 2 -subj /CN=corvane-test-" + name +
            " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
    }
    void make_server(const std::string& name, const std::string& ca) const {
        // First a key and a signing request, then the authority's signature. The extensions are
        // added in the second step, from server.ext.
        run("req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + name + ".key -out " + name +
            ".csr -subj /CN=localhost");
        run("x509 -req -in " + name + ".csr -CA " + ca + ".pem -CAkey " + ca + ".key -CAcreateserial -out " + name +
            ".pem -days 2 -extfile server.ext");
    }
};

const Certificates& certificates() {
    // Made at the first call and shared by every server in the process. The files are removed at
    // exit, so the paths handed out stay valid until then.
    static const Certificates made;
    return made;
}

// One queued frame: text is the ping's payload when ping is set, otherwise the content of a text
// frame.
struct Outgoing {
    bool ping = false;
    std::string text;
};

struct Session {
    Session(tcp::socket socket, net::ssl::context& tls) : ws(std::move(socket), tls) {}
    // Asio's TLS stream as it is: Beast's wrapper with timeouts, which a test server does
    // not need, doubles what the compiler has to build here.
    websocket::stream<net::ssl::stream<tcp::socket>> ws;
    std::deque<Outgoing> outbox;
    // True while a write_loop() runs for this session; enqueue() uses it to keep that to one loop
    // at a time.
    bool writing = false;
    bool hung = false;
    std::size_t index = 0;
};

// What a test can ask about one connection. It stays after the session has ended, and its position
// in records is the connection number.
struct Record {
    std::vector<ReceivedFrame> frames;
    std::string address;
    std::size_t close_operations = 0;
    std::size_t pings = 0;
    bool close_frame = false;
    bool ended = false;
};

}  // namespace

struct TestSignalingServer::Impl {
    explicit Impl(SignalingServerOptions o) : options(std::move(o)), tls(net::ssl::context::tls_server) {
        const auto& made = certificates();
        tls.use_certificate_chain_file(options.trusted_certificate ? made.trusted_cert : made.untrusted_cert);
        tls.use_private_key_file(options.trusted_certificate ? made.trusted_key : made.untrusted_key,
                                 net::ssl::context::pem);
        acceptor.open(tcp::v4());
        acceptor.set_option(tcp::acceptor::reuse_address(true));
        // Port 0 lets the system pick a free one, which is read back below. The socket already
        // listens here, so a client that connects before the io thread starts waits in the
        // backlog.
        acceptor.bind(tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
        acceptor.listen();
        port = acceptor.local_endpoint().port();
    }

    SignalingServerOptions options;
    net::ssl::context tls;  // outlives the io_context and every stream in it
    net::io_context io;
    tcp::acceptor acceptor{io};
    unsigned short port = 0;
    std::thread thread;

    // Only on the io thread.
    std::map<std::string, std::weak_ptr<Session>> registered;
    // Holds the last reference to a hung session. Without it the session would be destroyed when
    // its coroutine returns, and the client would see the connection close.
    std::vector<std::shared_ptr<Session>> hung;

    mutable std::mutex lock;
    mutable std::condition_variable changed;
    std::size_t tcp_accepts = 0;
    std::size_t registrations = 0;
    std::vector<Record> records;

    // Changes the shared state under the lock and notifies after releasing it, so a woken waiter
    // does not run straight into a held mutex.
    template <class Change>
    void update(Change change) {
        {
            std::lock_guard guard(lock);
            change();
        }
        changed.notify_all();
    }

    // The predicate runs with lock held, so it has to read the fields directly. Calling record()
    // from it would lock the same mutex twice.
    template <class Predicate>
    bool wait(std::chrono::milliseconds timeout, Predicate predicate) const {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, timeout, predicate);
    }

    // Returns a copy, which the caller can read without the lock. An unknown connection number
    // gives an empty Record: no frames, zero counts, false flags.
    Record record(std::size_t connection) const {
        std::lock_guard guard(lock);
        return connection < records.size() ? records[connection] : Record{};
    }

    // Sends the outbox one frame at a time, since a WebSocket stream allows only one write in
    // progress. The session is taken by value so that the coroutine keeps it alive while
    // suspended.
    net::awaitable<void> write_loop(std::shared_ptr<Session> session) {
        while (!session->outbox.empty()) {
            // Moved into the coroutine before it suspends: the write uses this text's memory until
            // it completes, while enqueue() may add to the outbox.
            const Outgoing current = std::move(session->outbox.front());
            session->outbox.pop_front();
            if (current.ping) {
                // A WebSocket ping can carry at most 125 bytes.
                const websocket::ping_data payload(current.text.data(), current.text.size());
                auto [error] = co_await session->ws.async_ping(payload, net::as_tuple(net::use_awaitable));
                if (error) break;
            } else {
                session->ws.text(true);
                const net::const_buffer frame = net::buffer(current.text);
                auto [error, bytes] = co_await session->ws.async_write(frame, net::as_tuple(net::use_awaitable));
                (void)bytes;
                if (error) break;
            }
        }
        // After a failed write the remaining frames are dropped. Clearing writing lets a later
        // enqueue() start a new loop.
        session->outbox.clear();
        session->writing = false;
    }

    void enqueue(const std::shared_ptr<Session>& session, Outgoing outgoing) {
        session->outbox.push_back(std::move(outgoing));
        if (session->writing) return;
        // Set before the loop is spawned, so two frames queued in a row share one loop.
        session->writing = true;
        auto writing = write_loop(session);
        net::co_spawn(io, std::move(writing), net::detached);
    }

    net::awaitable<void> send_ice_servers(std::shared_ptr<Session> session) {
        // The delay passes in a coroutine of its own, so the session goes on reading and relaying
        // meanwhile.
        if (options.ice_servers_delay.count() > 0) {
            net::steady_timer timer(io, options.ice_servers_delay);
            auto [ignored] = co_await timer.async_wait(net::as_tuple(net::use_awaitable));
            (void)ignored;
        }
        // Reads the optional without a check; on_text() starts this only when ice_servers is set.
        enqueue(session, Outgoing{false, nlohmann::json{{"key", "iceServers"}, {"value", *options.ice_servers}}.dump()});
    }

    void on_text(const std::shared_ptr<Session>& session, const std::string& text) {
        nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
        // Text that is not a JSON object has no effect here, but run_session() has already
        // recorded it as a frame.
        if (!parsed.is_object()) return;
        if (parsed.contains("operation") && parsed.contains("id") && parsed["id"].is_string()) {
            if (parsed["operation"] == "INITIALIZE") {
                const std::string address = parsed["id"];
                // A later INITIALIZE for the same address takes it over from the earlier session.
                // The map holds weak pointers, so a registration alone keeps no connection open.
                registered[address] = session;
                // Each INITIALIZE counts, a repeated one too, so registrations can exceed the
                // number of connections.
                update([&] {
                    ++registrations;
                    records[session->index].address = address;
                });
                if (options.ice_servers) {
                    auto sending = send_ice_servers(session);
                    net::co_spawn(io, std::move(sending), net::detached);
                }
            } else if (parsed["operation"] == "CLOSE") {
                update([&] { ++records[session->index].close_operations; });
            }
            return;
        }
        if (parsed.contains("content") && parsed.contains("recipient") && parsed["content"].is_string() &&
            parsed["recipient"].is_string()) {
            // The recipient gets the bare content without the envelope:
            // {"recipient":"b","content":"hi"} sends "hi" to b. When b is unknown or gone, the
            // message is dropped without an answer.
            const auto found = registered.find(parsed["recipient"].get<std::string>());
            if (found == registered.end()) return;
            if (auto recipient = found->second.lock()) enqueue(recipient, Outgoing{false, parsed["content"]});
        }
    }

    net::awaitable<void> run_session(std::shared_ptr<Session> session) {
        auto [tls_error] =
            co_await session->ws.next_layer().async_handshake(net::ssl::stream_base::server,
                                                              net::as_tuple(net::use_awaitable));
        // A connection that fails here or in the WebSocket handshake gets no Record. It shows in
        // tcp_accepts but not in connection_count().
        if (tls_error) co_return;
        auto [accept_error] = co_await session->ws.async_accept(net::as_tuple(net::use_awaitable));
        if (accept_error) co_return;
        // The number is taken when the handshakes are done, so connections are numbered in that
        // order and not by TCP accept.
        update([&] {
            session->index = records.size();
            records.emplace_back();
        });
        // The callback is stored inside the session's own stream. A shared pointer in it would
        // form a cycle and the session would never be freed.
        session->ws.control_callback([this, raw = session.get()](websocket::frame_type kind, beast::string_view) {
            if (kind == websocket::frame_type::ping) update([&] { ++records[raw->index].pings; });
        });
        beast::flat_buffer buffer;
        for (;;) {
            auto [error, bytes] = co_await session->ws.async_read(buffer, net::as_tuple(net::use_awaitable));
            (void)bytes;
            // Checked before the error because hang() ends the read on purpose. Otherwise the
            // session would be marked as ended and then released.
            if (session->hung) {
                hung.push_back(session);  // kept open, never read again
                co_return;
            }
            if (error) {
                update([&] {
                    auto& record = records[session->index];
                    record.ended = true;
                    // The closed error means that the client's close frame arrived. A connection
                    // that simply breaks gives another error and leaves close_frame false.
                    if (error == websocket::error::closed) record.close_frame = true;
                });
                co_return;
            }
            std::string text = beast::buffers_to_string(buffer.data());
            // async_read appends to the buffer, so without this the next message would begin with
            // the current one.
            buffer.consume(buffer.size());
            if (!session->ws.got_text()) continue;
            // Recorded before it is acted on, so a test that sees a registration also finds the
            // frame that caused it.
            update([&] { records[session->index].frames.push_back(ReceivedFrame{text, std::chrono::steady_clock::now()}); });
            on_text(session, text);
        }
    }

    net::awaitable<void> accept_loop() {
        for (;;) {
            auto [error, socket] = co_await acceptor.async_accept(net::as_tuple(net::use_awaitable));
            if (error) co_return;
            update([&] { ++tcp_accepts; });
            // Every session runs in its own coroutine, so a slow or stalled handshake does not
            // hold up the next accept.
            auto session = std::make_shared<Session>(std::move(socket), tls);
            auto running = run_session(session);
            net::co_spawn(io, std::move(running), net::detached);
        }
    }

    // Runs fn on the io thread with the session registered under address; false when none.
    template <class Fn>
    bool with_session(const std::string& address, Fn fn) {
        // Blocks the caller until the io thread has run the posted work, which is why capturing
        // locals by reference is fine. Called on the io thread itself, it would wait for itself
        // forever.
        std::promise<bool> done;
        auto result = done.get_future();
        net::post(io, [&] {
            const auto found = registered.find(address);
            // An address whose session has ended still has its map entry, but lock() gives null
            // and the result is false.
            std::shared_ptr<Session> session = found == registered.end() ? nullptr : found->second.lock();
            if (session) fn(session);
            done.set_value(session != nullptr);
        });
        return result.get();
    }
};

TestSignalingServer::TestSignalingServer(SignalingServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {
    // The accept loop is queued before the thread starts, because io.run() returns at once when
    // there is nothing to do.
    auto accepting = impl_->accept_loop();
    net::co_spawn(impl_->io, std::move(accepting), net::detached);
    impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

TestSignalingServer::~TestSignalingServer() {
    // stop() makes run() return without waiting for open sessions. The join then guarantees that
    // no thread uses impl_ while it is destroyed.
    impl_->io.stop();
    impl_->thread.join();
}

unsigned short TestSignalingServer::port() const { return impl_->port; }
std::string TestSignalingServer::url() const { return "wss://localhost:" + std::to_string(impl_->port); }
std::string TestSignalingServer::ca_file() { return certificates().ca_file; }

std::string TestSignalingServer::certificate_file() { return certificates().trusted_cert; }

std::string TestSignalingServer::key_file() { return certificates().trusted_key; }

std::size_t TestSignalingServer::tcp_accepts() const {
    std::lock_guard guard(impl_->lock);
    return impl_->tcp_accepts;
}
std::size_t TestSignalingServer::connection_count() const {
    std::lock_guard guard(impl_->lock);
    return impl_->records.size();
}
std::size_t TestSignalingServer::registration_count() const {
    std::lock_guard guard(impl_->lock);
    return impl_->registrations;
}

std::vector<ReceivedFrame> TestSignalingServer::frames(std::size_t connection) const {
    return impl_->record(connection).frames;
}
std::vector<std::string> TestSignalingServer::texts(std::size_t connection) const {
    std::vector<std::string> texts;
    // frames() returns a copy that lives as long as the loop, so its texts can be moved out.
    for (auto& frame : frames(connection)) texts.push_back(std::move(frame.text));
    return texts;
}
std::size_t TestSignalingServer::close_operations(std::size_t connection) const {
    return impl_->record(connection).close_operations;
}
bool TestSignalingServer::close_frame_received(std::size_t connection) const {
    return impl_->record(connection).close_frame;
}
bool TestSignalingServer::ended(std::size_t connection) const { return impl_->record(connection).ended; }
std::string TestSignalingServer::address(std::size_t connection) const { return impl_->record(connection).address; }

// True means that the text was queued for a live session, not that the client has received it.
bool TestSignalingServer::send_text(const std::string& address, const std::string& text) {
    return impl_->with_session(address, [&](const std::shared_ptr<Session>& s) { impl_->enqueue(s, Outgoing{false, text}); });
}

bool TestSignalingServer::send_ping(const std::string& address, const std::string& payload) {
    return impl_->with_session(address,
                               [&](const std::shared_ptr<Session>& s) { impl_->enqueue(s, Outgoing{true, payload}); });
}

// Closes the TCP socket with neither a WebSocket close frame nor a TLS shutdown, so the client
// sees the connection break off.
bool TestSignalingServer::drop(const std::string& address) {
    return impl_->with_session(address, [](const std::shared_ptr<Session>& s) {
        auto& socket = beast::get_lowest_layer(s->ws);
        beast::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    });
}

// Makes the server go quiet on an open connection. The flag is set first, so that when the pending
// read ends, run_session() keeps the session in hung and does not record an end.
bool TestSignalingServer::hang(const std::string& address) {
    return impl_->with_session(address, [](const std::shared_ptr<Session>& s) {
        s->hung = true;
        // Cancelling alone can miss: a read that goes on answering pings with pongs never
        // completes, so the session would never see that it hangs. Shutting the socket's
        // reading ends any read now or later, and tells the client nothing.
        beast::error_code ignored;
        auto& socket = beast::get_lowest_layer(s->ws);
        socket.shutdown(tcp::socket::shutdown_receive, ignored);
        socket.cancel(ignored);
    });
}

std::size_t TestSignalingServer::pings(std::size_t connection) const { return impl_->record(connection).pings; }

bool TestSignalingServer::wait_for_connections(std::size_t count, std::chrono::milliseconds timeout) const {
    return impl_->wait(timeout, [&] { return impl_->records.size() >= count; });
}

bool TestSignalingServer::wait_for_registration(const std::string& address, std::chrono::milliseconds timeout) const {
    // Looks in records because registered belongs to the io thread. A registration therefore still
    // counts after its session has ended.
    return impl_->wait(timeout, [&] {
        for (const auto& record : impl_->records)
            if (record.address == address) return true;
        return false;
    });
}

bool TestSignalingServer::wait_for_frames(std::size_t connection, std::size_t count,
                                          std::chrono::milliseconds timeout) const {
    return impl_->wait(timeout, [&] {
        // The connection may not exist yet, so the bounds check comes first and the wait covers
        // its arrival as well.
        return connection < impl_->records.size() && impl_->records[connection].frames.size() >= count;
    });
}

bool TestSignalingServer::wait_for_end(std::size_t connection, std::chrono::milliseconds timeout) const {
    return impl_->wait(timeout,
                       [&] { return connection < impl_->records.size() && impl_->records[connection].ended; });
}

// Listens without calling accept. The system completes TCP connections from the backlog, so a
// client connects and then gets no reply to its TLS handshake.
SilentTcpListener::SilentTcpListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 16) != 0)
        throw std::runtime_error("bind or listen failed");
    // Bound with port 0, so the number the system chose has to be asked for; it comes back in
    // network byte order.
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
}

SilentTcpListener::~SilentTcpListener() {
    if (fd_ >= 0) ::close(fd_);
}

std::string SilentTcpListener::url() const { return "wss://127.0.0.1:" + std::to_string(port_); }

}  // namespace corvane::test
