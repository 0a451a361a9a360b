/*
 * Checks the two text rules of the heartbeat, which records offer it and which messages are beats,
 * and then the watch that reports silence. The parsing tests are plain tables. The watch tests run
 * a real io_context on a second thread while the test thread moves the clock by hand, so the
 * three-second limit is reached by setting a number and real time is spent just on letting polls
 * happen.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>

#include "link/heartbeat.h"

namespace corvane::link {
namespace {

using namespace std::chrono_literals;

// Spaces around the record are accepted, but the value must be the integer 1: the string "1", 1.0,
// true and a repeated member are each refused, as is JSON that never closes.
TEST(Heartbeat, OnlyAnObjectRecordWithVersionOneIsAnOffer) {
    const struct {
        const char* message;
        bool offer;
    } cases[] = {
        {R"(browserinfo,{"corvaneVersion":"0.0.1","osName":"linux","browserName":"chrome","engineName":"blink","heartbeat":1})", true},
        {R"(browserinfo, {"heartbeat":1} )", true},
        // The member alone is read: the record's own reader judges the rest.
        {R"(browserinfo,{"heartbeat":1,"osName":7})", true},
        {R"(browserinfo,{"corvaneVersion":"0.0.1","osName":"linux","browserName":"chrome","engineName":"blink"})", false},
        {R"(browserinfo,{"heartbeat":2})", false},
        {R"(browserinfo,{"heartbeat":"1"})", false},
        {R"(browserinfo,{"heartbeat":1.0})", false},
        {R"(browserinfo,{"heartbeat":true})", false},
        {R"(browserinfo,{"heartbeat":1,"heartbeat":1})", false},
        {R"(browserinfo,{"heartbeat":1)", false},
        {R"(browserinfo,[1])", false},
        {R"(browserinfo,["0.0.1","linux","chrome","blink"])", false},
        {"browserinfo,", false},
        {"browserinfo", false},
        {R"(browsersettings,{"heartbeat":1})", false},
        {R"(heartbeat,1)", false},
    };
    for (const auto& c : cases) EXPECT_EQ(offers_heartbeat(c.message), c.offer) << c.message;
}

// A beat is "hb," and a plain decimal of one to nine ASCII digits. A leading zero is refused
// unless the number is 0 itself, so "hb,0" passes and "hb,01" does not.
TEST(Heartbeat, BeatsAreStrict) {
    for (const char* beat : {"hb,0", "hb,1", "hb,42", "hb,999999999"}) EXPECT_TRUE(is_beat(beat)) << beat;
    for (const char* other : {"hb", "hb,", "hb,01", "hb,-1", "hb,+1", "hb,1000000000", "hb,1 ", "hb, 1", "hb,1,2",
                              "hb,1a", "hb,١", "HB,1", "hbx,1", "heartbeat,1"})
        EXPECT_FALSE(is_beat(other)) << other;
}

// The watch against a clock the test moves by hand, polled often on a real runtime.
class SilenceWatchTest : public ::testing::Test {
protected:
    // The watch gets a limit of 3000 ms, a poll every 1 ms and the fixture's clock. The clock
    // lambda holds `this`, so the polling thread has to be joined before the fixture goes away.
    void SetUp() override {
        watch_ = std::make_shared<SilenceWatch>(io_.get_executor(), 3000ms, 1ms, [this] { return now(); });
        thread_ = std::thread([this] { io_.run(); });
    }
    void TearDown() override {
        watch_->stop();
        // While the guard exists run() does not return, so it has to be released before the join
        // or the join would wait for ever.
        work_.reset();
        thread_.join();
    }
    std::chrono::steady_clock::time_point now() const {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now_ms_.load()));
    }
    void advance_to(long ms) { now_ms_ = ms; }
    // Long enough for many polls: a call that was due has come by then.
    static void let_it_poll() { std::this_thread::sleep_for(50ms); }

    // Atomic, because the test thread writes the time while the polling thread reads it; calls_ is
    // shared the other way round.
    std::atomic<long> now_ms_{1'000'000};
    std::atomic<int> calls_{0};
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ = boost::asio::make_work_guard(io_);
    std::thread thread_;
    std::shared_ptr<SilenceWatch> watch_;
};

TEST_F(SilenceWatchTest, CallsOnceWhenTheLimitPassesSinceTheLastMessage) {
    watch_->heard();  // before the start: not counted, the watch counts from its start
    advance_to(1'002'000);
    watch_->start([this] { ++calls_; });
    // The start at 1'002'000 alone would make the call due at 1'005'000. Hearing a message at
    // 1'004'000 moves that to 1'007'000, so 1'006'999 is 2999 ms of silence and still quiet, and
    // one more millisecond is the limit exactly.
    advance_to(1'004'000);
    watch_->heard();
    advance_to(1'006'999);
    let_it_poll();
    EXPECT_EQ(calls_, 0);
    advance_to(1'007'000);
    // Waits up to five seconds (500 rounds of 10 ms) for the call, and leaves as soon as it has
    // come.
    ASSERT_TRUE([&] {
        for (int i = 0; i < 500 && calls_ == 0; ++i) std::this_thread::sleep_for(10ms);
        return calls_ == 1;
    }());
    advance_to(1'020'000);
    let_it_poll();
    EXPECT_EQ(calls_, 1);
    watch_->start([this] { ++calls_; });  // started once only
    let_it_poll();
    EXPECT_EQ(calls_, 1);
}

TEST_F(SilenceWatchTest, AStoppedWatchNeverCalls) {
    watch_->start([this] { ++calls_; });
    watch_->stop();
    // Ten seconds past the start, well over the limit, so a watch that was still running would
    // have called.
    advance_to(1'010'000);
    let_it_poll();
    EXPECT_EQ(calls_, 0);
}

}  // namespace
}  // namespace corvane::link
