// Watches loopback with a packet socket and keeps, for every UDP datagram that carries DTLS
// application data, the hash of its payload and the kernel's receive time. On loopback the
// kernel receives a datagram within the sender's own sendmsg call, so this is the moment the
// browser's network process put the message on the wire: it splits the one-way latency into
// the browser's part and ours. Needs CAP_NET_RAW (root in the bench's network namespace).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hop_probes.h"

namespace corvane::bench {

class WireCapture {
public:
    // Starts capturing at once; `error()` says why not when it could not.
    WireCapture();
    ~WireCapture();
    WireCapture(const WireCapture&) = delete;
    WireCapture& operator=(const WireCapture&) = delete;

    const std::optional<std::string>& error() const { return error_; }
    // Stops and hands over what was seen, in order.
    std::vector<std::pair<std::uint64_t, WallTime>> stop();

private:
    void run();
    // One datagram from the socket's queue; false when the queue is empty.
    bool read_one(std::array<std::uint8_t, 65536>& packet, std::array<char, 256>& control);

    int fd_ = -1;
    std::optional<std::string> error_;
    std::atomic<bool> stopping_{false};
    std::vector<std::pair<std::uint64_t, WallTime>> seen_;
    std::thread thread_;
};

}  // namespace corvane::bench
