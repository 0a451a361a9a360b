// corvane-signal's registrations through a real redis-server on loopback: what Redis gets
// to see of a pairing id, a Redis that stops answering, an address found held by another
// instance, and credentials. Run in a loopback-only network namespace of its own.
#include <gtest/gtest.h>
#include <hiredis/hiredis.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "wire/signaling_records.h"
#include "wire/relay_envelope.h"
#include "server/frame_handling.h"
#include "server/redis_registry.h"
#include "server_under_test.h"
#include "signal_client.h"
#include "free_port.h"

namespace corvane::test {
namespace {

namespace wire = corvane::wire;
namespace sig = corvane::server;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kKey = "0123456789abcdef0123456789abcdef";
const std::string kId = "abcdef-ghijkm-npqrst-uvwxyz";

// redis-server on a loopback port of its own, nothing kept on disk; `extra` arguments
// (an ACL user, say) go after the defaults.
class RedisServer {
public:
    explicit RedisServer(std::vector<std::string> extra = {}) : port_(free_port()) {
        std::vector<std::string> arguments{"/usr/bin/redis-server", "--port", std::to_string(port_), "--bind", "127.0.0.1",
                                           "--save", "", "--appendonly", "no"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        pid_ = ::fork();
        if (pid_ == 0) {
            std::freopen("/dev/null", "w", stdout);
            std::vector<char*> argv;
            for (auto& argument : arguments) argv.push_back(argument.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        const auto end = Clock::now() + 10s;
        while (Clock::now() < end) {
            redisContext* probe = redisConnect("127.0.0.1", port_);
            const bool up = probe && !probe->err;
            if (probe) redisFree(probe);
            if (up) return;
            std::this_thread::sleep_for(20ms);
        }
        ADD_FAILURE() << "redis-server did not start";
    }
    ~RedisServer() {
        ::kill(pid_, SIGCONT);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    unsigned short port() const { return port_; }
    sig::RedisEndpoint endpoint() const {
        sig::RedisEndpoint endpoint;
        endpoint.port = port_;
        return endpoint;
    }
    void pause() { ::kill(pid_, SIGSTOP); }
    void resume() { ::kill(pid_, SIGCONT); }

    // A command's reply as text lines (an array's elements, or the one value).
    std::vector<std::string> run(const std::vector<std::string>& command, const std::string& password = "") const {
        redisContext* context = redisConnect("127.0.0.1", port_);
        std::vector<std::string> lines;
        if (!context || context->err) {
            if (context) redisFree(context);
            return lines;
        }
        if (!password.empty()) freeReplyObject(redisCommand(context, "AUTH %s", password.c_str()));
        std::vector<const char*> argv;
        std::vector<size_t> lengths;
        for (const auto& part : command) {
            argv.push_back(part.data());
            lengths.push_back(part.size());
        }
        auto* reply = static_cast<redisReply*>(redisCommandArgv(context, static_cast<int>(argv.size()), argv.data(), lengths.data()));
        if (reply && reply->type == REDIS_REPLY_ARRAY) {
            for (std::size_t i = 0; i < reply->elements; ++i)
                if (reply->element[i]->str) lines.emplace_back(reply->element[i]->str, reply->element[i]->len);
        } else if (reply && reply->str) {
            lines.emplace_back(reply->str, reply->len);
        }
        if (reply) freeReplyObject(reply);
        redisFree(context);
        return lines;
    }

private:
    unsigned short port_;
    pid_t pid_ = -1;
};

// A TCP path from an instance to Redis that can hold back the instance's first PUBLISH
// until the test lets it go, so that the test decides when Redis hands a notice on.
class HeldPublishPath {
public:
    explicit HeldPublishPath(unsigned short redis_port) : redis_port_(redis_port) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        ::listen(listener_, 8);
        acceptor_ = std::thread([this] { accept_all(); });
    }
    ~HeldPublishPath() {
        stopping_ = true;
        release();
        acceptor_.join();
        for (auto& pump : pumps_) pump.join();
        ::close(listener_);
    }
    sig::RedisEndpoint endpoint() const {
        sig::RedisEndpoint endpoint;
        endpoint.port = port_;
        return endpoint;
    }
    // True once a PUBLISH is held (within `limit`).
    bool wait_held(std::chrono::milliseconds limit) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, limit, [&] { return holding_; });
    }
    void release() {
        std::lock_guard guard(lock_);
        released_ = true;
        changed_.notify_all();
    }

private:
    void accept_all() {
        while (!stopping_) {
            pollfd listening{listener_, POLLIN, 0};
            if (::poll(&listening, 1, 50) <= 0) continue;
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) continue;
            const int redis = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(redis_port_);
            ::connect(redis, reinterpret_cast<sockaddr*>(&address), sizeof address);
            pumps_.emplace_back([this, client, redis] { pump(client, redis); });
        }
    }
    void pump(int client, int redis) {
        char buffer[65536];
        while (!stopping_) {
            pollfd fds[2] = {{client, POLLIN, 0}, {redis, POLLIN, 0}};
            if (::poll(fds, 2, 50) <= 0) continue;
            if (fds[0].revents) {
                const ssize_t got = ::read(client, buffer, sizeof buffer);
                if (got <= 0) break;
                if (std::string_view(buffer, static_cast<std::size_t>(got)).find("PUBLISH") != std::string_view::npos) {
                    std::unique_lock guard(lock_);
                    holding_ = true;
                    changed_.notify_all();
                    changed_.wait(guard, [&] { return released_; });
                }
                if (::write(redis, buffer, static_cast<std::size_t>(got)) != got) break;
            }
            if (fds[1].revents) {
                const ssize_t got = ::read(redis, buffer, sizeof buffer);
                if (got <= 0) break;
                if (::write(client, buffer, static_cast<std::size_t>(got)) != got) break;
            }
        }
        ::close(client);
        ::close(redis);
    }

