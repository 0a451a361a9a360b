// The transport against a real TLS WebSocket server on loopback.
#include "link/signaling/websocket_transport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "log/log.h"
#include "status/connection_status.h"
#include "wire/relay_envelope.h"
#include "test_signaling_server.h"

namespace corvane::link::signaling {
namespace {

namespace net = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::SignalingServerOptions;
using test::TestSignalingServer;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// The same id names both ends: the desktop registers as "desktop_" plus the id, and its messages
// are addressed to "browser_" plus the id.
constexpr const char* kPairingId = "abcdef-ghijkm-npqrst-uvwxyz";
const std::string kDesktop = std::string("desktop_") + kPairingId;
// Written out in full rather than built from kDesktop, so that the test compares the exact bytes
// on the wire, field order included.
const std::string kRegistration = R"({"id":"desktop_abcdef-ghijkm-npqrst-uvwxyz","operation":"INITIALIZE"})";
const std::string kCloseOperation = R"({"id":"-","operation":"CLOSE"})";

// A text with the moment it was recorded, which lets tests measure the gaps between log lines and
// compare them with the arrival times of frames.
struct Stamped {
    std::string text;
    Clock::time_point at;
};

class WebsocketTransport : public ::testing::Test {
protected:
    void SetUp() override {
        log::set_capture([this](std::string_view line) { add(lines_, std::string(line)); });
        status::set_event_sink([this](std::string_view, std::string_view payload) {
            add(events_, nlohmann::json::parse(payload).at("name").get<std::string>());
        });
        client_.extra_ca_file = TestSignalingServer::ca_file();
        for (auto& runner : runners_) runner = std::thread([this] { io_.run(); });
    }

    void TearDown() override {
        work_.reset();
        io_.stop();
        for (auto& runner : runners_) runner.join();
        log::set_capture({});
        status::set_event_sink({});
    }

    // The time is taken under the lock, so the order in a list is also the order in time. The
    // waiters are woken after the lock is released and can take it at once.
    void add(std::vector<Stamped>& into, std::string text) {
        {
            std::lock_guard guard(lock_);
            into.push_back({std::move(text), Clock::now()});
        }
        changed_.notify_all();
    }

    // A copy lets a test walk through the texts while the runner threads keep adding to the
    // original.
    std::vector<Stamped> copy(const std::vector<Stamped>& from) {
        std::lock_guard guard(lock_);
        return from;
    }
    std::vector<Stamped> lines() { return copy(lines_); }
    std::vector<Stamped> events() { return copy(events_); }
    std::vector<Stamped> handled() { return copy(handled_); }

    static std::vector<std::string> texts(const std::vector<Stamped>& stamped) {
        std::vector<std::string> out;
        for (const auto& s : stamped) out.push_back(s.text);
        return out;
    }
    // Takes no lock itself. Called on a live list it needs lock_ held, as in wait_for; elsewhere
    // it gets copies.
    static std::size_t count(const std::vector<Stamped>& stamped, const std::string& text) {
        std::size_t n = 0;
        for (const auto& s : stamped) n += s.text == text;
        return n;
    }

