#include "link/sequenced_input.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvane::link {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

TEST(SequencedInputReading, OnlyPlainNumbersWithinRangeRead) {
    const struct {
        const char* line;
        bool reads;
    } motion[] = {
        {"mv,1,0,0", true},
        {"mv,9007199254740991,-9007199254740991,9007199254740991", true},
        {"mv,9007199254740992,0,0", false},  // beyond what the page's numbers hold
        {"mv,1,99999999999999999,0", false},
        {"mv,0,1,1", false},  // motion counts from 1
        {"mv,01,1,1", false},
        {"mv,1,+1,1", false},
        {"mv,1,-0,1", false},
        {"mv,-1,1,1", false},
        {"mv,1,1", false},
        {"mv,1,1,1,1", false},
        {"mv,1,1,1\n", false},
        {"mv,1, 1,1", false},
        {"mv,1,1.5,1", false},
        {"m,1,1", false},
    };
    for (const auto& c : motion) EXPECT_EQ(read_motion_line(c.line).has_value(), c.reads) << c.line;

    const auto event = read_event_line("ev,3,0,0,0,keydown,Comma,,");
    ASSERT_TRUE(event);
    EXPECT_EQ(event->seq, 3u);
    EXPECT_EQ(event->after.seq, 0u);  // no motion yet
    EXPECT_EQ(event->text, "keydown,Comma,,");  // the text whole, commas and all
    const auto placed = read_event_line("ev,1,7,-20,35,mousedown,0");
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->after.seq, 7u);
    EXPECT_EQ(placed->after.at, (GesturePosition{-20, 35}));
    for (const char* bad : {"ev,0,0,0,0,mouseup,0", "ev,1,0,0,0,", "ev,1,0,0,0", "ev,1,0,0", "ev,1,0,0,0,ev,2,0,0,0,x", "ev,1,0,0,0,m,5,5",
                            "ev,x,0,0,0,mouseup,0", "ev,1,0,0,9007199254740992,mouseup,0"})
        EXPECT_FALSE(read_event_line(bad)) << bad;
}

class SequencerTest : public ::testing::Test {
protected:
    void motion(std::uint64_t seq, std::int64_t x, std::int64_t y) { sequencer_.take_motion({seq, {x, y}}, due_); }
    void event(std::uint64_t seq, std::uint64_t after, std::int64_t x, std::int64_t y, std::string_view text) {
        sequencer_.take_event({seq, {after, {x, y}}, text}, due_);
    }
    std::vector<std::string> take() { return std::exchange(due_, {}); }

    InputSequencer sequencer_;
    std::vector<std::string> due_;
};

TEST_F(SequencerTest, MotionAppliesTheDifferenceFromTheNewestPositionApplied) {
    motion(1, 10, 5);
    motion(3, 30, 5);  // 2 was lost: its distance comes with 3
    motion(2, 20, 5);  // late
    motion(3, 30, 5);  // repeated
    motion(4, 30, 5);  // no change: nothing to move
    motion(5, -1, 0);
    EXPECT_THAT(take(), ElementsAre("m,10,5", "m,20,0", "m,-31,-5"));
    EXPECT_EQ(sequencer_.motion_heard(), 6u);
}

TEST_F(SequencerTest, EventsApplyOnceInOrderAtThePositionTheyFollow) {
    motion(1, 10, 0);
    // Event 1 follows motion 2, which was lost: the pointer is brought there first.
    event(1, 2, 25, 0, "mousedown,0");
    event(1, 2, 25, 0, "mousedown,0");  // its repeat, or its copy on the reliable channel
    motion(2, 25, 0);                   // the lost one, late: nothing
    motion(3, 40, 0);
    event(2, 3, 40, 0, "mouseup,0");
    EXPECT_THAT(take(), ElementsAre("m,10,0", "m,15,0", "mousedown,0", "m,15,0", "mouseup,0"));
    EXPECT_EQ(sequencer_.events_applied(), 2u);
}

TEST_F(SequencerTest, AnEventAheadOfAMissingOneWaitsAndMotionWaitsBehindIt) {
    motion(1, 5, 5);
    take();
    event(2, 1, 5, 5, "keyup,KeyA,a");  // 1 is missing
    motion(2, 9, 9);                     // after both: must not overtake them
    motion(3, 12, 12);
    EXPECT_THAT(take(), IsEmpty());
    event(1, 1, 5, 5, "keydown,KeyA,a");  // on the reliable channel, at last
    EXPECT_THAT(take(), ElementsAre("keydown,KeyA,a", "keyup,KeyA,a", "m,7,7"));
    event(2, 1, 5, 5, "keyup,KeyA,a");
    EXPECT_THAT(take(), IsEmpty());
}

TEST_F(SequencerTest, AnEventFollowingOlderMotionThanAppliedDoesNotMoveThePointerBack) {
    motion(4, 50, 0);
    event(1, 3, 30, 0, "mousedown,0");  // its motion was passed already
    EXPECT_THAT(take(), ElementsAre("m,50,0", "mousedown,0"));
}

TEST_F(SequencerTest, HostileNumbersAreBounded) {
    // A jump across the whole range saturates like any move; the next difference is exact.
    motion(1, 9007199254740991, -9007199254740991);
    motion(2, 9007199254740991 - 3, -9007199254740991);
    EXPECT_THAT(take(), ElementsAre("m,2147483647,-2147483648", "m,-3,0"));
    // Events far ahead of the next expected are not kept; their reliable copies come in turn.
    for (std::uint64_t k = 2; k < 100'000; ++k) event(k, 0, 0, 0, "mouseup,0");
    event(1, 0, 0, 0, "mousedown,0");
    const auto due = take();
    EXPECT_EQ(due.size(), 1 + kMaxHeldEvents);
    EXPECT_EQ(sequencer_.events_applied(), 1 + kMaxHeldEvents);
    // A sequence number at the top of the range: held no more than any other.
    event(9007199254740991, 0, 0, 0, "mouseup,0");
    EXPECT_THAT(take(), IsEmpty());
}

TEST(MotionMessage, EventsInAMessageComeBeforeItsMotionAndBeatsAreSetAside) {
    InputSequencer sequencer;
    const auto taken = take_motion_message(sequencer, "mv,2,20,0\nev,1,1,10,0,mousedown,0\nhb,7\nbogus\nmv,1,10,0");
    EXPECT_THAT(taken.due, ElementsAre("m,10,0", "mousedown,0", "m,10,0"));
    EXPECT_THAT(taken.beats, ElementsAre("hb,7"));
    EXPECT_TRUE(taken.carried_events);
    const auto beat_only = take_motion_message(sequencer, "hb,8");
    EXPECT_THAT(beat_only.due, IsEmpty());
    EXPECT_FALSE(beat_only.carried_events);
}

}  // namespace
}  // namespace corvane::link
