// Registrations shared by several server instances through Redis.
//
//   corvane-signal:address:<address>   the id of the instance holding the address; it
//                                      expires unless that instance keeps renewing it,
//                                      so a killed instance's addresses free themselves
//   corvane-signal:relay:<address>     the pub/sub channel of an address, subscribed by
//                                      the instance holding it
//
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
    explicit RedisRegistry(const std::string& url, std::chrono::milliseconds expiry = std::chrono::seconds(15));
    ~RedisRegistry() override;

    void claim(const std::string& address, Mailbox mailbox, std::function<void(bool)> done) override;
    void release(const std::string& address, std::uint64_t connection_id) override;
    void relay(const std::string& recipient, std::string text) override;
    void shutdown() override;

private:
    void on_push(const redisReply* reply);
    void renew_all();
    void heartbeat();

    const std::string instance_;
    const std::chrono::milliseconds expiry_;
    LocalRegistry local_;

    // Claims waiting for their channel's subscription to be confirmed, by channel.
    std::mutex subscribe_lock_;
    std::multimap<std::string, std::function<void()>> subscribing_;

    std::unique_ptr<RedisLink> commands_;
    std::unique_ptr<RedisLink> subscriber_;

    std::mutex heartbeat_lock_;
    std::condition_variable heartbeat_wake_;
    bool stopping_ = false;
    std::thread heartbeat_;
};

}  // namespace corvane::server