    // Counts from the start of the test and asks for at least the given number, so a text that is
    // already there ends the wait immediately.
    bool wait_for(const std::vector<Stamped>& list, const std::string& text, std::size_t times,
                  std::chrono::milliseconds timeout) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, timeout, [&] { return count(list, text) >= times; });
    }
    bool wait_for_line(const std::string& text, std::size_t times = 1, std::chrono::milliseconds timeout = 5000ms) {
        return wait_for(lines_, text, times, timeout);
    }
    // Counts handled messages whatever their text. The ice server list the test server sends by
    // default is one of them.
    bool wait_for_handled(std::size_t n, std::chrono::milliseconds timeout = 5000ms) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, timeout, [&] { return handled_.size() >= n; });
    }

    SignalingHandler recording_handler() {
        return [this](std::string text) -> net::awaitable<void> {
            add(handled_, std::move(text));
            co_return;
        };
    }

    ConnectOutcome connect(const std::string& url, SignalingHandler handler = {}) {
        if (!handler) handler = recording_handler();
        if (!kept_client_) one_client_.emplace(client_);
        Client& client = kept_client_ ? *kept_client_ : *one_client_;
        auto starting = start_websocket(client, url, kPairingId, std::move(handler));
        auto result = net::co_spawn(io_, std::move(starting), net::use_future);
        if (result.wait_for(20s) != std::future_status::ready) ADD_FAILURE() << "start_websocket hangs";
        return result.get();
    }
    std::optional<StartedWebsocket> start(const std::string& url, SignalingHandler handler = {}) {
        return connect(url, std::move(handler)).started;
    }

    // The failure text the task ended with; fails the test when it does not end in time.
    std::optional<std::string> join(const StartedWebsocket& started, std::chrono::milliseconds timeout = 5000ms) {
        auto joining = started.task->join();
        auto result = net::co_spawn(io_, std::move(joining), net::use_future);
        if (result.wait_for(timeout) != std::future_status::ready) {
            ADD_FAILURE() << "the websocket task did not end in time";
            // After a timeout the task is told to stop, so that get() below can return and the
            // test reports a failure instead of hanging.
            started.task->stop();
        }
        return result.get();
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Stamped> lines_, events_, handled_;
    ClientSettings client_;  // trusts the test CA; tests shorten the limits
    std::optional<Client> kept_client_;  // for tests that reconnect with one client
    std::optional<Client> one_client_;   // otherwise a client of each connect's own
    net::io_context io_;
    net::executor_work_guard<net::io_context::executor_type> work_ = net::make_work_guard(io_);
    // Two runner threads, as in the worker's pool.
    std::thread runners_[2];
};

// A signaling message carrying an answer whose SDP has CR LF line ends: each layer escapes
// them once more.
const std::string kAnswer =
    R"({"key":"RTCSessionDescription","value":"{\"type\":\"answer\",\"sdp\":\"v=0\\r\\na=x:\\\"q\\\"\\r\\n\"}"})";
// The whole of kAnswer becomes one JSON string under "content", so its quotes and backslashes are
// escaped once more. The two backslashes before r in kAnswer become four here, and the three
// before the quote around q become seven.
const std::string kAnswerEnvelope =
    R"({"content":"{\"key\":\"RTCSessionDescription\",\"value\":\"{\\\"type\\\":\\\"answer\\\",\\\"sdp\\\":\\\"v=0\\\\r\\\\na=x:\\\\\\\"q\\\\\\\"\\\\r\\\\n\\\"}\"}","recipient":"browser_abcdef-ghijkm-npqrst-uvwxyz"})";

TEST_F(WebsocketTransport, FramesOnTheWireAreExactFromRegistrationToClosingHandshake) {
    TestSignalingServer server;
    // The close now and the item behind it are queued by the handler, on the task's strand:
    // queued from this thread, the task could take the close, close and drop its queue before
    // the item was put in, and the item would be refused instead of left unsent.
    const auto sender = std::make_shared<std::optional<OutgoingSender>>();
    std::mutex sender_lock;
    SignalingHandler handler = [&, sender](std::string text) -> net::awaitable<void> {
        add(handled_, text);
        if (text != "close now") co_return;
        std::lock_guard guard(sender_lock);
        add(handled_, (*sender)->try_close(CloseRequest::now) ? "close queued" : "close refused");
        add(handled_, (*sender)->try_send("{\"key\":\"dropped\",\"value\":\"{}\"}") ? "item queued" : "item refused");
    };
    const auto started = start(server.url(), handler);
    ASSERT_TRUE(started);
    {
        std::lock_guard guard(sender_lock);
        *sender = started->sender;
    }
    ASSERT_TRUE(server.wait_for_frames(0, 1, 5000ms));
    EXPECT_EQ(server.texts(0).front(), kRegistration);
    // The server's ice list is handed over before anything is queued: items go out at once,
    // and a close now would end the task before the list was read.
    ASSERT_TRUE(wait_for_handled(1));

    ASSERT_TRUE(started->sender.try_send(kAnswer));
    ASSERT_TRUE(server.wait_for_frames(0, 2, 5000ms));
    // Behind a close now: the task closes instead of sending the item.
    ASSERT_TRUE(server.send_text(kDesktop, "close now"));
    EXPECT_EQ(join(*started), std::nullopt);
    ASSERT_TRUE(server.wait_for_end(0, 5000ms));

    EXPECT_EQ(server.texts(0),
              (std::vector<std::string>{kRegistration, kAnswerEnvelope, kCloseOperation, kCloseOperation}));
    EXPECT_TRUE(server.close_frame_received(0));
    EXPECT_EQ(server.close_operations(0), 2u);

    const auto logged = texts(lines());
    const std::vector<std::string> in_order = {"websocket: connecting...", "websocket: ...connected",
                                               "websocket thread spawn",   "websocket: sending: " + log::escaped(kAnswer),
                                               "websocket: closing",       "websocket thread end"};
    auto from = logged.begin();
    for (const auto& expected : in_order) {
        from = std::find(from, logged.end(), expected);
        ASSERT_NE(from, logged.end()) << "missing or out of order: " << expected;
    }
    EXPECT_THAT(logged, Not(Contains(HasSubstr("dropped"))));
    // A state reaches the page only when it changes: "CONNECTING_SERVER" is not sent again when
    // it is already the latest one (as at process start).
    const auto reported = texts(events());
    const auto connected = std::find(reported.begin(), reported.end(), "SERVER_CONNECTED_WAITING_USER");
    ASSERT_NE(connected, reported.end());
    EXPECT_TRUE(std::all_of(reported.begin(), connected, [](const std::string& s) { return s == "CONNECTING_SERVER"; }));
    EXPECT_EQ(texts(handled()), (std::vector<std::string>{R"({"key":"iceServers","value":"[]"})", "close now",
                                                          "close queued", "item queued"}));
}

