#include "server/redis_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <stdexcept>

#include "server/server_log.h"
#include "server/tunables.h"

namespace corvane::server {

// Parts are taken off one by one: after the scheme, "ana:pw@db:6380/2" loses "/2", then "ana:pw@",
// then ":6380", which leaves the host "db". The catch around the whole function also covers
// std::stoi, which throws a logic_error for a missing or too large number.
RedisEndpoint parse_redis_url(const std::string& url) try {
    constexpr std::string_view scheme = "redis://";
    if (!url.starts_with(scheme)) throw std::invalid_argument("a Redis URL starts with redis://");
    std::string rest = url.substr(scheme.size());
    RedisEndpoint endpoint;
    if (const auto slash = rest.find('/'); slash != std::string::npos) {
        const std::string db = rest.substr(slash + 1);
        rest.resize(slash);
        if (!db.empty()) endpoint.database = std::stoi(db);
    }
    // Searched from the right, so a password may contain "@"; a "/" in it would already have been
    // taken for the start of the database.
    if (const auto at = rest.rfind('@'); at != std::string::npos) {
        std::string credentials = rest.substr(0, at);
        rest = rest.substr(at + 1);
        const auto colon = credentials.find(':');
        if (colon == std::string::npos) {
            endpoint.user = credentials;
        } else {
            endpoint.user = credentials.substr(0, colon);
            endpoint.password = credentials.substr(colon + 1);
        }
    }
    // "[IPV6]:PORT", "[IPV6]", "HOST:PORT", "HOST"; an IPv6 address needs its brackets.
    if (!rest.empty() && rest.front() == '[') {
        // For "[::1]:7000" the bracket closes at index 4, so `after` is ":7000" and the host is
        // the 3 characters from index 1.
        const auto close = rest.find(']');
        if (close == std::string::npos) throw std::invalid_argument("unclosed [");
        const std::string after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') throw std::invalid_argument("text after ]");
            endpoint.port = std::stoi(after.substr(1));
        }
        rest = rest.substr(1, close - 1);
    } else if (const auto colon = rest.find(':'); colon != std::string::npos) {
        endpoint.port = std::stoi(rest.substr(colon + 1));
        rest.resize(colon);
    }
    if (!rest.empty()) endpoint.host = rest;
    if (endpoint.port <= 0 || endpoint.port > 65535) throw std::invalid_argument("bad Redis port");
    return endpoint;
} catch (const std::logic_error&) {
    // Never the URL itself in the message: it may hold a password.
    throw std::invalid_argument("malformed Redis URL");
}

namespace {

struct ReplyFree {
    void operator()(void* reply) const { freeReplyObject(reply); }
};

// For the set-up, while the context still blocks. A null reply (timeout or broken link) and an
// error reply both count as failure. Lengths go along with the pointers, so an argument may hold
// spaces or zero bytes.
bool run_blocking(redisContext* context, std::vector<std::string> arguments) {
    std::vector<const char*> argv;
    std::vector<size_t> lengths;
    for (const auto& argument : arguments) {
        argv.push_back(argument.data());
        lengths.push_back(argument.size());
    }
    std::unique_ptr<redisReply, ReplyFree> reply(static_cast<redisReply*>(
        redisCommandArgv(context, static_cast<int>(argv.size()), argv.data(), lengths.data())));
    return reply && reply->type != REDIS_REPLY_ERROR;
}

// Tells a published text from an answer to a command, so that only answers clear a deadline in
// serve().
bool is_published_message(const redisReply* reply) {
    if (!reply || reply->type != REDIS_REPLY_ARRAY || reply->elements < 1) return false;
    const redisReply* kind = reply->element[0];
    if (kind->type != REDIS_REPLY_STRING) return false;
    const std::string_view text(kind->str, kind->len);
    return text == "message" || text == "pmessage";
}

}  // namespace