    const unsigned short redis_port_;
    unsigned short port_ = 0;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::mutex lock_;
    std::condition_variable changed_;
    bool holding_ = false;
    bool released_ = false;
    std::thread acceptor_;
    std::vector<std::thread> pumps_;
};

sig::ServerOptions options() {
    sig::ServerOptions options;
    options.limits.registration_timeout = 5s;
    return options;
}

TEST(RedisRegistry, RedisSeesDigestsOfAddressesNeverThePairingIds) {
    RedisServer redis;
    auto first = std::make_shared<sig::RedisRegistry>(redis.endpoint(), kKey, 3s);
    auto second = std::make_shared<sig::RedisRegistry>(redis.endpoint(), kKey, 3s);
    ServerUnderTest a(options(), {}, first), b(options(), {}, second);
    SignalClient desktop(a.port(), a.ca_file()), browser(b.port(), b.ca_file());
    ASSERT_TRUE(desktop.register_as(wire::desktop_address(kId)));
    ASSERT_TRUE(browser.register_as(wire::browser_address(kId)));
    // Across instances, so through Redis.
    const std::string offer = R"({"key":"RTCSessionDescription","value":"x"})";
    ASSERT_TRUE(desktop.send(wire::envelope_text(offer, kId)));
    EXPECT_EQ(browser.next(3s), offer);

    const auto keys = redis.run({"KEYS", "*"});
    const auto channels = redis.run({"PUBSUB", "CHANNELS"});
    EXPECT_EQ(keys.size(), 2u);
    EXPECT_EQ(channels.size(), 2u);
    for (const auto& group : {std::string("abcdef"), std::string("uvwxyz")}) {
        for (const auto& key : keys) EXPECT_EQ(key.find(group), std::string::npos) << key;
        for (const auto& channel : channels) EXPECT_EQ(channel.find(group), std::string::npos) << channel;
    }
    // Another key makes other digests: an instance without the shared key pairs with no one.
    auto stranger = std::make_shared<sig::RedisRegistry>(redis.endpoint(), "another key, 16 bytes or more", 3s);
    ServerUnderTest c(options(), {}, stranger);
    SignalClient intruder(c.port(), c.ca_file());
    EXPECT_TRUE(intruder.register_as(wire::desktop_address(kId)));  // no clash: another digest
    ASSERT_TRUE(intruder.send(wire::envelope_text("{}", kId)));
    EXPECT_FALSE(browser.next(500ms));
}

// A browser waiting on one instance hears when its desktop registers on another.
TEST(RedisRegistry, AWaitingBrowserHearsOfItsDesktopRegisteringOnAnotherInstance) {
    RedisServer redis;
    auto first = std::make_shared<sig::RedisRegistry>(redis.endpoint(), kKey, 3s);
    auto second = std::make_shared<sig::RedisRegistry>(redis.endpoint(), kKey, 3s);
    ServerUnderTest a(options(), {}, first), b(options(), {}, second);
    SignalClient browser(b.port(), b.ca_file());
    ASSERT_TRUE(browser.register_as(wire::browser_address(kId)));
    SignalClient desktop(a.port(), a.ca_file());
    ASSERT_TRUE(desktop.register_as(wire::desktop_address(kId)));
    EXPECT_EQ(browser.next(3s), std::string(sig::kDesktopRegistered));
}

// A desktop hears it is registered only once Redis has handed its notice on, so that a
// browser registering on another instance after that is never told: its first text is the
// desktop's offer.
TEST(RedisRegistry, ABrowserRegisteringAfterItsDesktopOnAnotherInstanceIsNeverTold) {
    RedisServer redis;
    HeldPublishPath path(redis.port());
    auto first = std::make_shared<sig::RedisRegistry>(path.endpoint(), kKey, 3s);
    auto second = std::make_shared<sig::RedisRegistry>(redis.endpoint(), kKey, 3s);
    ServerUnderTest a(options(), {}, first), b(options(), {}, second);
    SignalClient desktop(a.port(), a.ca_file());
    ASSERT_TRUE(desktop.send(wire::write_server_operation({wire::desktop_address(kId), std::string(wire::kRegisterOperation)})));
    ASSERT_TRUE(path.wait_held(3s));
    EXPECT_FALSE(desktop.next(300ms)) << "registered while its notice was still on its way";
    path.release();
    ASSERT_TRUE(desktop.next(3s));
    SignalClient browser(b.port(), b.ca_file());
    ASSERT_TRUE(browser.register_as(wire::browser_address(kId)));
    const std::string offer = R"({"key":"RTCSessionDescription","value":"x"})";
    ASSERT_TRUE(desktop.send(wire::envelope_text(offer, kId)));
    EXPECT_EQ(browser.next(3s), offer);
}

// A paused Redis takes connections but answers nothing: registrations fail within 2 s and
// their connections go; once it answers again, registrations work again.
TEST(RedisRegistry, APausedRedisFailsRegistrationsInTimeAndTheConnectionsGo) {
    RedisServer redis;
    auto registry = std::make_shared<sig::RedisRegistry>(redis.endpoint(), kKey, 3s);
    ServerUnderTest server(options(), {}, registry);
    redis.pause();
    for (int n = 0; n < 2; ++n) {  // while the link notices, and once it knows
        SignalClient client(server.port(), server.ca_file());
        const auto start = Clock::now();
        EXPECT_FALSE(client.register_as(wire::desktop_address(kId), 3s)) << n;
        const auto closed = client.wait_closed(3s);
        EXPECT_LT(Clock::now() - start, 2s) << n;
        ASSERT_TRUE(closed) << n << ": " << client.end_reason();
    }
    EXPECT_TRUE(server.wait_for_connections(0, 3s));
    redis.resume();
    bool registered = false;
    for (const auto end = Clock::now() + 10s; !registered && Clock::now() < end;) {
        SignalClient client(server.port(), server.ca_file());
        registered = client.register_as(wire::desktop_address(kId), 3s).has_value();
        if (!registered) std::this_thread::sleep_for(200ms);
    }
    EXPECT_TRUE(registered);
}

TEST(RedisRegistry, ARenewalThatFindsAnotherHolderEndsTheLocalOne) {
    RedisServer redis;
    auto registry = std::make_shared<sig::RedisRegistry>(redis.endpoint(), kKey, 600ms);
    ServerUnderTest server(options(), {}, registry);
    SignalClient holder(server.port(), server.ca_file());
    ASSERT_TRUE(holder.register_as(wire::desktop_address(kId)));
    const auto keys = redis.run({"KEYS", "*"});
    ASSERT_EQ(keys.size(), 1u);
    // Another instance took the address (as after a partition that outlasted the expiry).
    redis.run({"SET", keys[0], "another-instance", "PX", "60000"});
    const auto closed = holder.wait_closed(3s);
    ASSERT_TRUE(closed) << holder.end_reason();
    EXPECT_EQ(closed->reason, sig::refusals::kAddressInUse.reason);
    // And ours is left alone.
    EXPECT_EQ(redis.run({"GET", keys[0]}), std::vector<std::string>{"another-instance"});
}

TEST(RedisRegistry, AnAclUserAndPasswordAreBothSent) {
    RedisServer redis({"--user", "default", "off", "--user", "corvane", "on", ">s3cret", "~*", "&*", "+@all"});
    sig::RedisEndpoint endpoint = sig::parse_redis_url("redis://corvane:s3cret@127.0.0.1:" + std::to_string(redis.port()));
    EXPECT_EQ(endpoint.user, "corvane");
    auto registry = std::make_shared<sig::RedisRegistry>(endpoint, kKey, 3s);
    ServerUnderTest server(options(), {}, registry);
    SignalClient client(server.port(), server.ca_file());
    EXPECT_TRUE(client.register_as(wire::desktop_address(kId)));

    endpoint.password = "wrong";
    EXPECT_THROW(sig::RedisRegistry(endpoint, kKey, 3s), std::runtime_error);
}

}  // namespace
}  // namespace corvane::test
