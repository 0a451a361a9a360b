#include "remote_input/pointer_motion.h"

#include <gmock/gmock.h>

#include "remote_input/dispatcher.h"
#include "remote_input/follow_up.h"
#include "inputsim/simulate.h"
#include "remote_input_fixture.h"

namespace corvane::remote_input {
namespace {

using inputsim::recording::PointerMove;
using inputsim::recording::Recorded;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class PointerMotionTest : public RemoteInputTest {
protected:
    struct Step {
        EventOutcome outcome;
        PointerMove moved;
    };

    // Sends "m,dx,dy" after_ns after the previous message and returns the outcome with
    // the immediate move it posted.
    Step move(std::int32_t dx, std::int32_t dy, runtime::Nanos after_ns = kInitialMoveInterval) {
        clock_ns_ += after_ns;
        Step step{dispatch_message(fmt::format("m,{},{}", dx, dy)), {}};
        const auto posts = take_posts();
        EXPECT_EQ(posts.size(), 1u);
        if (!posts.empty()) step.moved = std::get<PointerMove>(posts.front());
        return step;
    }

    void set_mouse_speed(double speed) {
        apply_browser_settings(fmt::format(
            R"({{"mouseSpeed":{},"mouseAcceleration":true,"scrollSpeed":1,"scrollReversed":false}})", speed));
    }
};

EventOutcome move_outcome(std::optional<std::uint64_t> delay, std::int32_t rx, std::int32_t ry, bool too_fast = false) {
    return EventOutcome{"m", delay, rx, ry, too_fast};
}

TEST_F(PointerMotionTest, FirstMoveHandsOutHalfItsStep) {
    const Step first = move(10, 4, 0);
    EXPECT_EQ(first.moved, (PointerMove{10, 4}));
    EXPECT_EQ(first.outcome, move_outcome(8'333'333, 5, 2));
    EXPECT_EQ(move_interval(), kInitialMoveInterval);
}

// Each row: the interval since the previous message, the deltas, then the immediate move
// and the outcome expected.
TEST_F(PointerMotionTest, LookAheadFollowsTheSmoothedInterval) {
    move(10, 4, 0);
    const struct {
        const char* what;
        runtime::Nanos after;
        std::int32_t dx, dy;
        PointerMove moved;
        EventOutcome outcome;
        std::uint64_t average;
    } rows[] = {
        {"on time: takes back the half step", 16'666'666, 10, 4, {5, 2}, move_outcome(8'333'333, 5, 2), 16'666'666},
        {"late: no look-ahead", 20'000'000, 10, 4, {5, 2}, move_outcome(std::nullopt, 0, 0), 16'749'999},
        {"after a late one the full step", 16'749'999, 10, 4, {10, 4}, move_outcome(8'374'999, 5, 2), 16'749'999},
        {"early: no look-ahead", 1'000'000, 10, 4, {5, 2}, move_outcome(std::nullopt, 0, 0), 16'356'249},
        {"odd steps truncate toward zero", 16'356'249, 7, -7, {7, -7}, move_outcome(8'178'124, 3, -3), 16'356'249},
        {"a step of one hands out nothing", 16'356'249, 1, -1, {-2, 2}, move_outcome(8'178'124, 0, 0), 16'356'249},
    };
    for (const auto& r : rows) {
        const Step step = move(r.dx, r.dy, r.after);
        EXPECT_EQ(step.moved, r.moved) << r.what;
        EXPECT_EQ(step.outcome, r.outcome) << r.what;
        EXPECT_EQ(move_interval(), r.average) << r.what;
    }
}

TEST_F(PointerMotionTest, FractionsOfScaledStepsAreCarriedWithTheirSign) {
    set_mouse_speed(1.5);
    EXPECT_EQ(move(1, -1, 0).moved, (PointerMove{1, -1}));
    EXPECT_EQ(move(1, -1).moved, (PointerMove{2, -2}));

    // A step smaller than a point still posts a move of (0, 0).
    reset_pointer_motion();
    set_mouse_speed(0.25);
    EXPECT_EQ(move(1, 1, 0).moved, (PointerMove{0, 0}));
}

TEST_F(PointerMotionTest, AFirstMoveOfOnePointNeedsNoFollowUp) {
    const Step step = move(1, 1, 0);
    EXPECT_EQ(step.outcome, move_outcome(8'333'333, 0, 0));
    const FollowUp plan = plan_follow_up(step.outcome);
    EXPECT_FALSE(plan.pause);
    EXPECT_FALSE(plan.move);
}

TEST_F(PointerMotionTest, IdleAndAClockSteppingBackStartAfresh) {
    move(10, 4, 0);
    move(10, 4);
    dispatch_message("mouseidle");
    // The half step posted after the last move is taken back, so the pointer has moved
    // exactly (20, 8); the history is dropped too: a first move again.
    EXPECT_THAT(take_posts(), ElementsAre(Recorded{PointerMove{-5, -2}}));
    dispatch_message("mouseidle");
    EXPECT_THAT(take_posts(), IsEmpty());
    Step step = move(10, 4, 5'000'000'000);
    EXPECT_EQ(step.moved, (PointerMove{10, 4}));
    EXPECT_EQ(step.outcome, move_outcome(8'333'333, 5, 2));
    EXPECT_EQ(move_interval(), kInitialMoveInterval);

    clock_ns_ -= 60'000'000'000;  // the wall clock is set back a minute
    step = move(10, 4, 0);
    EXPECT_EQ(step.moved, (PointerMove{5, 2}));
    EXPECT_EQ(step.outcome, move_outcome(8'333'333, 5, 2));
    EXPECT_EQ(move_interval(), kInitialMoveInterval);
}

TEST_F(PointerMotionTest, EveryThousandMovesAreReportedAndABurstIsTooFast) {
    move(2, 2, 0);  // a first move is not counted
    // Alternately early (no time at all) and late (twice the average): 999 counted moves.
    for (int i = 1; i <= 999; ++i) move(2, 2, i % 2 ? 0 : 2 * move_interval());
    EXPECT_THAT(take_lines(), IsEmpty());
    // The 1000th (late) is reported long after the start: not too fast. It then counts
    // into the fresh counters.
    const Step thousandth = move(2, 2, 2 * move_interval());
    EXPECT_THAT(take_lines(), ElementsAre(fmt::format("Too fasts: 500, too slows: 499, avg: {}", move_interval())));
    EXPECT_FALSE(thousandth.outcome.too_fast);

    // A thousand more in no time at all: none late, yet the report shows the one above.
    for (int i = 0; i < 999; ++i) move(2, 2, 0);
    const Step burst = move(2, 2, 0);
    const auto lines = take_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], ::testing::MatchesRegex("Too fasts: [0-9]+, too slows: 1, avg: [0-9]+"));
    EXPECT_EQ(lines[1], "TOO FAST (0)");
    EXPECT_TRUE(burst.outcome.too_fast);
    EXPECT_TRUE(plan_follow_up(burst.outcome).send_too_fast);
}

TEST_F(PointerMotionTest, ExtremeStepsSaturateAndLeaveMotionWorking) {
    set_mouse_speed(1e308);
    Step step = move(2147483647, -2147483647 - 1, 0);
    EXPECT_EQ(step.moved, (PointerMove{2147483647, -2147483647 - 1}));
    step = move(-2147483647 - 1, 2147483647);  // minus the opposite half step: saturates too
    EXPECT_EQ(step.moved, (PointerMove{-2147483647 - 1, 2147483647}));

    set_mouse_speed(1);
    dispatch_message("mouseidle");
    take_posts();  // the saturated half step taken back
    EXPECT_EQ(move(3, 3, 0).moved, (PointerMove{3, 3}));
}

// The same finger travel, paced three ways, each move's half step posted by its follow-up
// as the data channel does: the pointer ends where the finger's distance takes it.
TEST_F(PointerMotionTest, TheSameTravelMovesTheSameDistanceHoweverItIsPaced) {
    set_mouse_speed(1.5);
    struct Sent {
        std::int32_t dx, dy;
        runtime::Nanos after;
        bool idle_after;
    };
    const auto repeat = [](int n, Sent sent) { return std::vector<Sent>(n, sent); };
    const std::vector<Sent> steps = {{7, 1, 16'000'000, false},  {30, -4, 17'000'000, false}, {1, 1, 120'000'000, true},
                                     {9, 30, 16'000'000, false}, {-3, 0, 90'000'000, true},   {16, 12, 16'600'000, true}};
    const struct {
        const char* name;
        std::vector<Sent> sent;
        PointerMove travel;
    } cases[] = {
        {"quick: a move every frame", repeat(20, {15, 20, kInitialMoveInterval, false}), {450, 600}},
        {"slow: moves 80 ms apart, idle between them", repeat(20, {15, 20, 80'000'000, true}), {450, 600}},
        {"ten m,10,0 with idle after each", repeat(10, {10, 0, 50'000'000, true}), {150, 0}},
        {"irregular steps", steps, {90, 60}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_pointer_motion();
        take_posts();
        for (const Sent& sent : c.sent) {
            clock_ns_ += sent.after;
            const FollowUp plan = plan_follow_up(dispatch_message(fmt::format("m,{},{}", sent.dx, sent.dy)));
            if (plan.move) inputsim::move_pointer_by(plan.dx, plan.dy);
            if (sent.idle_after) dispatch_message("mouseidle");
        }
        dispatch_message("mouseidle");  // the finger lifts
        PointerMove travel{0, 0};
        for (const Recorded& post : take_posts()) {
            travel.dx += std::get<PointerMove>(post).dx;
            travel.dy += std::get<PointerMove>(post).dy;
        }
        EXPECT_EQ(travel, c.travel);
    }
}

// The step function alone, on states built for the case.
TEST(StepMotion, ALateMessageRepaysTheHalfStepAndHandsOutNone) {
    MotionState state;
    state.carry_x = 0.5;
    state.half_x = 5;
    state.half_y = -2;
    state.last_move = 1'000'000'000;
    const runtime::Nanos now = 1'000'000'000 + 2 * kInitialMoveInterval;

    const MotionStep step = step_motion(state, 10, -4, 1.0, now);

    EXPECT_EQ(step.post_dx, 5);  // 10 (the carry keeps its half) less the half step owed
    EXPECT_EQ(step.post_dy, -2);
    EXPECT_FALSE(step.half_step_delay_ns.has_value());
    EXPECT_EQ(state.half_x, 0);
    EXPECT_EQ(state.half_y, 0);
    EXPECT_DOUBLE_EQ(state.carry_x, 0.5);
    EXPECT_EQ(state.stats.too_slow_count, 1);
    EXPECT_EQ(state.last_move, now);
}

TEST(StepMotion, AClockSteppingBackStartsAfreshWithTheAverageKept) {
    MotionState state;
    state.interval = 8'000'000;
    state.last_move = 2'000'000'000;

    const MotionStep step = step_motion(state, 7, 3, 2.0, 1'000'000'000);

    EXPECT_EQ(step.post_dx, 14);
    EXPECT_EQ(step.post_dy, 6);
    EXPECT_EQ(step.half_step_delay_ns, 4'000'000u);
    EXPECT_EQ(step.residual_dx, 7);
    EXPECT_EQ(step.residual_dy, 3);
    EXPECT_EQ(state.interval, 8'000'000u);
}

// Moves that waited together: one step by their sum, each counted at its own arrival.
TEST(StepMotion, ARunPostsItsSumWithFractionsAndHandsOutNoHalfStep) {
    constexpr runtime::Nanos kStart = 1'000'000'000;
    constexpr runtime::Nanos kFrame = kInitialMoveInterval;
    const struct {
        const char* name;
        double speed;
        std::vector<Move> moves;
        std::int32_t owed_x;  // the half step handed out before
        std::int32_t post_dx, post_dy;
        double carry_x;
    } cases[] = {
        {"sum of three, the half step owed taken back", 1.0, {{10, 4, kFrame}, {6, 2, 2 * kFrame}, {-4, 1, 3 * kFrame}}, 5,
         7, 7, 0.0},
        {"fractions of the sum carried, not of each", 1.5, {{1, -1, kFrame}, {1, -1, 2 * kFrame}, {1, -1, 3 * kFrame}}, 0,
         4, -4, 0.5},
        {"opposite moves cancel", 1.0, {{7, 0, kFrame}, {-7, 0, 2 * kFrame}}, 0, 0, 0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MotionState state;
        state.last_move = kStart;
        state.half_x = c.owed_x;
        std::vector<Move> moves = c.moves;
        for (auto& move : moves) move.arrived += kStart;
        const MotionStep step = step_motion(state, moves, c.speed);
        EXPECT_EQ(step.post_dx, c.post_dx);
        EXPECT_EQ(step.post_dy, c.post_dy);
        EXPECT_DOUBLE_EQ(state.carry_x, c.carry_x);
        EXPECT_FALSE(step.half_step_delay_ns.has_value());
        EXPECT_EQ(state.half_x, 0);
        EXPECT_EQ(state.half_y, 0);
        // Every move's arrival counts toward the rhythm: all were on time.
        EXPECT_EQ(state.stats.count, static_cast<std::int32_t>(moves.size()));
        EXPECT_EQ(state.stats.too_fast_count + state.stats.too_slow_count, 0);
        EXPECT_EQ(state.last_move, moves.back().arrived);
    }
}

}  // namespace
}  // namespace corvane::remote_input