redisContext* RedisLink::connect() const {
    // 1500 ms becomes 1 s and 500000 µs.
    const timeval timeout{kCommandDeadline.count() / 1000, (kCommandDeadline.count() % 1000) * 1000};
    redisContext* context = redisConnectWithTimeout(endpoint_.host.c_str(), endpoint_.port, timeout);
    // A context with an error set still has to be freed; it is null only when it could not be
    // allocated.
    if (!context || context->err) {
        if (context) redisFree(context);
        return nullptr;
    }
    // The set-up's own commands wait no longer than any other; the kernel probes a quiet link.
    redisSetTimeout(context, timeout);
    redisEnableKeepAlive(context);
    // AUTH comes before SELECT, which Redis refuses until a required password is given. A
    // subscriber skips SELECT, as channels do not belong to a database.
    std::vector<std::string> auth{"AUTH"};
    if (!endpoint_.user.empty()) auth.push_back(endpoint_.user);
    auth.push_back(endpoint_.password);
    if ((!endpoint_.password.empty() && !run_blocking(context, auth)) ||
        (!subscriber_ && endpoint_.database != 0 && !run_blocking(context, {"SELECT", std::to_string(endpoint_.database)}))) {
        redisFree(context);
        return nullptr;
    }
    // From here on the thread polls: reads and writes must not block.
    ::fcntl(context->fd, F_SETFL, ::fcntl(context->fd, F_GETFL) | O_NONBLOCK);
    // hiredis has to know as well: with this flag set it takes "would block" for a broken
    // connection.
    context->flags &= ~REDIS_BLOCK;
    return context;
}

RedisLink::RedisLink(RedisEndpoint endpoint, bool subscriber, ReplyHandler on_push, std::function<void()> on_reconnect,
                     std::function<void()> on_lost)
    : endpoint_(std::move(endpoint)),
      subscriber_(subscriber),
      on_push_(std::move(on_push)),
      on_reconnect_(std::move(on_reconnect)),
      on_lost_(std::move(on_lost)) {
    // The first connection is made on the caller's thread so that a failure can be thrown from
    // here. The thread starts last, once the context and the eventfd it uses are set.
    context_ = connect();
    if (!context_) throw std::runtime_error("cannot reach Redis at " + endpoint_.host + ":" + std::to_string(endpoint_.port));
    wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    thread_ = std::thread([this] { run(); });
}

RedisLink::~RedisLink() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake();
    // serve() finishes queued and sent commands before it ends on a stop. The eventfd is closed
    // after the join because the thread polls it.
    thread_.join();
    ::close(wake_fd_);
}

void RedisLink::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_fd_, &one, sizeof one);
}

void RedisLink::command(std::vector<std::string> arguments, ReplyHandler on_reply) {
    {
        std::unique_lock guard(lock_);
        if (!connected_) {
            // No connection to wait for: the caller learns it now.
            guard.unlock();
            if (on_reply) on_reply(nullptr);
            return;
        }
        // If the connection has just broken, run() finds this entry in the queue and answers it
        // with null.
        queue_.push_back({std::move(arguments), std::move(on_reply)});
    }
    wake();
}

void RedisLink::flush(std::chrono::milliseconds limit) {
    std::unique_lock guard(lock_);
    // `in_flight_` falls only after a callback has returned, so commands queued by that callback
    // are waited for too. In subscriber mode it falls as soon as commands are buffered, before
    // they are confirmed.
    idle_.wait_for(guard, limit, [&] { return queue_.empty() && in_flight_ == 0; });
}

void RedisLink::run() {
    redisContext* context = context_;
    bool connected_before = true;
    for (;;) {
        if (context) {
            if (connected_before) {
                connected_before = false;
            } else {
                {
                    std::lock_guard guard(lock_);
                    connected_ = true;
                }
                log_line("redis: connected again");
                if (on_reconnect_) on_reconnect_();
            }
            const bool broke = !serve(context);
            redisFree(context);
            context = nullptr;
            if (!broke) return;
            log_line("redis: connection lost");
            {
                std::lock_guard guard(lock_);
                connected_ = false;
            }
            if (on_lost_) on_lost_();
        }
        {
            std::unique_lock guard(lock_);
            // Commands cannot wait for a connection that may never come back.
            std::deque<Queued> failed;
            failed.swap(queue_);
            guard.unlock();
            for (auto& queued : failed)
                if (queued.on_reply) queued.on_reply(nullptr);
            guard.lock();
            idle_.notify_all();
            if (idle_.wait_for(guard, kRedisReconnectPause, [&] { return stopping_; })) return;
        }
        context = connect();
    }
}

