// One connection to Redis, driven by a thread of its own so that no server thread ever
// waits on Redis: commands are queued from any thread and pipelined; each reply goes to
// the callback queued with its command, in order. In subscriber mode every reply (the
// confirmations and the published messages) goes to the push handler instead.
//
// Every command has a deadline, and a quiet link sends PING now and then: a Redis that
// stops answering (paused, or its host gone without a word) counts as a broken
// connection within kCommandDeadline, instead of holding registrations for good.
//
// When the connection breaks, queued callbacks get a null reply, `on_lost` runs, commands
// fail at once while there is no connection, the link connects again every second, and
// `on_reconnect` runs so that the owner can restore its state.
#pragma once

#include <hiredis/hiredis.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvane::server {

// redis://[[USER]:PASSWORD@]HOST[:PORT][/DB]
struct RedisEndpoint {
    std::string host = "127.0.0.1";
    int port = 6379;
    std::string user;  // with a password: AUTH USER PASSWORD (Redis 6 ACL users)
    std::string password;
    int database = 0;
};
// Throws std::invalid_argument on a malformed URL.
RedisEndpoint parse_redis_url(const std::string& url);

class RedisLink {
public:
    // The reply, or nullptr when the connection failed before it came; owned by the link.
    using ReplyHandler = std::function<void(const redisReply*)>;

    // Connects at once (throws std::runtime_error when Redis cannot be reached).
    RedisLink(RedisEndpoint endpoint, bool subscriber, ReplyHandler on_push = {},
              std::function<void()> on_reconnect = {}, std::function<void()> on_lost = {});
    ~RedisLink();
    RedisLink(const RedisLink&) = delete;
    RedisLink& operator=(const RedisLink&) = delete;

    void command(std::vector<std::string> arguments, ReplyHandler on_reply = {});
    // Waits until every command queued so far has been answered, or `limit` has passed.
    void flush(std::chrono::milliseconds limit);

private:
    struct Queued {
        std::vector<std::string> arguments;
        ReplyHandler on_reply;
    };

    redisContext* connect() const;
    void run();
    bool serve(redisContext* context);  // false when the connection broke
    void wake();

    const RedisEndpoint endpoint_;
    const bool subscriber_;
    const ReplyHandler on_push_;
    const std::function<void()> on_reconnect_;
    const std::function<void()> on_lost_;
    int wake_fd_ = -1;

    std::mutex lock_;
    std::condition_variable idle_;
    std::deque<Queued> queue_;
    std::size_t in_flight_ = 0;
    bool stopping_ = false;
    bool connected_ = true;

    redisContext* context_ = nullptr;  // only on the link's thread after construction
    std::thread thread_;
};

}  // namespace corvane::server