TEST_F(WebsocketTransport, QueuedItemsLeaveAtOnceInOrderWhileTheConnectionIsQuiet) {
    SignalingServerOptions quiet;
    quiet.ice_servers = std::nullopt;  // nothing arrives: only a queued item ends a pass early
    TestSignalingServer server(quiet);
    const auto started = start(server.url());
    ASSERT_TRUE(started);
    ASSERT_TRUE(server.wait_for_frames(0, 1, 5000ms));
    std::this_thread::sleep_for(1500ms);  // the task waits in a quiet pass, its read pending
    for (const char* item : {"one", "two", "three"}) ASSERT_TRUE(started->sender.try_send(item));
    ASSERT_TRUE(server.wait_for_frames(0, 4, 6000ms));
    const auto frames = server.frames(0);
    for (std::size_t i = 1; i < 4; ++i)
        EXPECT_EQ(frames[i].text, wire::envelope_text(std::vector<std::string>{"one", "two", "three"}[i - 1], kPairingId));
    ASSERT_TRUE(started->sender.try_close(CloseRequest::now));
    EXPECT_EQ(join(*started), std::nullopt);

    // The items went out together: one item a pass would space them a whole pass (1 s) apart.
    EXPECT_LT(frames[3].at - frames[1].at, 500ms);
    // A quiet pass says nothing.
    EXPECT_THAT(texts(lines()), Not(Contains("timeout")));
    EXPECT_THAT(texts(lines()), Not(Contains("selecting...")));
}

TEST_F(WebsocketTransport, CloseWaitsTenSecondsSendingLaterItemsButReadingNothing) {
    SignalingServerOptions quiet;
    quiet.ice_servers = std::nullopt;
    TestSignalingServer server(quiet);
    const auto started = start(server.url());
    ASSERT_TRUE(started);
    ASSERT_TRUE(server.wait_for_registration(kDesktop, 5000ms));
    ASSERT_TRUE(wait_for_line("websocket thread spawn", 1));
    ASSERT_TRUE(started->sender.try_close(CloseRequest::soon));
    const auto queued = Clock::now();
    std::this_thread::sleep_for(1500ms);  // the task has taken "CLOSE" by now
    // A last candidate still reaches the browser; the server's frames wait unread.
    ASSERT_TRUE(started->sender.try_send("late"));
    ASSERT_TRUE(server.send_text(kDesktop, "not read during the pause"));

    ASSERT_TRUE(server.wait_for_end(0, 15000ms));
    const auto closed = Clock::now() - queued;
    EXPECT_GT(closed, 9000ms);
    EXPECT_LT(closed, 13000ms);
    EXPECT_EQ(join(*started), std::nullopt);
    EXPECT_EQ(server.texts(0), (std::vector<std::string>{kRegistration, wire::envelope_text("late", kPairingId),
                                                         kCloseOperation, kCloseOperation}));
    EXPECT_TRUE(server.close_frame_received(0));
    EXPECT_TRUE(handled().empty());
    EXPECT_THAT(texts(lines()), Not(Contains(HasSubstr("not read"))));
}