bool RedisLink::serve(redisContext* context) {
    using Clock = std::chrono::steady_clock;
    std::deque<ReplyHandler> waiting;
    // When each command's answer is due, oldest first (in subscriber mode: the confirmations
    // and PING's answer; published messages are not answers).
    std::deque<Clock::time_point> due;
    Clock::time_point last_sent = Clock::now();
    auto fail_waiting = [&] {
        for (auto& handler : waiting)
            if (handler) handler(nullptr);
        std::lock_guard guard(lock_);
        in_flight_ = 0;
        idle_.notify_all();
    };
    for (;;) {
        std::deque<Queued> batch;
        bool stopping = false;
        {
            std::lock_guard guard(lock_);
            batch.swap(queue_);
            in_flight_ += batch.size();
            stopping = stopping_;
        }
        if (stopping && batch.empty() && waiting.empty()) return true;
        const auto now = Clock::now();
        if (batch.empty() && due.empty() && now - last_sent >= kRedisPingAfter) {
            batch.push_back({{"PING"}, {}});
            std::lock_guard guard(lock_);
            ++in_flight_;
        }
        if (!batch.empty()) last_sent = now;
        for (auto& queued : batch) {
            due.push_back(now + kCommandDeadline);
            std::vector<const char*> argv;
            std::vector<size_t> lengths;
            for (const auto& argument : queued.arguments) {
                argv.push_back(argument.data());
                lengths.push_back(argument.size());
            }
            redisAppendCommandArgv(context, static_cast<int>(argv.size()), argv.data(), lengths.data());
            if (!subscriber_) waiting.push_back(std::move(queued.on_reply));
        }
        if (subscriber_ && !batch.empty()) {
            std::lock_guard guard(lock_);
            in_flight_ -= batch.size();
            idle_.notify_all();
        }
        int written_all = 0;
        if (redisBufferWrite(context, &written_all) == REDIS_ERR) {
            fail_waiting();
            return false;
        }
        pollfd fds[2] = {{context->fd, static_cast<short>(POLLIN | (written_all ? 0 : POLLOUT)), 0},
                         {wake_fd_, POLLIN, 0}};
        if (::poll(fds, 2, 100) < 0 && errno != EINTR) {
            fail_waiting();
            return false;
        }
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto read = ::read(wake_fd_, &count, sizeof count);
        }
        if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
            if (redisBufferRead(context) == REDIS_ERR) {
                fail_waiting();
                return false;
            }
            for (;;) {
                void* raw = nullptr;
                if (redisGetReplyFromReader(context, &raw) == REDIS_ERR) {
                    fail_waiting();
                    return false;
                }
                if (!raw) break;
                std::unique_ptr<redisReply, ReplyFree> reply(static_cast<redisReply*>(raw));
                if (subscriber_) {
                    if (!is_published_message(reply.get()) && !due.empty()) due.pop_front();
                    if (on_push_) on_push_(reply.get());
                    continue;
                }
                if (!due.empty()) due.pop_front();
                if (waiting.empty()) continue;
                ReplyHandler handler = std::move(waiting.front());
                waiting.pop_front();
                if (handler) handler(reply.get());
                std::lock_guard guard(lock_);
                --in_flight_;
                idle_.notify_all();
            }
        }
        if (!due.empty() && Clock::now() > due.front()) {
            log_line("redis: no answer within {} ms", kCommandDeadline.count());
            fail_waiting();
            return false;
        }
    }
}

}  // namespace corvane::server
