// The server's live connections: how many there are in all, per client and not yet
// registered (the limits), the bytes waiting in all their outboxes (a budget), and a way
// to reach each of them when the server drains.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include <boost/asio/ip/address.hpp>

namespace corvane::server {

// What the per-client limit counts by: an IPv4 address (IPv4-mapped IPv6 included) on its
// own, an IPv6 address by its /64, the smallest block a home or phone network gets.
std::string client_group(const boost::asio::ip::address& address);

struct TrackerLimits {
    std::size_t max_total = 0;
    std::size_t max_per_client = 0;
    std::size_t max_unregistered = 0;
    std::size_t max_outbox_bytes = 0;  // across all connections
};

class ConnectionTracker {
public:
    explicit ConnectionTracker(TrackerLimits limits);

    enum class Admission { Admitted, TooManyInAll, TooManyFromClient, TooManyUnregistered };
    // Counts a new, unregistered connection from `group` unless a limit is reached
    // (`per_client`: the per-client one too).
    Admission admit(const std::string& group, bool per_client = true);
    // A connection now counts for `to` instead of `from`; false (and no change) when `to`
    // is at the per-client limit.
    bool regroup(const std::string& from, const std::string& to);
    // A connection took or gave up an address.
    void registered();
    void unregistered();
    void leave(const std::string& group, bool was_registered);

    // Takes `bytes` from the outbox budget; false (and nothing taken) when it would run over.
    bool take_outbox_bytes(std::size_t bytes);
    void return_outbox_bytes(std::size_t bytes);
    std::size_t outbox_bytes() const { return outbox_bytes_.load(); }
    // The most the outboxes held at once.
    std::size_t outbox_peak() const { return outbox_peak_.load(); }

    // A connection's hook for the drain; `shut_down` may be called from any thread.
    void attach(std::uint64_t id, std::function<void()> shut_down);
    void detach(std::uint64_t id);
    // Calls every attached hook once.
    void shut_down_all();

    std::size_t count() const;
    std::size_t unregistered_count() const;

private:
    const TrackerLimits limits_;
    mutable std::mutex lock_;
    std::size_t total_ = 0;
    std::size_t unregistered_ = 0;
    std::unordered_map<std::string, std::size_t> per_client_;
    std::unordered_map<std::uint64_t, std::function<void()>> hooks_;
    std::atomic<std::size_t> outbox_bytes_{0}, outbox_peak_{0};
};

}  // namespace corvane::server