TEST_F(WebsocketTransport, CloseImmediateCutsTheClosePauseShort) {
    TestSignalingServer server;
    const auto started = start(server.url());
    ASSERT_TRUE(started);
    ASSERT_TRUE(wait_for_line("websocket thread spawn", 1));
    ASSERT_TRUE(started->sender.try_close(CloseRequest::soon));
    std::this_thread::sleep_for(500ms);
    // What the peer link queues when it ends: a page closed right after connecting.
    ASSERT_TRUE(started->sender.try_close(CloseRequest::now));
    const auto ended = Clock::now();
    EXPECT_EQ(join(*started, 3000ms), std::nullopt);
    EXPECT_LT(Clock::now() - ended, 2000ms);
    ASSERT_TRUE(server.wait_for_end(0, 5000ms));
    EXPECT_EQ(server.close_operations(0), 2u);
}

TEST_F(WebsocketTransport, StopCutsTheClosePauseShort) {
    TestSignalingServer server;
    const auto started = start(server.url());
    ASSERT_TRUE(started);
    ASSERT_TRUE(wait_for_line("websocket thread spawn", 1));
    ASSERT_TRUE(started->sender.try_close(CloseRequest::soon));
    std::this_thread::sleep_for(1200ms);
    const auto stopped = Clock::now();
    started->task->stop();
    started->task->stop();  // idempotent
    EXPECT_EQ(join(*started, 3000ms), std::nullopt);
    EXPECT_LT(Clock::now() - stopped, 2000ms);
    ASSERT_TRUE(server.wait_for_end(0, 5000ms));
    EXPECT_EQ(server.close_operations(0), 2u);
    EXPECT_TRUE(wait_for_line("websocket thread end"));
}

// A read that never completes must not hold up stop(). The server sends nothing here, so no
// incoming frame can end the read.
TEST_F(WebsocketTransport, StopEndsAQuietTaskAtOnceDespiteItsPendingRead) {
    SignalingServerOptions quiet;
    quiet.ice_servers = std::nullopt;
    TestSignalingServer server(quiet);
    const auto started = start(server.url());
    ASSERT_TRUE(started);
    ASSERT_TRUE(server.wait_for_registration(kDesktop, 5000ms));
    std::this_thread::sleep_for(1200ms);  // the read outlives one pass
    const auto stopped = Clock::now();
    started->task->stop();
    EXPECT_EQ(join(*started, 3000ms), std::nullopt);
    // One second is the length of a pass, so the task must have reacted to the stop itself rather
    // than to the end of a pass.
    EXPECT_LT(Clock::now() - stopped, 1000ms);
    EXPECT_EQ(server.close_operations(0), 2u);
    // The queue's receiving end is gone with the task.
    EXPECT_FALSE(started->sender.try_send("after the end"));
}

