#include "server/redis_registry.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <stdexcept>

#include <fmt/format.h>

#include "server/addresses.h"
#include "server/log_throttle.h"
#include "server/server_log.h"
#include "server/tunables.h"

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

// New at each start, so keys left by an earlier run count as another instance's until they expire.
// Two digits per byte (5 becomes "05") keep the id at 16 characters.
std::string random_instance_id() {
    unsigned char bytes[8];
    RAND_bytes(bytes, sizeof bytes);
    std::string id;
    for (unsigned char byte : bytes) id += fmt::format("{:02x}", byte);
    return id;
}

// False for null and error replies as well, whatever the value asked for.
bool is_integer(const redisReply* reply, long long value) {
    return reply && reply->type == REDIS_REPLY_INTEGER && reply->integer == value;
}

}  // namespace

// Redis keys and channels carry this HMAC-SHA256, 64 hex digits, in place of the address.
// Instances with different keys get different digests and would not find each other's peers.
std::string RedisRegistry::digest(const std::string& address) const {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()), reinterpret_cast<const unsigned char*>(address.data()),
         address.size(), mac, &size);
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) hex += fmt::format("{:02x}", mac[i]);
    return hex;
}

std::string RedisRegistry::key_of(const std::string& address) const { return std::string(kAddressKey) + digest(address); }
std::string RedisRegistry::channel_of(const std::string& address) const {
    return std::string(kRelayChannel) + digest(address);
}

RedisRegistry::RedisRegistry(const RedisEndpoint& endpoint, std::string key, std::chrono::milliseconds expiry)
    : instance_(random_instance_id()), key_(std::move(key)), expiry_(expiry) {
    if (key_.size() < 16) throw std::invalid_argument("the Redis key must be at least 16 bytes");
    // Made before the subscriber, whose callbacks can reach release() and so this link. The
    // heartbeat starts last for the same reason.
    commands_ = std::make_unique<RedisLink>(endpoint, false, RedisLink::ReplyHandler{}, [this] { renew_all(); });
    subscriber_ = std::make_unique<RedisLink>(
        endpoint, true, [this](const redisReply* reply) { on_push(reply); },
        [this] {
            // A new subscriber connection has no subscriptions: make them again.
            for (const auto& address : local_.addresses()) subscriber_->command({"SUBSCRIBE", channel_of(address)});
        },
        [this] { subscriptions_lost(); });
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
    commands_->flush(kRedisFlushLimit);
    subscriber_.reset();
    commands_.reset();
}

void RedisRegistry::claim(const std::string& address, Mailbox mailbox, std::function<void(bool)> done) {
    const std::uint64_t connection = mailbox.connection_id;
    bool taken_here = false;
    // The local registry calls back before it returns, so the capture by reference holds.
    local_.claim(address, std::move(mailbox), [&](bool taken) { taken_here = taken; });
    if (!taken_here) {
        done(false);
        return;
    }
    auto finish = std::make_shared<std::function<void(bool)>>(std::move(done));
    commands_->command(
        {"EVAL", kClaimScript, "1", key_of(address), instance_, std::to_string(expiry_.count())},
        [this, address, connection, finish](const redisReply* reply) {
            // 0 means that another instance holds the address. Only the local entry is dropped,
            // since nothing has been subscribed yet.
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
            const std::string channel = channel_of(address);
            {
                std::lock_guard guard(subscribe_lock_);
                // Both entries are in place before SUBSCRIBE is queued: its confirmation arrives
                // on the subscriber's thread and could otherwise find nothing to finish.
                channels_[channel] = address;
                subscribing_.emplace(channel, [this, address, connection, finish](bool subscribed) {
                    if (!subscribed) release(address, connection);
                    (*finish)(subscribed);
                });
            }
            // The callback runs only with null, for a command that was not sent; confirmations
            // come through on_push(). It may run inside this very call, and fail_subscription()
            // takes `subscribe_lock_`, so the lock has to be free by now.
            subscriber_->command({"SUBSCRIBE", channel}, [this, channel](const redisReply* reply) {
                if (!reply) fail_subscription(channel);
            });
        });
}

void RedisRegistry::release(const std::string& address, std::uint64_t connection_id) {
    // False after an eviction or when a newer connection holds the address; the channel and the
    // key are then not this caller's to give up.
    if (!local_.release_if_held(address, connection_id)) return;
    const std::string channel = channel_of(address);
    {
        std::lock_guard guard(subscribe_lock_);
        channels_.erase(channel);
    }
    subscriber_->command({"UNSUBSCRIBE", channel});
    commands_->command({"EVAL", kReleaseScript, "1", key_of(address), instance_});
}

