// Registrations shared by several server instances through Redis.
//
//   corvane-signal:address:<digest>    the id of the instance holding the address; it
//                                      expires unless that instance keeps renewing it,
//                                      so a killed instance's addresses free themselves
//   corvane-signal:relay:<digest>      the pub/sub channel of an address, subscribed by
//                                      the instance holding it
//
// An address holds its pairing id, a bearer secret: Redis sees only its HMAC-SHA-256
// under a key that all instances share (read from a file), so neither KEYS nor PUBSUB
// CHANNELS nor a look at Redis's memory gives one away.
//
// A renewal that finds another instance holding an address ends the local holder.
// Texts between two connections of one instance never go through Redis.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "server/local_registry.h"
#include "server/redis_link.h"
#include "server/registry.h"

namespace corvane::server {

class RedisRegistry final : public Registry {
public:
    // `expiry`: how long an address outlives its instance; it is renewed every third of it.
    // `key`: the instances' shared secret for the digests (at least 16 bytes).
    RedisRegistry(const RedisEndpoint& endpoint, std::string key,
                  std::chrono::milliseconds expiry = std::chrono::seconds(15));
    ~RedisRegistry() override;

    void claim(const std::string& address, Mailbox mailbox, std::function<void(bool)> done) override;
    void release(const std::string& address, std::uint64_t connection_id) override;
    void relay(const std::string& recipient, std::string text) override;
    void notify(const std::string& recipient, std::string text, std::function<void()> done) override;
    void shutdown() override;

private:
    void on_push(const redisReply* reply);
    // The subscriber connection broke: claims waiting for their channel fail.
    void subscriptions_lost();
    void fail_subscription(const std::string& channel);
    std::string digest(const std::string& address) const;
    std::string key_of(const std::string& address) const;
    std::string channel_of(const std::string& address) const;
    void renew_all();
    void heartbeat();

    const std::string instance_;
    const std::string key_;
    const std::chrono::milliseconds expiry_;
    LocalRegistry local_;

    // Claims waiting for their channel's subscription to be confirmed, by channel.
    std::mutex subscribe_lock_;
    std::multimap<std::string, std::function<void(bool)>> subscribing_;
    // The address behind each channel held here (a digest cannot be read back).
    std::map<std::string, std::string> channels_;

    std::unique_ptr<RedisLink> commands_;
    std::unique_ptr<RedisLink> subscriber_;

    std::mutex heartbeat_lock_;
    std::condition_variable heartbeat_wake_;
    bool stopping_ = false;
    std::thread heartbeat_;
};

}  // namespace corvane::server
