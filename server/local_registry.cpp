#include "server/local_registry.h"

#include "server/addresses.h"
#include "server/log_throttle.h"
#include "server/server_log.h"

namespace corvane::server {

void LocalRegistry::claim(const std::string& address, Mailbox mailbox, std::function<void(bool)> done) {
    bool taken = false;
    {
        std::lock_guard guard(lock_);
        taken = mailboxes_.try_emplace(address, std::move(mailbox)).second;
    }
    done(taken);
}

void LocalRegistry::release(const std::string& address, std::uint64_t connection_id) {
    release_if_held(address, connection_id);
}

bool LocalRegistry::release_if_held(const std::string& address, std::uint64_t connection_id) {
    std::lock_guard guard(lock_);
    const auto found = mailboxes_.find(address);
    if (found == mailboxes_.end() || found->second.connection_id != connection_id) return false;
    mailboxes_.erase(found);
    return true;
}

bool LocalRegistry::holds(const std::string& address, std::uint64_t connection_id) const {
    std::lock_guard guard(lock_);
    const auto found = mailboxes_.find(address);
    return found != mailboxes_.end() && found->second.connection_id == connection_id;
}

void LocalRegistry::evict(const std::string& address) {
    std::function<void()> evicted;
    {
        std::lock_guard guard(lock_);
        const auto found = mailboxes_.find(address);
        if (found == mailboxes_.end()) return;
        evicted = std::move(found->second.evicted);
        mailboxes_.erase(found);
    }
    if (evicted) evicted();
}

std::vector<std::string> LocalRegistry::addresses() const {
    std::lock_guard guard(lock_);
    std::vector<std::string> all;
    all.reserve(mailboxes_.size());
    for (const auto& [address, mailbox] : mailboxes_) all.push_back(address);
    return all;
}

bool LocalRegistry::deliver_local(const std::string& recipient, std::string text) {
    // `deliver` only posts to the connection's executor, so it runs under the lock rather
    // than on a copy of the function made for every message.
    std::lock_guard guard(lock_);
    const auto found = mailboxes_.find(recipient);
    if (found == mailboxes_.end()) return false;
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
    std::lock_guard guard(lock_);
    return mailboxes_.size();
}

}  // namespace corvane::server
