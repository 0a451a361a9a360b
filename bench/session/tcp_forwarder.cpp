#include "tcp_forwarder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <list>
#include <memory>
#include <stdexcept>
#include <string>

namespace corvane::bench {
namespace {

constexpr unsigned kPreSharedKey = 41;  // the TLS extension that carries a session to resume

unsigned read16(const std::string& b, std::size_t at) {
    return (static_cast<unsigned char>(b[at]) << 8) | static_cast<unsigned char>(b[at + 1]);
}

// Whether a complete first TLS record is in `head` (a handshake record of `length` bytes).
bool record_complete(const std::string& head) { return head.size() >= 5 && head.size() >= 5 + read16(head, 3); }

// The extension types of the hello in the first record: a ClientHello (1) or ServerHello (2).
// Empty when the record is not that hello.
std::vector<unsigned> hello_extensions(const std::string& record, unsigned char hello_type) {
    std::vector<unsigned> types;
    const std::size_t end = 5 + read16(record, 3);
    if (static_cast<unsigned char>(record[0]) != 22 || record.size() < end || end < 9) return types;
    if (static_cast<unsigned char>(record[5]) != hello_type) return types;
    std::size_t at = 9 + 2 + 32;  // handshake header, legacy version, random
    auto skip = [&](std::size_t width) {
        if (at + width > end) return false;
        std::size_t length = width == 1 ? static_cast<unsigned char>(record[at]) : read16(record, at);
        at += width + length;
        return at <= end;
    };
    if (!skip(1)) return types;  // legacy session id
    if (hello_type == 1) {
        if (!skip(2) || !skip(1)) return types;  // cipher suites, compression methods
    } else {
        at += 3;  // the cipher suite chosen, the compression method
    }
    if (at + 2 > end) return types;
    const std::size_t extensions_end = std::min(end, at + 2 + read16(record, at));
    at += 2;
    while (at + 4 <= extensions_end) {
        types.push_back(read16(record, at));
        at += 4 + read16(record, at + 2);
    }
    return types;
}

bool has(const std::vector<unsigned>& types, unsigned type) {
    for (unsigned t : types)
        if (t == type) return true;
    return false;
}

void no_delay(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

struct TcpForwarder::Pair {
    struct Side {
        Pair* pair;
        bool from_client;
    };
    int client = -1;
    int server = -1;
    std::size_t index = 0;  // in hellos_
    std::string client_head, server_head;  // the first record of each direction, until read
    bool client_read = false, server_read = false;
    Side from_client{this, true};
    Side from_server{this, false};
};

TcpForwarder::TcpForwarder(std::uint16_t target_port) : target_port_(target_port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error(std::string("forwarder: cannot listen: ") + std::strerror(errno));
    port_ = ntohs(address.sin_port);
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    poller_ = ::epoll_create1(EPOLL_CLOEXEC);
    thread_ = std::thread([this] { run(); });
}

TcpForwarder::~TcpForwarder() {
    {
        std::lock_guard guard(lock_);
        end_asked_ = true;
    }
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    thread_.join();
    ::close(poller_);
    ::close(wake_);
    ::close(listener_);
}

std::chrono::steady_clock::time_point TcpForwarder::cut_all(std::size_t* cut) {
    std::unique_lock guard(lock_);
    cut_asked_ = true;
    cut_done_ = false;
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    cut_finished_.wait(guard, [this] { return cut_done_; });
    if (cut) *cut = cut_count_;
    return cut_at_;
}

std::size_t TcpForwarder::open_count() {
    std::lock_guard guard(lock_);
    return open_;
}

std::vector<HelloSeen> TcpForwarder::hellos() {
    std::lock_guard guard(lock_);
    return hellos_;
}

void TcpForwarder::close_pair(Pair& pair, bool reset_client) {
    if (reset_client) {
        // A reset, as a vanished path or a killed server gives: nothing more is read.
        const linger abort{1, 0};
        ::setsockopt(pair.client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    // Out of the poll first: a copy of the descriptor in a child just forked (before its exec)
    // would keep a closed one polled, its events pointing at a pair that is gone.
    ::epoll_ctl(poller_, EPOLL_CTL_DEL, pair.client, nullptr);
    ::epoll_ctl(poller_, EPOLL_CTL_DEL, pair.server, nullptr);
    ::close(pair.client);
    ::close(pair.server);
}

void TcpForwarder::run() {
    const int poller = poller_;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = nullptr;
    ::epoll_ctl(poller, EPOLL_CTL_ADD, wake_, &event);
    static int listener_tag;
    event.data.ptr = &listener_tag;
    ::epoll_ctl(poller, EPOLL_CTL_ADD, listener_, &event);
    std::list<std::unique_ptr<Pair>> pairs;
    auto end_pair = [&](Pair* pair, bool reset_client) {
        close_pair(*pair, reset_client);
        pairs.remove_if([pair](const std::unique_ptr<Pair>& p) { return p.get() == pair; });
        std::lock_guard guard(lock_);
        open_ = pairs.size();
    };
    char buffer[1 << 16];
    for (;;) {
        epoll_event ready[16];
        const int count = ::epoll_wait(poller, ready, 16, -1);
        if (count < 0 && errno == EINTR) continue;
        for (int i = 0; i < count; ++i) {
            void* tag = ready[i].data.ptr;
            if (tag == nullptr) {
                std::uint64_t value;
                (void)!::read(wake_, &value, sizeof value);
                std::lock_guard guard(lock_);
                if (end_asked_) {
                    for (auto& pair : pairs) close_pair(*pair, false);
                    return;
                }
                if (cut_asked_) {
                    cut_at_ = std::chrono::steady_clock::now();
                    cut_count_ = pairs.size();
                    for (auto& pair : pairs) close_pair(*pair, true);
                    pairs.clear();
                    open_ = 0;
                    cut_asked_ = false;
                    cut_done_ = true;
                    cut_finished_.notify_all();
                    // What else epoll reported this turn belongs to the pairs just closed.
                    break;
                }
                continue;
            }
            if (tag == &listener_tag) {
                const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0) continue;
                const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in target{};
                target.sin_family = AF_INET;
                target.sin_port = htons(target_port_);
                target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
                    ::close(client);
                    if (server >= 0) ::close(server);
                    continue;
                }
                no_delay(client);
                no_delay(server);
                auto pair = std::make_unique<Pair>();
                pair->client = client;
                pair->server = server;
                {
                    std::lock_guard guard(lock_);
                    pair->index = hellos_.size();
                    hellos_.emplace_back();
                }
                event.events = EPOLLIN;
                event.data.ptr = &pair->from_client;
                ::epoll_ctl(poller, EPOLL_CTL_ADD, client, &event);
                event.data.ptr = &pair->from_server;
                ::epoll_ctl(poller, EPOLL_CTL_ADD, server, &event);
                pairs.push_back(std::move(pair));
                std::lock_guard guard(lock_);
                open_ = pairs.size();
                continue;
            }
            auto* side = static_cast<Pair::Side*>(tag);
            Pair* pair = side->pair;
            const int from = side->from_client ? pair->client : pair->server;
            const int to = side->from_client ? pair->server : pair->client;
            const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
            if (n <= 0 || !write_all(to, buffer, static_cast<std::size_t>(n))) {
                end_pair(pair, false);
                // The other side of this pair may be in `ready` too: leave this turn.
                break;
            }
            std::string& head = side->from_client ? pair->client_head : pair->server_head;
            bool& read_done = side->from_client ? pair->client_read : pair->server_read;
            if (!read_done) {
                head.append(buffer, static_cast<std::size_t>(std::min<ssize_t>(n, 1 << 14)));
                if (record_complete(head) || head.size() >= (1 << 14)) {
                    read_done = true;
                    std::lock_guard guard(lock_);
                    HelloSeen& seen = hellos_[pair->index];
                    if (side->from_client) {
                        const auto types = hello_extensions(head, 1);
                        seen.client_hello = !types.empty();
                        seen.offered_session = has(types, kPreSharedKey);
                    } else {
                        const auto types = hello_extensions(head, 2);
                        seen.server_hello = !types.empty();
                        seen.resumed = has(types, kPreSharedKey);
                    }
                    head.clear();
                    head.shrink_to_fit();
                }
            }
        }
    }
}

}  // namespace corvane::bench
