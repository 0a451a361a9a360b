/*
 * Keeps the counts that decide whether another connection may enter, and the hooks that end the
 * live ones. A connection enters through admit(), may move to another group with regroup(), flips
 * between registered and unregistered, and ends with one leave() that names its current group and
 * state, or the counts drift. One mutex guards the counters and hooks; the outbox budget runs on
 * atomics alone.
 */
#include "server/connection_tracker.h"

#include <vector>

namespace corvane::server {

std::string client_group(const boost::asio::ip::address& address) {
    if (address.is_v4()) return address.to_string();
    const auto v6 = address.to_v6();
    if (v6.is_v4_mapped()) return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
    auto bytes = v6.to_bytes();
    // Clearing the last eight bytes gives hosts of one /64 the same key: 2001:db8::1 and
    // 2001:db8::2 both become "2001:db8::/64".
    for (std::size_t i = 8; i < bytes.size(); ++i) bytes[i] = 0;
    return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

ConnectionTracker::ConnectionTracker(TrackerLimits limits) : limits_(limits) {}

ConnectionTracker::Admission ConnectionTracker::admit(const std::string& group, bool per_client) {
    std::lock_guard guard(lock_);
    if (total_ >= limits_.max_total) return Admission::TooManyInAll;
    if (unregistered_ >= limits_.max_unregistered) return Admission::TooManyUnregistered;
    auto& from_client = per_client_[group];
    if (per_client && from_client >= limits_.max_per_client) {
        // operator[] has just inserted the entry, so with a limit of 0 a refusal would otherwise
        // leave an empty group in the map.
        if (from_client == 0) per_client_.erase(group);
        return Admission::TooManyFromClient;
    }
    ++from_client;
    ++total_;
    ++unregistered_;
    return Admission::Admitted;
}

bool ConnectionTracker::regroup(const std::string& from, const std::string& to) {
    std::lock_guard guard(lock_);
    if (from == to) return true;
    auto& to_count = per_client_[to];
    if (to_count >= limits_.max_per_client) {
        if (to_count == 0) per_client_.erase(to);
        return false;
    }
    // The new group is counted before the old one is released, so a refusal above leaves the old
    // count untouched.
    ++to_count;
    const auto found = per_client_.find(from);
    if (found != per_client_.end() && --found->second == 0) per_client_.erase(found);
    return true;
}

void ConnectionTracker::registered() {
    std::lock_guard guard(lock_);
    --unregistered_;
}

void ConnectionTracker::unregistered() {
    std::lock_guard guard(lock_);
    ++unregistered_;
}

void ConnectionTracker::leave(const std::string& group, bool was_registered) {
    std::lock_guard guard(lock_);
    --total_;
    // A registered connection was already taken out of this count by registered().
    if (!was_registered) --unregistered_;
    const auto found = per_client_.find(group);
    if (found != per_client_.end() && --found->second == 0) per_client_.erase(found);
}

bool ConnectionTracker::take_outbox_bytes(std::size_t bytes) {
    std::size_t held = outbox_bytes_.load();
    do {
        // With a limit of 100 and 70 held, 30 more fit and 40 are refused. A failed exchange
        // reloads `held`, so the limit is tested again against the fresh value.
        if (held + bytes > limits_.max_outbox_bytes) return false;
    } while (!outbox_bytes_.compare_exchange_weak(held, held + bytes));
    std::size_t peak = outbox_peak_.load();
    while (held + bytes > peak && !outbox_peak_.compare_exchange_weak(peak, held + bytes)) {
    }
    return true;
}

void ConnectionTracker::return_outbox_bytes(std::size_t bytes) { outbox_bytes_ -= bytes; }

void ConnectionTracker::attach(std::uint64_t id, std::function<void()> shut_down) {
    std::lock_guard guard(lock_);
    hooks_[id] = std::move(shut_down);
}

void ConnectionTracker::detach(std::uint64_t id) {
    std::lock_guard guard(lock_);
    hooks_.erase(id);
}

void ConnectionTracker::shut_down_all() {
    std::vector<std::function<void()>> hooks;
    {
        // Hooks are copied under the lock and called after it is released, since one that calls
        // detach() or leave() would deadlock on this non-recursive mutex. A copied hook can
        // therefore still run after its detach().
        std::lock_guard guard(lock_);
        for (auto& [id, hook] : hooks_) hooks.push_back(hook);
    }
    for (auto& hook : hooks) hook();
}

std::size_t ConnectionTracker::count() const {
    std::lock_guard guard(lock_);
    return total_;
}

std::size_t ConnectionTracker::unregistered_count() const {
    std::lock_guard guard(lock_);
    return unregistered_;
}

}  // namespace corvane::server
