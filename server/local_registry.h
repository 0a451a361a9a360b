// Registrations of one server instance, kept in process.
#pragma once

#include <array>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "server/registry.h"

namespace corvane::server {

class LocalRegistry final : public Registry {
public:
    void claim(const std::string& address, Mailbox mailbox, std::function<void(bool)> done) override;
    void release(const std::string& address, std::uint64_t connection_id) override;
    void relay(const std::string& recipient, std::string text) override;
    void notify(const std::string& recipient, std::string text, std::function<void()> done) override;

    // For the Redis registry, which keeps the local part here: delivers if present.
    bool deliver_local(const std::string& recipient, std::string text);
    // Like release(); true when it did give the address up.
    bool release_if_held(const std::string& address, std::uint64_t connection_id);
    bool holds(const std::string& address, std::uint64_t connection_id) const;
    // Takes the address from whoever holds it here and tells that connection.
    void evict(const std::string& address);
    std::vector<std::string> addresses() const;
    std::size_t size() const;

private:
    // Every relayed text looks its recipient up, from every worker thread at once: the
    // addresses are spread over shards with a lock each, so that two texts meet on a lock
    // only when their recipients share a shard.
    static constexpr std::size_t kShards = 64;
    struct alignas(64) Shard {
        mutable std::mutex lock;
        std::unordered_map<std::string, Mailbox> mailboxes;
    };
    Shard& shard_of(const std::string& address);
    const Shard& shard_of(const std::string& address) const;

    std::array<Shard, kShards> shards_;
};

}  // namespace corvane::server