TEST_F(WebsocketTransport, AQuietConnectionIsPingedAndAServerThatHangsIsLost) {
    // Beast's keep-alive: a ping after 200 ms of quiet, the server gone after 400 ms.
    client_.keep_alive = KeepAlive{400ms};
    SignalingServerOptions quiet;
    quiet.ice_servers = std::nullopt;
    TestSignalingServer server(quiet);
    const auto started = start(server.url());
    ASSERT_TRUE(started);
    ASSERT_TRUE(server.wait_for_registration(kDesktop, 5s));
    // Answered pings keep it well past the idle limit, and their pongs reach no handler.
    const auto pinged = [&](std::size_t count) {
        for (int i = 0; i < 500 && server.pings(0) < count; ++i) std::this_thread::sleep_for(10ms);
        return server.pings(0) >= count;
    };
    ASSERT_TRUE(pinged(12)) << server.pings(0) << " pings";  // 2.4 s at least
    EXPECT_FALSE(started->task->server_lost());
    EXPECT_TRUE(handled().empty());

    ASSERT_TRUE(server.hang(kDesktop));
    const auto hung = Clock::now();
    ASSERT_TRUE(wait_for_line("websocket: nothing from the server for 400 ms", 1, 15000ms)) << [&] {
        std::string all;
        for (const auto& line : texts(lines())) all += line + "\n";
        return all;
    }();
    EXPECT_GE(Clock::now() - hung, 150ms);  // the last pong came at most one ping before
    ASSERT_TRUE(wait_for_line("DISCONNECTEDDDDDDD"));
    for (int i = 0; i < 500 && !started->task->server_lost(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(started->task->server_lost());
    started->task->stop();
    EXPECT_EQ(join(*started, 8000ms), std::nullopt);
}

// The server's keep-alive pings are answered, never handled as messages (their empty payload
// would be a JSON error line every minute); texts reach the handler in order, logged there.
TEST_F(WebsocketTransport, ServerMessagesReachTheHandlerInOrderAndPingsAreOnlyAnswered) {
    TestSignalingServer server;
    const auto started = start(server.url());
    ASSERT_TRUE(started);
    ASSERT_TRUE(wait_for_handled(1));  // the ice server list
    ASSERT_TRUE(server.send_text(kDesktop, R"({"key":"RTCIceCandidate","value":"{\"candidate\":\"candidate:1\"}"})"));
    ASSERT_TRUE(server.send_ping(kDesktop, ""));
    ASSERT_TRUE(server.send_ping(kDesktop, "hello"));
    ASSERT_TRUE(server.send_text(kDesktop, "not json at all"));
    ASSERT_TRUE(wait_for_handled(3));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(texts(handled()),
              (std::vector<std::string>{R"({"key":"iceServers","value":"[]"})",
                                        R"({"key":"RTCIceCandidate","value":"{\"candidate\":\"candidate:1\"}"})",
                                        "not json at all"}));
    EXPECT_THAT(texts(lines()), Not(Contains(HasSubstr("websocket: received: "))));
    EXPECT_FALSE(started->task->server_lost());
    ASSERT_TRUE(started->sender.try_close(CloseRequest::now));
    EXPECT_EQ(join(*started), std::nullopt);
}

TEST_F(WebsocketTransport, ItemsQueuedByTheHandlerLeaveAfterItReturns) {
    TestSignalingServer server;
    std::shared_ptr<std::optional<OutgoingSender>> sender = std::make_shared<std::optional<OutgoingSender>>();
    std::mutex sender_lock;
    SignalingHandler handler = [&, sender](std::string text) -> net::awaitable<void> {
        add(handled_, text);
        std::optional<OutgoingSender> to;
        {
            std::lock_guard guard(sender_lock);
            to = *sender;
        }
        if (to && text == "answer me") {
            to->try_send("reply");
            net::steady_timer hold(co_await net::this_coro::executor, 300ms);
            co_await hold.async_wait(net::use_awaitable);
            add(handled_, "handler done");
        }
    };
    const auto started = start(server.url(), handler);
    ASSERT_TRUE(started);
    {
        std::lock_guard guard(sender_lock);
        *sender = started->sender;
    }
    ASSERT_TRUE(server.wait_for_registration(kDesktop, 5000ms));
    ASSERT_TRUE(server.send_text(kDesktop, "answer me"));
    ASSERT_TRUE(server.wait_for_frames(0, 2, 5000ms));
    const auto frames = server.frames(0);
    const auto done = handled();
    ASSERT_EQ(done.back().text, "handler done");
    EXPECT_GE(frames[1].at, done.back().at);
    EXPECT_EQ(frames[1].text, wire::envelope_text("reply", kPairingId));
    ASSERT_TRUE(started->sender.try_close(CloseRequest::now));
    join(*started);
}

TEST_F(WebsocketTransport, LostServerIsReportedEveryTwoSecondsUntilAClose) {
    TestSignalingServer server;
    const auto started = start(server.url());
    ASSERT_TRUE(started);
    ASSERT_TRUE(wait_for_handled(1));
    ASSERT_TRUE(server.drop(kDesktop));
    ASSERT_TRUE(wait_for_line("DISCONNECTEDDDDDDD", 3, 8000ms));
    ASSERT_TRUE(started->sender.try_close(CloseRequest::now));
    EXPECT_EQ(join(*started, 5000ms), std::nullopt);

    const auto logged = lines();
    EXPECT_GE(count(logged, "Websocket has disconnected most likely"), 3u);
    EXPECT_EQ(count(logged, "Websocket has disconnected most likely"), count(logged, "DISCONNECTEDDDDDDD"));
    EXPECT_THAT(texts(logged), Not(Contains(HasSubstr("New error while reading message"))));
    std::vector<Clock::time_point> reports;
    for (const auto& line : logged)
        if (line.text == "DISCONNECTEDDDDDDD") reports.push_back(line.at);
    for (std::size_t i = 1; i < reports.size(); ++i) {
        EXPECT_GT(reports[i] - reports[i - 1], 1800ms);
        EXPECT_LT(reports[i] - reports[i - 1], 3000ms);
    }
    // The page hears of the state once: a state reaches it only when it changes.
    EXPECT_EQ(count(events(), "SERVER_DISCONNECTED"), 1u);
    // The closing steps still run and say why their send failed.
    EXPECT_THAT(texts(logged), Contains(HasSubstr("websocket: could not send CLOSE, ")));
    EXPECT_THAT(texts(logged), Contains("websocket thread end"));
}

TEST_F(WebsocketTransport, OversizedFrameIsRefusedAndEndsReading) {
    TestSignalingServer server;
    const auto started = start(server.url());
    ASSERT_TRUE(started);
    ASSERT_TRUE(wait_for_handled(1));
    ASSERT_TRUE(server.send_text(kDesktop, std::string((1 << 20) + 1, 'x')));
    ASSERT_TRUE(wait_for_line("DISCONNECTEDDDDDDD", 1, 5000ms));
    EXPECT_EQ(handled().size(), 1u);
    ASSERT_TRUE(started->sender.try_close(CloseRequest::now));
    EXPECT_EQ(join(*started, 5000ms), std::nullopt);
}

// One client for the worker's reconnections: the next handshake resumes the session the
// server gave on the one before, instead of the full handshake, however that one ended: closed
// by us, or lost (the server gone without a TLS close, as a dropped path or a killed server
// leaves it). TLS 1.3 keeps a session resumable after an unclean end.
TEST_F(WebsocketTransport, AReconnectionResumesTheTlsSession) {
    TestSignalingServer server;
    kept_client_.emplace(client_);
    const auto first = start(server.url());
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->resumed);
    ASSERT_TRUE(wait_for_handled(1));  // the server's tickets came before its first message
    ASSERT_TRUE(first->sender.try_close(CloseRequest::now));
    EXPECT_EQ(join(*first), std::nullopt);

    for (const bool lost : {false, true, true}) {
        SCOPED_TRACE(lost ? "after a lost connection" : "after a closed one");
        const std::size_t handled_before = handled().size();
        const auto next = start(server.url());
        ASSERT_TRUE(next);
        EXPECT_TRUE(next->resumed);
        ASSERT_TRUE(wait_for_handled(handled_before + 1));  // its own tickets are in
        if (lost) {
            const std::size_t lost_before = count(lines(), "DISCONNECTEDDDDDDD");
            ASSERT_TRUE(server.drop(kDesktop));
            ASSERT_TRUE(wait_for_line("DISCONNECTEDDDDDDD", lost_before + 1, 5000ms));
        }
        ASSERT_TRUE(next->sender.try_close(CloseRequest::now));
        EXPECT_EQ(join(*next), std::nullopt);
    }
}

TEST_F(WebsocketTransport, CredentialsNeverReachTheLog) {
    SignalingServerOptions with_turn;
    with_turn.ice_servers =
        R"([{"urls":"turn:127.0.0.1:3478","username":"user-7","credential":"s3cr3t-Cr3d"},)"
        R"({"urls":"stun:127.0.0.1:3478","username":"","credential":""}])";
    TestSignalingServer server(with_turn);
    const auto started = start(server.url());
    ASSERT_TRUE(started);
    ASSERT_TRUE(wait_for_handled(1));
    // The handler gets the text as sent; only the log masks it.
    EXPECT_THAT(handled().front().text, HasSubstr("s3cr3t-Cr3d"));
    ASSERT_TRUE(started->sender.try_close(CloseRequest::now));
    join(*started);
    // Received texts are logged (masked) by the handler, once: none here.
    EXPECT_THAT(texts(lines()), Not(Contains(HasSubstr("websocket: received: "))));
    EXPECT_THAT(texts(lines()), Not(Contains(HasSubstr("s3cr3t-Cr3d"))));
}

// An exception from the handler ends the task, and its text is what join() returns. The ice server
// list sent after the registration is the message that triggers it.
TEST_F(WebsocketTransport, HandlerFailureEndsTheTaskWithItsText) {
    TestSignalingServer server;
    const auto started = start(server.url(), [](std::string) -> net::awaitable<void> {
        throw std::runtime_error("handler gave up");
        // Never reached, but it makes the lambda a coroutine. The exception is then thrown when
        // the handler is awaited, not when it is called.
        co_return;
    });
    ASSERT_TRUE(started);
    EXPECT_EQ(join(*started), std::optional<std::string>("handler gave up"));
    EXPECT_TRUE(server.wait_for_end(0, 5000ms));
}

// Says which side breaks the trust: the server by presenting a certificate from another CA, or the
// client by not knowing the test CA.
struct FailedStartCase {
    const char* name;
    bool trusted_server;
    bool trust_test_ca;
};

TEST_F(WebsocketTransport, ServerFailingVerificationIsAFailedStartAndReceivesNothing) {
    const FailedStartCase cases[] = {
        {"certificate from an unknown CA", false, true},
        {"test CA not trusted by the client", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SignalingServerOptions options;
        options.trusted_certificate = c.trusted_server;
        TestSignalingServer server(options);
        client_.extra_ca_file = c.trust_test_ca ? std::optional(TestSignalingServer::ca_file()) : std::nullopt;
        EXPECT_EQ(start(server.url()), std::nullopt);
        EXPECT_GE(server.tcp_accepts(), 1u);
        EXPECT_EQ(server.connection_count(), 0u);
        EXPECT_EQ(server.registration_count(), 0u);
    }
    const auto logged = texts(lines());
    EXPECT_EQ(count(lines(), "websocket: connecting..."), 2u);
    EXPECT_THAT(logged, Not(Contains("websocket: ...connected")));
    EXPECT_THAT(texts(events()), Not(Contains("SERVER_CONNECTED_WAITING_USER")));
}

// The system bundle that SSL_CERT_FILE names is trusted, but read only when an issuer is found
// nowhere else: a server that the --ca-file authority vouches for never needs it.
TEST_F(WebsocketTransport, TheBundleInSslCertFileIsTrustedAndReadOnlyWhenNeeded) {
    struct Case {
        const char* name;
        std::string bundle;
        bool trust_test_ca;
    };
    const Case cases[] = {
        {"the test CA only in the bundle", TestSignalingServer::ca_file(), false},
        {"the test CA given, the bundle missing", "/nonexistent/bundle.pem", true},
    };
    // Put back as it was, whatever the outcome.
    struct RestoredAtExit {
        const char* kept = std::getenv("SSL_CERT_FILE");
        const std::optional<std::string> before = kept ? std::optional<std::string>(kept) : std::nullopt;
        ~RestoredAtExit() {
            if (before) ::setenv("SSL_CERT_FILE", before->c_str(), 1);
            else ::unsetenv("SSL_CERT_FILE");
        }
    } restored;
    TestSignalingServer server;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::setenv("SSL_CERT_FILE", c.bundle.c_str(), 1);
        client_.extra_ca_file = c.trust_test_ca ? std::optional(TestSignalingServer::ca_file()) : std::nullopt;
        const auto started = start(server.url());
        ASSERT_TRUE(started);
        ASSERT_TRUE(started->sender.try_close(CloseRequest::now));
        EXPECT_EQ(join(*started), std::nullopt);
    }
}

TEST_F(WebsocketTransport, UnusableAddressesAreFailedStarts) {
    TestSignalingServer server;
    const std::string port = std::to_string(server.port());
    for (const std::string& url : {"ws://localhost:" + port, "https://localhost:" + port, std::string("wss://localhost:0"),
                                  "wss://localhost:" + port + "#x"}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(start(url), std::nullopt);
    }
    client_.extra_ca_file = "/nonexistent/ca.pem";
    EXPECT_EQ(start(server.url()), std::nullopt);
    EXPECT_EQ(server.tcp_accepts(), 0u);
}

TEST_F(WebsocketTransport, IpAddressUrlIsVerifiedAgainstTheCertificateAddress) {
    TestSignalingServer server;
    const auto started = start("wss://127.0.0.1:" + std::to_string(server.port()) + "/signal");
    ASSERT_TRUE(started);
    ASSERT_TRUE(started->sender.try_close(CloseRequest::now));
    join(*started);
}

// A TLS listener on 127.0.0.1 that completes the TLS handshake, reads the upgrade request and
// never answers it.
class SilentTlsListener {
public:
    SilentTlsListener() {
        tls_.use_certificate_chain_file(test::TestSignalingServer::certificate_file());
        tls_.use_private_key_file(test::TestSignalingServer::key_file(), net::ssl::context::pem);
        // Accepts a single connection, which is enough for one connect attempt. The stream is kept
        // in a member because the handshake and the read go on after this callback has returned.
        acceptor_.async_accept([this](boost::system::error_code error, net::ip::tcp::socket socket) {
            if (error) return;
            stream_.emplace(std::move(socket), tls_);
            stream_->async_handshake(net::ssl::stream_base::server, [this](boost::system::error_code handshake) {
                // The request is read once and ignored. No other read or write follows, so the
                // client is left waiting for its upgrade response.
                if (!handshake) stream_->async_read_some(net::buffer(request_), [](auto, auto) {});
            });
        });
        // Started last, when the accept is already pending: an io_context without work would let
        // run() return at once.
        runner_ = std::thread([this] { io_.run(); });
    }
    ~SilentTlsListener() {
        // The thread uses the members below, so it has to be stopped and joined before they are
        // destroyed.
        io_.stop();
        runner_.join();
    }
    std::string url() const { return "wss://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/"; }

private:
    net::io_context io_;
    // Port 0 lets the system pick a free port, which url() reads back from the acceptor.
    net::ip::tcp::acceptor acceptor_{io_, {net::ip::make_address("127.0.0.1"), 0}};
    net::ssl::context tls_{net::ssl::context::tls_server};
    std::optional<net::ssl::stream<net::ip::tcp::socket>> stream_;
    char request_[4096];
    std::thread runner_;
};

// A server that takes the connection and then says nothing is given up on within the
// connect's limit, and the line names the step it hung in.
TEST_F(WebsocketTransport, AServerThatNeverAnswersTimesOutNamingTheStep) {
    client_.connect_limit = 600ms;
    test::SilentTcpListener no_tls;
    SilentTlsListener no_upgrade;
    const struct {
        std::string url;
        std::string line;
    } cases[] = {
        {no_tls.url(), "Cannot reach the signaling server: the TLS handshake with 127.0.0.1 failed (timed out); next try in 1.5 s. "
         "Check the server's URL (--signaling-url) and that the server is running"},
        {no_upgrade.url(), "Cannot reach the signaling server: the WebSocket upgrade at / failed (timed out); next try in 1.5 s. "
         "Check the server's URL (--signaling-url) and that the server is running"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto began = Clock::now();
        const ConnectOutcome outcome = connect(c.url);
        EXPECT_GE(Clock::now() - began, 600ms);
        EXPECT_FALSE(outcome.started);
        EXPECT_EQ(describe(outcome.failure, 1500ms), c.line);
    }
    EXPECT_THAT(texts(events()), Not(Contains("SERVER_CONNECTED_WAITING_USER")));

    // The limit bounds the connect only: a connection that answered outlives it.
    TestSignalingServer server;
    const auto started = start(server.url());
    ASSERT_TRUE(started);
    std::this_thread::sleep_for(1200ms);
    EXPECT_FALSE(started->task->server_lost());
    ASSERT_TRUE(started->sender.try_send("still here"));
    EXPECT_TRUE(server.wait_for_frames(0, 2, 5000ms));
    ASSERT_TRUE(started->sender.try_close(CloseRequest::now));
    EXPECT_EQ(join(*started), std::nullopt);
}

TEST_F(WebsocketTransport, CancellingStartWhileTheServerNeverAnswersReturnsPromptly) {
    test::SilentTcpListener listener;
    using namespace net::experimental::awaitable_operators;
    auto race = [this, url = listener.url()]() -> net::awaitable<std::size_t> {
        Client client(client_);
        auto starting = start_websocket(client, url, kPairingId, recording_handler());
        net::steady_timer give_up(co_await net::this_coro::executor, 300ms);
        auto waiting = give_up.async_wait(net::use_awaitable);
        auto first = co_await (std::move(starting) || std::move(waiting));
        co_return first.index();
    };
    const auto began = Clock::now();
    auto racing = race();
    // On a strand, as the session races its steps: the two branches and the loser's
    // cancellation must not run on the runtime's two threads at once.
    auto result = net::co_spawn(net::make_strand(io_), std::move(racing), net::use_future);
    ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(result.get(), 1u);
    EXPECT_LT(Clock::now() - began, 2000ms);
    EXPECT_THAT(texts(lines()), Not(Contains("websocket: ...connected")));
}

}  // namespace
}  // namespace corvane::link::signaling
