/*
 * Checks what follows a dispatched message. plan_follow_up turns an EventOutcome into a decision
 * on a warning, a pause, a clipboard reply and a second move, and run_follow_up_blocking acts on
 * such an outcome. The table tests the decision alone; the fixture test runs outcomes for real,
 * collecting replies through a callback and the pointer move from the recording platform.
 */
#include "remote_input/follow_up.h"

#include <gmock/gmock.h>

#include "clipboard/clipboard.h"
#include "remote_input/dispatcher.h"
#include "remote_input_fixture.h"

namespace corvane::remote_input {
namespace {

using ::testing::ElementsAre;

TEST(FollowUp, PlanTable) {
    using std::chrono::nanoseconds;
    // For "m" a pause needs a delay and a remaining step on at least one axis: 0, 0 drops the
    // 8'333'333 ns wait, while 0, 1 keeps it. copy and cut wait their 50'000'000 ns with no step
    // at all.
    const struct {
        EventOutcome outcome;
        bool too_fast;
        std::optional<nanoseconds> pause;
        bool clipboard;
        bool move;
    } rows[] = {
        {{"m", 8'333'333, 5, 2, false}, false, nanoseconds(8'333'333), false, true},
        {{"m", 8'333'333, 0, 0, false}, false, std::nullopt, false, false},
        {{"m", std::nullopt, 0, 0, true}, true, std::nullopt, false, false},
        {{"m", 8'333'333, 0, 1, true}, true, nanoseconds(8'333'333), false, true},
        {{"copy", 50'000'000, 0, 0, false}, false, nanoseconds(50'000'000), true, false},
        {{"cut", 50'000'000, 0, 0, false}, false, nanoseconds(50'000'000), true, false},
        {{"Copy", std::nullopt, 0, 0, false}, false, std::nullopt, false, false},
        {{"keydown", std::nullopt, 0, 0, false}, false, std::nullopt, false, false},
    };
    for (const auto& r : rows) {
        const FollowUp plan = plan_follow_up(r.outcome);
        EXPECT_EQ(plan.send_too_fast, r.too_fast) << r.outcome.event_name;
        EXPECT_EQ(plan.pause, r.pause) << r.outcome.event_name;
        EXPECT_EQ(plan.send_clipboard, r.clipboard) << r.outcome.event_name;
        EXPECT_EQ(plan.move, r.move) << r.outcome.event_name;
    }
}

class FollowUpRunTest : public RemoteInputTest {};

TEST_F(FollowUpRunTest, RepliesInOrderAndMovesTheHalfStep) {
    std::vector<std::string> replies;
    const auto reply = [&](const std::string& text) { replies.push_back(text); };

    run_follow_up_blocking(dispatch_message("copy"), reply);
    EXPECT_THAT(replies, ElementsAre("copycut,"));  // nothing on the clipboard yet

    clipboard::set_text("a,b\nc");
    replies.clear();
    run_follow_up_blocking(dispatch_message("cut"), reply);
    EXPECT_THAT(replies, ElementsAre("copycut,a,b\nc"));  // sent raw

    // Empties the recording, so that the last check sees the half step alone.
    take_posts();
    run_follow_up_blocking(EventOutcome{"m", 1, 5, -2, true}, reply);
    EXPECT_EQ(replies.back(), "toofast");
    EXPECT_THAT(take_posts(), ElementsAre(inputsim::recording::Recorded(inputsim::recording::PointerMove{5, -2})));
}

}  // namespace
}  // namespace corvane::remote_input
