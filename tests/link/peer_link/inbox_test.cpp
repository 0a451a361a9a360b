// The data channel's inbox at its byte cap: what makes room for a release, and what is refused.
#include "link/inbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <string>
#include <vector>

namespace corvane::link {
namespace {

using ::testing::ElementsAreArray;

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
        for (const auto& message : c.waiting) ASSERT_TRUE(inbox.push(message));
        EXPECT_EQ(inbox.push(c.arriving), c.accepted);
        const auto waiting = inbox.waiting();
        EXPECT_THAT(std::vector<std::string>(waiting.begin(), waiting.end()), ElementsAreArray(c.after));
    }
}

TEST(Inbox, ReleasesAreKeyUpsAndButtonUpsOnly) {
    for (const char* release : {"keyup,KeyA,a", "mouseup,0", "keyup,,"}) EXPECT_TRUE(releases_input(release)) << release;
    for (const char* other : {"keydown,KeyA,a", "mousedown,0", "m,1,1", "mouseidle", "keyup", "mouseupx,0", ""})
        EXPECT_FALSE(releases_input(other)) << other;
}

}  // namespace
}  // namespace corvane::link
