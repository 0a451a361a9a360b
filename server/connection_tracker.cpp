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

ConnectionTracker::Group& ConnectionTracker::group_named(const std::string& name) { return groups_[name]; }

void ConnectionTracker::forget_group_if_empty(const std::string& name) {
    const auto found = groups_.find(name);
    if (found != groups_.end() && found->second.count == 0) groups_.erase(found);
}

void ConnectionTracker::list(Id id, Entry& entry, Clock::time_point now) {
    entry.last_step = now;
    Group& group = *entry.group;
    if (entry.listed) {
        waiting_.splice(waiting_.end(), waiting_, entry.in_all);
        group.waiting.splice(group.waiting.end(), group.waiting, entry.in_group);
        return;
    }
    entry.in_all = waiting_.insert(waiting_.end(), id);
    entry.in_group = group.waiting.insert(group.waiting.end(), id);
    entry.listed = true;
}

void ConnectionTracker::unlist(Entry& entry) {
    if (!entry.listed) return;
    waiting_.erase(entry.in_all);
    entry.group->waiting.erase(entry.in_group);
    entry.listed = false;
}

void ConnectionTracker::evict(Id id, std::vector<std::function<void(Ask)>>& victims) {
    Entry& entry = entries_.at(id);
    unlist(entry);
    entry.evicted = true;
    --total_;
    --unregistered_;
    --entry.group->count;
    forget_group_if_empty(entry.group_name);
    entry.group = nullptr;
    if (entry.hook) victims.push_back(entry.hook);
}

ConnectionTracker::Ticket ConnectionTracker::admit(const std::string& group, Clock::time_point now, bool per_client) {
    std::vector<std::function<void(Ask)>> victims;
    Ticket ticket{Admission::Admitted};
    {
        std::lock_guard guard(lock_);
        if (per_client) {
            const auto found = groups_.find(group);
            if (found != groups_.end() && found->second.registered >= limits_.max_per_client)
                return {Admission::TooManyFromClient};
        }
        if (total_ >= limits_.max_total || unregistered_ >= limits_.max_unregistered) {
            if (waiting_.empty())
                return {total_ >= limits_.max_total ? Admission::TooManyInAll : Admission::TooManyUnregistered};
            evict(waiting_.front(), victims);
        }
        Group& counted = group_named(group);
        ++counted.count;
        ++total_;
        ++unregistered_;
        ticket.id = next_id_++;
        ++turnover_;
        Entry& entry = entries_[ticket.id];
        entry.group_name = group;
        entry.group = &counted;
        entry.last_step = now;
        if (per_client) trim(counted, now, victims);
    }
    ticket.evicted = victims.size();
    for (auto& victim : victims) victim(Ask::MakeRoom);
    return ticket;
}

std::optional<ConnectionTracker::Clock::time_point> ConnectionTracker::room_at(Clock::time_point now) const {
    std::lock_guard guard(lock_);
    if ((total_ < limits_.max_total && unregistered_ < limits_.max_unregistered) || waiting_.empty())
        return std::nullopt;
    const auto quiet_at = entries_.at(waiting_.front()).last_step + limits_.quiet_before_eviction;
    if (quiet_at <= now) return std::nullopt;
    return quiet_at;
}

void ConnectionTracker::attach(Id id, Clock::time_point now, std::function<void(Ask)> hook) {
    std::lock_guard guard(lock_);
    Entry& entry = entries_.at(id);
    entry.hook = std::move(hook);
    if (!entry.evicted && !entry.registered) list(id, entry, now);
}

void ConnectionTracker::stepped(Id id, Clock::time_point now) {
    std::lock_guard guard(lock_);
    Entry& entry = entries_.at(id);
    if (entry.listed) list(id, entry, now);
}

void ConnectionTracker::trim(Group& group, Clock::time_point now, std::vector<std::function<void(Ask)>>& victims) {
    // One for each newcomer, not all at once: a flood closed at once reconnects at once,
    // and its handshakes would queue ahead of the phone's.
    if (group.count > limits_.max_per_client && !group.waiting.empty() &&
        now - entries_.at(group.waiting.front()).last_step >= limits_.quiet_before_eviction)
        evict(group.waiting.front(), victims);
}

bool ConnectionTracker::regroup(Id id, const std::string& to, Clock::time_point now) {
    std::vector<std::function<void(Ask)>> victims;
    {
        std::lock_guard guard(lock_);
        if (!move_to(id, to, now, victims)) return false;
    }
    for (auto& victim : victims) victim(Ask::MakeRoom);
    return true;
}

bool ConnectionTracker::move_to(Id id, const std::string& to, Clock::time_point now,
                                std::vector<std::function<void(Ask)>>& victims) {
    Entry& entry = entries_.at(id);
    if (entry.evicted) return false;
    if (entry.group_name == to) return true;
    const auto found = groups_.find(to);
    if (found != groups_.end() && found->second.registered >= limits_.max_per_client) return false;
    const bool was_listed = entry.listed;
    unlist(entry);
    --entry.group->count;
    if (entry.registered) --entry.group->registered;
    forget_group_if_empty(entry.group_name);
    entry.group_name = to;
    entry.group = &group_named(to);
    ++entry.group->count;
    if (entry.registered) ++entry.group->registered;
    if (was_listed) list(id, entry, now);
    trim(*entry.group, now, victims);
    return true;
}

bool ConnectionTracker::registered(Id id) {
    std::lock_guard guard(lock_);
    Entry& entry = entries_.at(id);
    if (entry.evicted || entry.group->registered >= limits_.max_per_client) return false;
    if (entry.registered) return true;
    unlist(entry);
    entry.registered = true;
    ++entry.group->registered;
    --unregistered_;
    return true;
}

void ConnectionTracker::unregistered(Id id, Clock::time_point now) {
    std::lock_guard guard(lock_);
    Entry& entry = entries_.at(id);
    if (entry.evicted || !entry.registered) return;
    entry.registered = false;
    --entry.group->registered;
    ++unregistered_;
    if (entry.hook) list(id, entry, now);
}

void ConnectionTracker::leave(Id id) {
    std::lock_guard guard(lock_);
    const auto found = entries_.find(id);
    if (found == entries_.end()) return;
    Entry& entry = found->second;
    ++turnover_;
    if (!entry.evicted) {
        unlist(entry);
        --total_;
        if (entry.registered) --entry.group->registered;
        else --unregistered_;
        --entry.group->count;
        forget_group_if_empty(entry.group_name);
    }
    entries_.erase(found);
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

void ConnectionTracker::shut_down_all() {
    std::vector<std::function<void(Ask)>> hooks;
    {
        std::lock_guard guard(lock_);
        for (auto& [id, entry] : entries_)
            if (entry.hook) hooks.push_back(entry.hook);
    }
    for (auto& hook : hooks) hook(Ask::ShutDown);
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
