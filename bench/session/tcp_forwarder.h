// A TCP forwarder on loopback for the reconnection bench: every connection it accepts is
// joined to a fresh connection to the target port and bytes are copied both ways, on one
// thread of its own (epoll). On command it cuts every connection open at that moment, as a
// dropped network or a server that went away would. It also reads the first TLS record of
// each direction, to tell whether the client offered a session and the server resumed it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane::bench {

// What the wire showed of one connection's TLS hellos.
struct HelloSeen {
    bool client_hello = false;   // the ClientHello was read
    bool offered_session = false;  // it carried a pre_shared_key (a session to resume)
    bool server_hello = false;
    bool resumed = false;  // the ServerHello accepted the pre_shared_key
};

class TcpForwarder {
public:
    explicit TcpForwarder(std::uint16_t target_port);
    ~TcpForwarder();
    TcpForwarder(const TcpForwarder&) = delete;
    TcpForwarder& operator=(const TcpForwarder&) = delete;

    std::uint16_t port() const { return port_; }

    // Cuts every connection open now (both sides closed, the client's with a reset) and
    // returns when the forwarder did it; how many were cut in `cut`.
    std::chrono::steady_clock::time_point cut_all(std::size_t* cut = nullptr);

    // Connections open now (each accepted one until either side ends it or it is cut).
    std::size_t open_count();

    // One entry per accepted connection, in the order accepted.
    std::vector<HelloSeen> hellos();

private:
    struct Pair;
    void run();
    void close_pair(Pair& pair, bool reset_client);

    int listener_ = -1;
    int wake_ = -1;  // eventfd: a cut or the end asked for
    int poller_ = -1;  // epoll, of the forwarder's thread
    std::uint16_t port_ = 0;
    std::uint16_t target_port_;
    std::mutex lock_;
    bool cut_asked_ = false;
    bool end_asked_ = false;
    bool cut_done_ = false;
    std::size_t cut_count_ = 0;
    std::size_t open_ = 0;
    std::chrono::steady_clock::time_point cut_at_;
    std::condition_variable cut_finished_;
    std::vector<HelloSeen> hellos_;
    std::thread thread_;
};

}  // namespace corvane::bench
