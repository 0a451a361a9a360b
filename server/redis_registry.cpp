#include "server/redis_registry.h"

#include <openssl/rand.h>

#include <fmt/format.h>

#include "server/addresses.h"
#include "server/log_throttle.h"
#include "server/server_log.h"

namespace corvane::server {
namespace {

constexpr std::string_view kAddressKey = "corvane-signal:address:";
constexpr std::string_view kRelayChannel = "corvane-signal:relay:";

// Takes the address unless another instance holds it; renews it when we do.
constexpr const char* kClaimScript = R"(
local owner = redis.call('GET', KEYS[1])
if owner and owner ~= ARGV[1] then return 0 end
redis.call('SET', KEYS[1], ARGV[1], 'PX', ARGV[2])
return 1)";

// Frees the address only if we still hold it.
constexpr const char* kReleaseScript = R"(
if redis.call('GET', KEYS[1]) == ARGV[1] then return redis.call('DEL', KEYS[1]) end
return 0)";

std::string random_instance_id() {
    unsigned char bytes[8];
    RAND_bytes(bytes, sizeof bytes);
    std::string id;
    for (unsigned char byte : bytes) id += fmt::format("{:02x}", byte);
    return id;
}

std::string key_of(const std::string& address) { return std::string(kAddressKey) + address; }
std::string channel_of(const std::string& address) { return std::string(kRelayChannel) + address; }

bool is_integer(const redisReply* reply, long long value) {
    return reply && reply->type == REDIS_REPLY_INTEGER && reply->integer == value;
}

}  // namespace

RedisRegistry::RedisRegistry(const std::string& url, std::chrono::milliseconds expiry)
    : instance_(random_instance_id()), expiry_(expiry) {
    const RedisEndpoint endpoint = parse_redis_url(url);
    commands_ = std::make_unique<RedisLink>(endpoint, false, RedisLink::ReplyHandler{}, [this] { renew_all(); });
    subscriber_ = std::make_unique<RedisLink>(
        endpoint, true, [this](const redisReply* reply) { on_push(reply); },
        [this] {
            // A new subscriber connection has no subscriptions: make them again.
            for (const auto& address : local_.addresses()) subscriber_->command({"SUBSCRIBE", channel_of(address)});
        });
    heartbeat_ = std::thread([this] { heartbeat(); });
    log_line("redis: instance {}", instance_);
}

RedisRegistry::~RedisRegistry() { shutdown(); }

void RedisRegistry::shutdown() {
    {
        std::lock_guard guard(heartbeat_lock_);
        if (stopping_) return;
        stopping_ = true;
    }
    heartbeat_wake_.notify_all();
    heartbeat_.join();
    commands_->flush(std::chrono::seconds(2));
    subscriber_.reset();
    commands_.reset();
}

void RedisRegistry::claim(const std::string& address, Mailbox mailbox, std::function<void(bool)> done) {
    const std::uint64_t connection = mailbox.connection_id;
    bool taken_here = false;
    local_.claim(address, std::move(mailbox), [&](bool taken) { taken_here = taken; });
    if (!taken_here) {
        done(false);
        return;
    }
    auto finish = std::make_shared<std::function<void(bool)>>(std::move(done));
    commands_->command(
        {"EVAL", kClaimScript, "1", key_of(address), instance_, std::to_string(expiry_.count())},
        [this, address, connection, finish](const redisReply* reply) {
            if (!is_integer(reply, 1)) {
                if (!reply) log_line("redis: claim of {} failed: no connection", loggable_address(address));
                local_.release(address, connection);
                (*finish)(false);
                return;
            }
            if (!local_.holds(address, connection)) {
                // The connection went while we asked: give the address back.
                commands_->command({"EVAL", kReleaseScript, "1", key_of(address), instance_});
                (*finish)(false);
                return;
            }
            // Only once the channel is ours may the peer's texts come: the claim is done then.
            {
                std::lock_guard guard(subscribe_lock_);
                subscribing_.emplace(channel_of(address), [finish] { (*finish)(true); });
            }
            subscriber_->command({"SUBSCRIBE", channel_of(address)});
        });
}

void RedisRegistry::release(const std::string& address, std::uint64_t connection_id) {
    if (!local_.release_if_held(address, connection_id)) return;
    subscriber_->command({"UNSUBSCRIBE", channel_of(address)});
    commands_->command({"EVAL", kReleaseScript, "1", key_of(address), instance_});
}

void RedisRegistry::relay(const std::string& recipient, std::string text) {
    if (local_.deliver_local(recipient, text)) return;
    commands_->command({"PUBLISH", channel_of(recipient), std::move(text)}, [recipient](const redisReply* reply) {
        if (!is_integer(reply, 0) && reply) return;
        log_dropped_relay(recipient, reply ? "not registered" : "no connection");
    });
}

void RedisRegistry::on_push(const redisReply* reply) {
    if (!reply || reply->type != REDIS_REPLY_ARRAY || reply->elements < 3) return;
    const redisReply* kind = reply->element[0];
    const redisReply* channel = reply->element[1];
    if (kind->type != REDIS_REPLY_STRING || channel->type != REDIS_REPLY_STRING) return;
    const std::string_view kind_text(kind->str, kind->len);
    std::string channel_text(channel->str, channel->len);
    if (kind_text == "subscribe") {
        std::function<void()> confirmed;
        {
            std::lock_guard guard(subscribe_lock_);
            const auto found = subscribing_.find(channel_text);
            if (found == subscribing_.end()) return;
            confirmed = std::move(found->second);
            subscribing_.erase(found);
        }
        confirmed();
        return;
    }
    if (kind_text != "message" || reply->element[2]->type != REDIS_REPLY_STRING) return;
    if (!channel_text.starts_with(kRelayChannel)) return;
    // A text that arrives after the address was given up here is dropped.
    local_.deliver_local(channel_text.substr(kRelayChannel.size()),
                         std::string(reply->element[2]->str, reply->element[2]->len));
}

void RedisRegistry::renew_all() {
    for (const auto& address : local_.addresses()) {
        commands_->command({"EVAL", kClaimScript, "1", key_of(address), instance_, std::to_string(expiry_.count())},
                           [address](const redisReply* reply) {
                               if (reply && is_integer(reply, 0))
                                   log_line("redis: {} is held by another instance", loggable_address(address));
                           });
    }
}

void RedisRegistry::heartbeat() {
    std::unique_lock guard(heartbeat_lock_);
    while (!heartbeat_wake_.wait_for(guard, expiry_ / 3, [&] { return stopping_; })) {
        guard.unlock();
        renew_all();
        guard.lock();
    }
}

}  // namespace corvane::server
