// The data channel's inbox: what one take hands over, the arrival stamps, and at its byte
// cap what makes room for a release and what is refused.
#include "link/inbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <string>
#include <vector>

#include "runtime/clock.h"

namespace corvane::link {
namespace {

using ::testing::ElementsAreArray;

// One row: the queue before, the message that arrives, whether push takes it, and the queue
// afterwards. A refused message leaves the queue as it was.
struct CapCase {
    const char* name;
    std::vector<std::string> waiting;  // pushed first, all within the cap
    std::string arriving;
    bool accepted;
    std::vector<std::string> after;
};

// A cap of 24 bytes: "m,1,1" is 5, "mousedown,0" 11, "mouseup,0" 9, "keyup,KeyA,a" 12,
// "keydown,KeyA,a" 14.
constexpr std::size_t kCap = 24;

// Room is made only as far as needed. In the button-up row 5 + 11 + 3 = 19 bytes wait and 9
// arrive, 28 in all; dropping "m,1,1" gives 23, so "m,2" stays. In the next row 24 + 9 = 33 needs
// both moves gone to reach 23, and the press survives. With two presses waiting, 22 + 12 = 34
// falls to 23 once the older one is dropped.
TEST(Inbox, AtTheCapAReleaseMakesRoomAndNothingElseDoes) {
    const CapCase cases[] = {
        {"motion is refused when full", {"m,1,1", "m,1,1", "m,1,1", "m,1,1"}, "m,2,2", false,
         {"m,1,1", "m,1,1", "m,1,1", "m,1,1"}},
        {"a press is refused when full", {"mousedown,0", "m,1,1", "m,1,1"}, "mousedown,2", false,
         {"mousedown,0", "m,1,1", "m,1,1"}},
        {"a button-up drops the oldest motion first", {"m,1,1", "mousedown,0", "m,2"}, "mouseup,0", true,
         {"mousedown,0", "m,2", "mouseup,0"}},
        {"all motion goes before a press", {"keydown,KeyA,a", "m,1,1", "m,2,2"}, "mouseup,0", true,
         {"keydown,KeyA,a", "mouseup,0"}},
        {"without motion a release drops the oldest press", {"mousedown,0", "mousedown,1"}, "keyup,KeyA,a", true,
         {"mousedown,1", "keyup,KeyA,a"}},
        {"waiting releases are never dropped", {"keyup,KeyA,a", "mouseup,0"}, "keyup,KeyB,b", false,
         {"keyup,KeyA,a", "mouseup,0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boost::asio::io_context io;
        Inbox inbox(io.get_executor(), kCap);
        // The waiting messages have to fit without any dropping, or the row would start from a
        // different queue than it states.
        for (const auto& message : c.waiting) ASSERT_TRUE(inbox.push(message));
        EXPECT_EQ(inbox.push(c.arriving), c.accepted);
        const auto waiting = inbox.waiting();
        EXPECT_THAT(std::vector<std::string>(waiting.begin(), waiting.end()), ElementsAreArray(c.after));
    }
}

// Every take until the inbox is closed and empty: the texts of each, and their stamps.
std::vector<std::vector<Received>> take_all(boost::asio::io_context& io, Inbox& inbox) {
    std::vector<std::vector<Received>> takes;
    // Closing first is what lets the loop end: a closed inbox still hands out what is queued, and
    // then an empty take says there is no more.
    inbox.close();
    boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> {
        for (;;) {
            auto taking = inbox.next();  // (GCC 12 coroutine rule)
            std::vector<Received> taken = co_await std::move(taking);
            if (taken.empty()) co_return;
            takes.push_back(std::move(taken));
        }
    }, boost::asio::detached);
    // Runs the coroutine to its end before returning, so its references to `takes` and `inbox`
    // stay valid throughout.
    io.run();
    return takes;
}

// Drops the arrival stamps but keeps the grouping by take, which is what the table compares.
std::vector<std::vector<std::string>> texts(const std::vector<std::vector<Received>>& takes) {
    std::vector<std::vector<std::string>> all;
    for (const auto& taken : takes) {
        all.emplace_back();
        for (const auto& message : taken) all.back().push_back(message.text);
    }
    return all;
}

// A take is either a run of neighbouring moves or one other message. Moves are not gathered across
// other input: with "m,1,1", "mousedown,0" and "m,2,2" queued there would be three takes, which
// keeps the press between its moves.
TEST(Inbox, MotionWaitingTogetherIsTakenAsOneRunAndNothingElseIs) {
    using Takes = std::vector<std::vector<std::string>>;
    const struct {
        const char* name;
        std::vector<std::string> pushed;
        Takes taken;
    } cases[] = {
        {"one move", {"m,1,1"}, {{"m,1,1"}}},
        {"moves in a row", {"m,1,1", "m,2,2", "m,3,3"}, {{"m,1,1", "m,2,2", "m,3,3"}}},
        {"anything else ends a run and is taken alone",
         {"m,1,1", "mousedown,0", "keydown,KeyA,a", "m,2,2", "m,3,3", "mouseidle", "m,4,4"},
         {{"m,1,1"}, {"mousedown,0"}, {"keydown,KeyA,a"}, {"m,2,2", "m,3,3"}, {"mouseidle"}, {"m,4,4"}}},
        {"only \"m,\" is motion", {"m,1,1", "m", "mouseidle", "m,2,2"}, {{"m,1,1"}, {"m"}, {"mouseidle"}, {"m,2,2"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boost::asio::io_context io;
        Inbox inbox(io.get_executor(), 1024);
        for (const auto& message : c.pushed) ASSERT_TRUE(inbox.push(message));
        EXPECT_EQ(texts(take_all(io, inbox)), c.taken);
    }
}

// The clock is moved between pushes, and each message in a run keeps its own stamp: the two moves
// come in one take but carry 7'000 and 9'000.
TEST(Inbox, EachMessageIsStampedWhenPushed) {
    runtime::Nanos now = 5'000;
    runtime::set_clock([&] { return now; });
    boost::asio::io_context io;
    Inbox inbox(io.get_executor(), 1024);
    ASSERT_TRUE(inbox.push("mousedown,0"));
    now = 7'000;
    ASSERT_TRUE(inbox.push("m,1,1"));
    now = 9'000;
    ASSERT_TRUE(inbox.push("m,2,2"));
    // The hand-driven clock is removed before anything is taken, so the stamps checked below can
    // only come from the pushes.
    runtime::set_clock(nullptr);
    const auto takes = take_all(io, inbox);
    ASSERT_EQ(takes.size(), 2u);
    EXPECT_EQ(takes[0][0].arrived, 5'000u);
    ASSERT_EQ(takes[1].size(), 2u);
    EXPECT_EQ(takes[1][0].arrived, 7'000u);
    EXPECT_EQ(takes[1][1].arrived, 9'000u);
}

// The comma belongs to the match: "keyup" alone and "mouseupx,0" are not releases. The fields
// after it are not judged, so "keyup,," counts as one.
TEST(Inbox, ReleasesAreKeyUpsAndButtonUpsOnly) {
    for (const char* release : {"keyup,KeyA,a", "mouseup,0", "keyup,,"}) EXPECT_TRUE(releases_input(release)) << release;
    for (const char* other : {"keydown,KeyA,a", "mousedown,0", "m,1,1", "mouseidle", "keyup", "mouseupx,0", ""})
        EXPECT_FALSE(releases_input(other)) << other;
}

}  // namespace
}  // namespace corvane::link
