// The server's live connections: how many there are in all, per client and not yet
// registered (the limits), which unregistered one makes room when a limit is reached, the
// bytes waiting in all their outboxes (a budget), and a way to reach each of them when the
// server drains.
//
// Making room. A flood of connections that never register (idle TCP, slow headers, idle
// WebSockets) must not keep a registering desktop or a phone out, even from the phone's
// own address (another device behind the same NAT). So:
// - At the cap on all connections or on unregistered ones, the unregistered connection
//   whose last step (accepted, TLS done, a request read, the upgrade) is the oldest makes
//   room for a newcomer, once it has been quiet for `quiet_before_eviction`. Until one
//   has, the server accepts nothing (room_at()): newcomers wait in the kernel's backlog in
//   the order they came, instead of being refused and racing to reconnect, a race that a
//   flood always wins. A real peer takes its steps quickly, one after another, so it is
//   never the quiet one.
// - Per client the cap is firm for registered connections only. A client at its cap still
//   gets new connections in, and while it is over the cap each newcomer costs it the
//   unregistered connection that has been quiet the longest, once that one has taken no
//   step for `quiet_before_eviction`. Refusing
//   instead would hand every freed slot to whoever reconnects fastest, which is the flood
//   and never the phone.
// Registered connections are never closed to make room.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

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
    std::chrono::steady_clock::duration quiet_before_eviction = std::chrono::seconds(1);
};

class ConnectionTracker {
public:
    using Clock = std::chrono::steady_clock;
    using Id = std::uint64_t;

    explicit ConnectionTracker(TrackerLimits limits);

    enum class Admission { Admitted, TooManyInAll, TooManyFromClient, TooManyUnregistered };
    struct Ticket {
        Admission admission;
        Id id = 0;              // when admitted: the connection's number, for every call below
        std::size_t evicted = 0;  // connections closed to make room for this one
    };
    // Counts a new, unregistered connection from `group` unless a limit is reached and no
    // unregistered connection can make room (`per_client`: the per-client limit applies).
    Ticket admit(const std::string& group, Clock::time_point now, bool per_client = true);
    // Whether a newcomer can be let in now (nothing), or when a connection will have been
    // quiet long enough to make room for it (the limits are reached and none has yet).
    std::optional<Clock::time_point> room_at(Clock::time_point now) const;
    // What the tracker asks of a connection, through its hook.
    enum class Ask { MakeRoom, ShutDown };
    // The connection's hook: MakeRoom closes it to make room, ShutDown starts its drain.
    // It may be called from any thread, under no lock of ours. Until attached, a
    // connection is never chosen to make room. (One hook rather than two: ten thousand
    // connections keep it.)
    void attach(Id id, Clock::time_point now, std::function<void(Ask)> hook);
    // It finished a step towards registering.
    void stepped(Id id, Clock::time_point now);
    // It now counts for `to`; false (and no change) when `to` has its cap of registered
    // connections.
    bool regroup(Id id, const std::string& to, Clock::time_point now);
    // It took an address; false (and no change) when its client already has its cap of
    // registered connections, or it was closed to make room.
    bool registered(Id id);
    // It gave its address up and must register again.
    void unregistered(Id id, Clock::time_point now);
    void leave(Id id);

    // Takes `bytes` from the outbox budget; false (and nothing taken) when it would run over.
    bool take_outbox_bytes(std::size_t bytes);
    void return_outbox_bytes(std::size_t bytes);
    std::size_t outbox_bytes() const { return outbox_bytes_.load(); }
    // The most the outboxes held at once.
    std::size_t outbox_peak() const { return outbox_peak_.load(); }

    // Calls every attached connection's `shut_down` once.
    void shut_down_all();

    std::size_t count() const;
    std::size_t unregistered_count() const;
    // Connections ever admitted plus those ever left, for the server's memory upkeep: each
    // handshake and each end frees buffers.
    std::size_t turnover() const { return turnover_.load(); }

private:
    struct Group {
        std::size_t count = 0, registered = 0;
        std::list<Id> waiting;  // attached unregistered connections, oldest step first
    };
    struct Entry {
        std::string group_name;
        Group* group = nullptr;
        bool registered = false;
        bool evicted = false;  // closed to make room: no longer counted
        bool listed = false;
        Clock::time_point last_step;
        std::list<Id>::iterator in_all, in_group;
        std::function<void(Ask)> hook;
    };

    Group& group_named(const std::string& name);
    void forget_group_if_empty(const std::string& name);
    void list(Id id, Entry& entry, Clock::time_point now);
    void unlist(Entry& entry);
    // Takes the connection out of every count and list; its hook goes to `victims`.
    void evict(Id id, std::vector<std::function<void(Ask)>>& victims);
    // While `group` is over its cap, its connection quiet the longest goes, if quiet for
    // long enough.
    void trim(Group& group, Clock::time_point now, std::vector<std::function<void(Ask)>>& victims);
    bool move_to(Id id, const std::string& to, Clock::time_point now, std::vector<std::function<void(Ask)>>& victims);

    const TrackerLimits limits_;
    mutable std::mutex lock_;
    Id next_id_ = 1;
    std::size_t total_ = 0;
    std::size_t unregistered_ = 0;
    std::unordered_map<std::string, Group> groups_;  // nodes: pointers to them stay valid
    std::unordered_map<Id, Entry> entries_;
    std::list<Id> waiting_;  // every attached unregistered connection, oldest step first
    std::atomic<std::size_t> outbox_bytes_{0}, outbox_peak_{0};
    std::atomic<std::size_t> turnover_{0};
};

}  // namespace corvane::server
