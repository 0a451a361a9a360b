// One channel's inbox carried out by its consumer against the recording platform: which
// posts a queue of messages turns into, with arrival times from a hand-driven clock.
#include "link/inbox_consumer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "clipboard/memory/memory_clipboard.h"
#include "inputsim/recording.h"
#include "log/log.h"
#include "remote_input/phone_state.h"
#include "runtime/clock.h"

namespace corvane::link {
namespace {

using inputsim::recording::PointerMove;
using inputsim::recording::Recorded;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr runtime::Nanos kFrame = remote_input::kInitialMoveInterval;

Recorded press(inputsim::Button button) { return inputsim::SyntheticEvent(inputsim::ButtonPress{button}); }
Recorded release(inputsim::Button button) { return inputsim::SyntheticEvent(inputsim::ButtonRelease{button}); }

class InboxConsumerTest : public ::testing::Test {
protected:
    void SetUp() override {
        inputsim::recording::reset();
        clipboard::clear_memory_clipboard();
        runtime::set_clock([this] { return clock_; });
        log::set_capture([this](std::string_view line) { lines_.emplace_back(line); });
    }
    void TearDown() override {
        runtime::set_clock(nullptr);
        log::set_capture(nullptr);
    }

    // Queues `text` as arriving `after` the previous message.
    void arrive(const std::string& text, runtime::Nanos after) {
        clock_ += after;
        ASSERT_TRUE(inbox_->push(text));
    }

    // Consumes everything queued (and whatever `meanwhile` queues once the first message
    // is being handled) until the inbox is closed and empty.
    void consume(std::function<void()> meanwhile = nullptr) {
        Reply reply = [this](const std::string& text, const char*) { replies_.push_back(text); };
        boost::asio::co_spawn(io_, consume_inbox(*inbox_, phone_, std::move(reply)), boost::asio::detached);
        boost::asio::post(io_, [this, meanwhile] {
            if (meanwhile) meanwhile();
            inbox_->close();
        });
        io_.run();
    }

    // A fresh inbox and motion state, for the next row of a table.
    void start_over() {
        phone_.motion = remote_input::MotionState{};
        inputsim::recording::take();
        replies_.clear();
        io_.restart();
        inbox_.emplace(io_.get_executor(), 1 << 20);
    }

    runtime::Nanos clock_ = 1'700'000'000'000'000'000ULL;
    boost::asio::io_context io_;
    std::optional<Inbox> inbox_{std::in_place, io_.get_executor(), 1 << 20};
    remote_input::PhoneState phone_;  // the channel's phone, at its defaults
    std::vector<std::string> replies_;
    std::vector<std::string> lines_;
};

// Each row: messages queued together (with the gap before each), and the posts they make.
TEST_F(InboxConsumerTest, WaitingMovesArePostedAsOneAndKeepTheirPlaceAmongOtherInput) {
    struct Queued {
        const char* text;
        runtime::Nanos after;
    };
    const struct {
        const char* name;
        std::vector<Queued> queued;
        std::vector<Recorded> posted;
    } cases[] = {
        {"a lone move, then its half step", {{"m,10,4", kFrame}}, {PointerMove{10, 4}, PointerMove{5, 2}}},
        {"waiting moves: their sum, no half step",
         {{"m,10,4", kFrame}, {"m,6,2", kFrame}, {"m,-4,1", kFrame}},
         {PointerMove{12, 7}}},
        {"a press and a release keep their place between runs",
         {{"m,10,4", kFrame}, {"m,2,2", kFrame}, {"mousedown,0", 0}, {"m,4,4", kFrame}, {"m,4,-4", kFrame},
          {"mouseup,0", 0}, {"m,1,1", kFrame}},
         {PointerMove{12, 6}, press(inputsim::Button::Left), PointerMove{8, 0}, release(inputsim::Button::Left),
          PointerMove{1, 1}}},
        {"a run ends at idle; the next move starts afresh",
         {{"m,3,3", kFrame}, {"m,3,3", kFrame}, {"mouseidle", 0}, {"m,8,8", kFrame}, {"mousedown,2", 0}},
         {PointerMove{6, 6}, PointerMove{8, 8}, PointerMove{4, 4}, press(inputsim::Button::Right)}},
        {"a stroke's end waiting behind its last move: the half step is dropped, not posted and taken back",
         {{"m,10,4", kFrame}, {"mouseidle", 0}}, {PointerMove{10, 4}}},
        {"malformed moves in a run are left out", {{"m,5,5", kFrame}, {"m,x,1", kFrame}, {"m,5,5", kFrame}},
         {PointerMove{10, 10}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start_over();
        for (const auto& q : c.queued) arrive(q.text, q.after);
        consume();
        EXPECT_THAT(inputsim::recording::take(), ElementsAreArray(c.posted));
    }
}

TEST_F(InboxConsumerTest, AHalfStepOvertakenByTheNextMoveIsDroppedNotPosted) {
    arrive("m,10,4", kFrame);
    // Arrives on time while the first waits out its half step's pause.
    consume([this] { arrive("m,6,2", kFrame); });
    EXPECT_THAT(inputsim::recording::take(), ElementsAre(PointerMove{10, 4}, PointerMove{6, 2}, PointerMove{3, 1}));
}

// The next move makes the half step moot: it ends the pause at once instead of waiting
// behind it. With a pause of seconds, a consumer that waited it out would still be waiting.
TEST_F(InboxConsumerTest, TheNextMoveEndsAHalfStepsPauseAtOnce) {
    constexpr runtime::Nanos kSlowRhythm = 8'000'000'000;  // moves 8 s apart: 4 s pauses
    phone_.motion.interval = kSlowRhythm;
    arrive("m,10,4", kSlowRhythm);
    const auto start = std::chrono::steady_clock::now();
    consume([this] { arrive("m,6,2", kSlowRhythm); });
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // The first half step is dropped; the second one is posted as the channel closes.
    EXPECT_THAT(inputsim::recording::take(), ElementsAre(PointerMove{10, 4}, PointerMove{6, 2}, PointerMove{3, 1}));
}

// A burst is told "toofast" by when its moves arrived, however late they are handled.
TEST_F(InboxConsumerTest, IntervalsAndTooFastFollowArrivalNotHandling) {
    const struct {
        const char* name;
        runtime::Nanos gap;
        bool too_fast;
    } cases[] = {
        {"2001 moves within 0.2 s", 100'000, true},
        {"2001 moves over 2 s", 1'000'000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start_over();
        for (int i = 0; i < 2001; ++i) arrive("m,1,1", c.gap);
        clock_ += 10'000'000'000;  // handled much later, all at once
        consume();
        EXPECT_EQ(replies_, c.too_fast ? std::vector<std::string>{"toofast"} : std::vector<std::string>{});
    }
}

TEST_F(InboxConsumerTest, ARunHandledLateKeepsTheRhythmOfItsArrivals) {
    for (int i = 0; i < 5; ++i) arrive("m,2,2", kFrame);
    clock_ += 40'000'000;  // the consumer was busy: all five are handled at once
    consume();
    EXPECT_EQ(phone_.motion.interval, kFrame);
    EXPECT_THAT(inputsim::recording::take(), ElementsAre(PointerMove{10, 10}));

    // The next one arrives on time: in rhythm, so it hands out its half step.
    io_.restart();
    inbox_.emplace(io_.get_executor(), 1 << 20);
    clock_ -= 40'000'000;
    arrive("m,4,4", kFrame);
    consume();
    EXPECT_THAT(inputsim::recording::take(), ElementsAre(PointerMove{4, 4}, PointerMove{2, 2}));
}

}  // namespace
}  // namespace corvane::link
