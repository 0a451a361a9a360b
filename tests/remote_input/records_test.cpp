#include "remote_input/records.h"

#include <gmock/gmock.h>

#include "remote_input_fixture.h"

namespace corvane::remote_input {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST(Records, BrowserSettingsAcceptRejectTable) {
    // Keys may come in any order, and unknown ones are skipped with all they contain: the
    // mouseSpeed of 9 nested in theme is neither read nor counted as a duplicate. An array fills
    // the fields by position and needs exactly four items. Types are not converted, so 1 is no
    // boolean and "2" is no number.
    const struct {
        const char* json;
        std::optional<BrowserSettings> read;  // nothing: rejected
        // Empty where any error text will do, since every string contains the empty one.
        const char* error_part;
    } cases[] = {
        {R"({"mouseSpeed":2,"mouseAcceleration":false,"scrollSpeed":0.5,"scrollReversed":true})",
         BrowserSettings{2.0, false, 0.5, true}, ""},
        {R"( {"scrollReversed":true,"scrollSpeed":-1.5e1,"mouseAcceleration":true,"mouseSpeed":0.25} )",
         BrowserSettings{0.25, true, -15.0, true}, ""},
        {R"({"mouseSpeed":2,"theme":{"a":[1,{"mouseSpeed":9}]},"mouseAcceleration":false,"scrollSpeed":1,"scrollReversed":false})",
         BrowserSettings{2.0, false, 1.0, false}, ""},
        {R"([3,true,2,false])", BrowserSettings{3.0, true, 2.0, false}, ""},
        {R"({"mouseSpeed":2,"mouseAcceleration":false,"scrollSpeed":0.5})", std::nullopt, "missing field `scrollReversed`"},
        {R"({"mouseSpeed":2,"mouseSpeed":3,"mouseAcceleration":false,"scrollSpeed":0.5,"scrollReversed":true})",
         std::nullopt, "duplicate field `mouseSpeed`"},
        {R"({"mouseSpeed":2,"mouseAcceleration":1,"scrollSpeed":0.5,"scrollReversed":true})", std::nullopt,
         "expected a boolean"},
        {R"({"mouseSpeed":"2","mouseAcceleration":true,"scrollSpeed":0.5,"scrollReversed":true})", std::nullopt,
         "expected a number"},
        {R"({"mouseSpeed":null,"mouseAcceleration":true,"scrollSpeed":0.5,"scrollReversed":true})", std::nullopt,
         "expected a number"},
        {R"({"mouseSpeed":[1],"mouseAcceleration":true,"scrollSpeed":0.5,"scrollReversed":true})", std::nullopt,
         "expected a number"},
        {R"([3,true,2])", std::nullopt, "invalid length"},
        {R"([3,true,2,false,1])", std::nullopt, "invalid length"},
        {R"([3,true,[2],false])", std::nullopt, "expected a number"},
        {R"({"mouseSpeed":1e999,"mouseAcceleration":true,"scrollSpeed":0.5,"scrollReversed":true})", std::nullopt, ""},
        {R"({"mouseSpeed":2,"mouseAcceleration":false,"scrollSpeed":0.5,"scrollReversed":true} x)", std::nullopt, ""},
        {R"(2)", std::nullopt, "expected an object or an array"},
        {"", std::nullopt, ""},
        {"{", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const auto read = read_browser_settings(c.json);
        EXPECT_EQ(read.ok(), c.read.has_value()) << c.json << " -> " << read.error;
        // The record is compared only when one is expected; for a rejected text the error is what
        // counts.
        if (c.read) EXPECT_EQ(read.record, *c.read) << c.json;
        else EXPECT_THAT(read.error, HasSubstr(c.error_part)) << c.json;
    }
}

TEST(Records, BrowserInfoReadsStringsWithEscapes) {
    auto read = read_browser_info(
        R"({"corvaneVersion":"1.2","osName":"i\u00d3S","browserName":"Saf\"ari","engineName":"WebKit","x":null})");
    ASSERT_TRUE(read.ok()) << read.error;
    EXPECT_EQ(read.record, (BrowserInfo{"1.2", "i\xc3\x93S", "Saf\"ari", "WebKit"}));

    read = read_browser_info(R"({"corvaneVersion":1,"osName":"a","browserName":"b","engineName":"c"})");
    EXPECT_FALSE(read.ok());
    EXPECT_THAT(read.error, HasSubstr("expected a string"));

    // The page's heartbeat offer rides in the record: a reader that does not know it skips it.
    read = read_browser_info(
        R"({"corvaneVersion":"0.0.1","osName":"linux","browserName":"chrome","engineName":"blink","heartbeat":1})");
    ASSERT_TRUE(read.ok()) << read.error;
    EXPECT_EQ(read.record, (BrowserInfo{"0.0.1", "linux", "chrome", "blink"}));
}

// These tests need the fixture for its captured log and because SetUp applies known settings. It
// does not reset the browser info, so the test stores its own first.
class RecordSlotsTest : public RemoteInputTest {};

TEST_F(RecordSlotsTest, ARejectedRecordKeepsThePreviousOne) {
    apply_browser_info(R"(["1","android","chrome","blink"])");
    EXPECT_EQ(browser_info(), (BrowserInfo{"1", "android", "chrome", "blink"}));
    // The first three items are good and the fourth has the wrong type, which rejects the record
    // as a whole.
    apply_browser_info(R"(["1","android","chrome",2])");
    EXPECT_EQ(browser_info(), (BrowserInfo{"1", "android", "chrome", "blink"}));
    EXPECT_THAT(take_lines(), ElementsAre(::testing::StartsWith("Could not serialize  BrowserInfo message: ")));

    apply_browser_settings(R"({"mouseSpeed":2,"mouseAcceleration":false,"scrollSpeed":0.5})");
    // SetUp applied speeds of 1 with acceleration on and no reversal, which equal the defaults, so
    // this shows that the rejected speed of 2 left no trace.
    EXPECT_EQ(browser_settings(), BrowserSettings{});
    EXPECT_THAT(take_lines(), ElementsAre(::testing::StartsWith("Could not serialize BrowserSettings message: ")));
}

TEST(Records, DesktopInfoDescribesThisDesktop) {
    const DesktopInfo info = desktop_info();
    EXPECT_EQ(desktop_info_json(info), R"({"corvaneVersion":"0.0.1","osName":"linux","typesCharacters":true})");
    EXPECT_EQ(desktop_info_debug(info), R"(DesktopInfo { corvaneVersion: "0.0.1", osName: "linux" })");
    EXPECT_EQ(desktop_info_json(DesktopInfo{"a\"b", "c\\d"}), R"({"corvaneVersion":"a\"b","osName":"c\\d","typesCharacters":true})");
}

}  // namespace
}  // namespace corvane::remote_input