void RedisRegistry::relay(const std::string& recipient, std::string text) {
    // Passed as a copy, since PUBLISH still needs the text when nobody here holds the address.
    if (local_.deliver_local(recipient, text)) return;
    commands_->command({"PUBLISH", channel_of(recipient), std::move(text)}, [recipient](const redisReply* reply) {
        // PUBLISH answers with the number of subscribers reached: 1 returns quietly, 0 is logged
        // as not registered, and null as no connection.
        if (!is_integer(reply, 0) && reply) return;
        log_dropped_relay(recipient, reply ? "not registered" : "no connection");
    });
}

void RedisRegistry::notify(const std::string& recipient, std::string text, std::function<void()> done) {
    if (local_.deliver_local(recipient, text)) {
        done();
        return;
    }
    // Redis answers a PUBLISH once it has passed the text to the channel's subscribers: an
    // instance that subscribes after that answer does not get it.
    commands_->command({"PUBLISH", channel_of(recipient), std::move(text)},
                       [done = std::move(done)](const redisReply*) { done(); });
}

void RedisRegistry::on_push(const redisReply* reply) {
    // Confirmations and messages have three elements: kind, channel and a count or text. PING's
    // answer in this mode has two and stops here.
    if (!reply || reply->type != REDIS_REPLY_ARRAY || reply->elements < 3) return;
    const redisReply* kind = reply->element[0];
    const redisReply* channel = reply->element[1];
    if (kind->type != REDIS_REPLY_STRING || channel->type != REDIS_REPLY_STRING) return;
    const std::string_view kind_text(kind->str, kind->len);
    std::string channel_text(channel->str, channel->len);
    if (kind_text == "subscribe") {
        std::function<void(bool)> confirmed;
        {
            std::lock_guard guard(subscribe_lock_);
            const auto found = subscribing_.find(channel_text);
            // Subscriptions made again after a reconnect have no claim waiting for them.
            if (found == subscribing_.end()) return;
            confirmed = std::move(found->second);
            subscribing_.erase(found);
        }
        confirmed(true);
        return;
    }
    // The third element is checked only now because in a confirmation it is a number.
    if (kind_text != "message" || reply->element[2]->type != REDIS_REPLY_STRING) return;
    std::string address;
    {
        std::lock_guard guard(subscribe_lock_);
        const auto found = channels_.find(channel_text);
        // A text that arrives after the address was given up here is dropped.
        if (found == channels_.end()) return;
        address = found->second;
    }
    local_.deliver_local(address, std::string(reply->element[2]->str, reply->element[2]->len));
}

void RedisRegistry::fail_subscription(const std::string& channel) {
    std::vector<std::function<void(bool)>> failed;
    {
        std::lock_guard guard(subscribe_lock_);
        // A channel can have several claims waiting, when its address was given up and claimed
        // again before the first confirmation came.
        auto [begin, end] = subscribing_.equal_range(channel);
        for (auto it = begin; it != end; ++it) failed.push_back(std::move(it->second));
        subscribing_.erase(begin, end);
    }
    for (auto& fail : failed) fail(false);
}

// Fails the claims whose confirmation can no longer come. Settled registrations stay in `local_`
// and are subscribed again on reconnect.
void RedisRegistry::subscriptions_lost() {
    std::multimap<std::string, std::function<void(bool)>> failed;
    {
        std::lock_guard guard(subscribe_lock_);
        failed.swap(subscribing_);
    }
    for (auto& [channel, fail] : failed) fail(false);
}

// Runs on the heartbeat's thread and, after a reconnect, on the command link's. The claim script
// also sets a key again that has expired meanwhile.
void RedisRegistry::renew_all() {
    for (const auto& address : local_.addresses()) {
        commands_->command({"EVAL", kClaimScript, "1", key_of(address), instance_, std::to_string(expiry_.count())},
                           [this, address](const redisReply* reply) {
                               // Only a clear 0 gives the address up; with null, as in an outage,
                               // peers stay registered here.
                               if (!is_integer(reply, 0)) return;
                               // Another instance took it (after a partition, say): ours must go.
                               log_line("redis: {} is held by another instance", loggable_address(address));
                               const std::string channel = channel_of(address);
                               {
                                   std::lock_guard guard(subscribe_lock_);
                                   channels_.erase(channel);
                               }
                               // Once evicted, the connection's own release() finds no entry and
                               // returns early, so UNSUBSCRIBE has to be sent from here.
                               local_.evict(address);
                               subscriber_->command({"UNSUBSCRIBE", channel});
                           });
    }
}

void RedisRegistry::heartbeat() {
    std::unique_lock guard(heartbeat_lock_);
    // With an expiry of 30 s this renews every 10 s, so one missed renewal does not lose the key.
    // wait_for() gives false on a timeout and true once `stopping_` is set.
    while (!heartbeat_wake_.wait_for(guard, expiry_ / 3, [&] { return stopping_; })) {
        // Let go during the renewal so that shutdown() can set `stopping_` without waiting for it.
        guard.unlock();
        renew_all();
        guard.lock();
    }
}

}  // namespace corvane::server
