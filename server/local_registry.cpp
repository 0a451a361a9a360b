#include "server/local_registry.h"

#include "server/addresses.h"
#include "server/log_throttle.h"
#include "server/server_log.h"

namespace corvane::server {

LocalRegistry::Shard& LocalRegistry::shard_of(const std::string& address) {
    return shards_[std::hash<std::string>{}(address) % kShards];
}

const LocalRegistry::Shard& LocalRegistry::shard_of(const std::string& address) const {
    return shards_[std::hash<std::string>{}(address) % kShards];
}

void LocalRegistry::claim(const std::string& address, Mailbox mailbox, std::function<void(bool)> done) {
    bool taken = false;
    {
        Shard& shard = shard_of(address);
        std::lock_guard guard(shard.lock);
        taken = shard.mailboxes.try_emplace(address, std::move(mailbox)).second;
    }
    done(taken);
}

void LocalRegistry::release(const std::string& address, std::uint64_t connection_id) {
    release_if_held(address, connection_id);
}

bool LocalRegistry::release_if_held(const std::string& address, std::uint64_t connection_id) {
    Shard& shard = shard_of(address);
    std::lock_guard guard(shard.lock);
    const auto found = shard.mailboxes.find(address);
    if (found == shard.mailboxes.end() || found->second.connection_id != connection_id) return false;
    shard.mailboxes.erase(found);
    return true;
}

bool LocalRegistry::holds(const std::string& address, std::uint64_t connection_id) const {
    const Shard& shard = shard_of(address);
    std::lock_guard guard(shard.lock);
    const auto found = shard.mailboxes.find(address);
    return found != shard.mailboxes.end() && found->second.connection_id == connection_id;
}

void LocalRegistry::evict(const std::string& address) {
    std::function<void()> evicted;
    {
        Shard& shard = shard_of(address);
        std::lock_guard guard(shard.lock);
        const auto found = shard.mailboxes.find(address);
        if (found == shard.mailboxes.end()) return;
        evicted = std::move(found->second.evicted);
        shard.mailboxes.erase(found);
    }
    if (evicted) evicted();
}

std::vector<std::string> LocalRegistry::addresses() const {
    std::vector<std::string> all;
    for (const Shard& shard : shards_) {
        std::lock_guard guard(shard.lock);
        for (const auto& [address, mailbox] : shard.mailboxes) all.push_back(address);
    }
    return all;
}

bool LocalRegistry::deliver_local(const std::string& recipient, std::string text) {
    // `deliver` only posts to the connection's executor, so it runs under the lock rather
    // than on a copy of the function made for every message.
    Shard& shard = shard_of(recipient);
    std::lock_guard guard(shard.lock);
    const auto found = shard.mailboxes.find(recipient);
    if (found == shard.mailboxes.end()) return false;
    found->second.deliver(std::move(text));
    return true;
}

void LocalRegistry::relay(const std::string& recipient, std::string text) {
    if (!deliver_local(recipient, std::move(text)))
        log_dropped_relay(recipient, "not registered");
}

void LocalRegistry::notify(const std::string& recipient, std::string text, std::function<void()> done) {
    deliver_local(recipient, std::move(text));
    done();
}

std::size_t LocalRegistry::size() const {
    std::size_t count = 0;
    for (const Shard& shard : shards_) {
        std::lock_guard guard(shard.lock);
        count += shard.mailboxes.size();
    }
    return count;
}

}  // namespace corvane::server
