/*
 * Feeds text messages to dispatch_message and checks what comes back along separate paths: the
 * returned outcome, the log lines, the recorded input posts and, for some messages, the reported
 * state or stored settings. take_lines and take_posts hand over what has gathered since their last
 * call, so the tests also call them just to discard leftovers before a check. Status, settings and
 * pointer motion outlive a single message, which is why the order of calls matters within a test.
 */
#include "remote_input/dispatcher.h"

#include <gmock/gmock.h>

#include "remote_input_fixture.h"

namespace corvane::remote_input {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

class DispatcherTest : public RemoteInputTest {};

// The outcome of a message that asks nothing further of the caller: the name as received, with the
// other fields empty, zero or false.
EventOutcome defaults(std::string name) { return EventOutcome{std::move(name), std::nullopt, 0, 0, false}; }

TEST_F(DispatcherTest, UnknownNamesAreComparedExactly) {
    const struct {
        const char* text;
        const char* line;
    } cases[] = {
        {"M,1,1", "Unknown event.name: M"},
        {"", "Unknown event.name: "},
        {"m ,1,1", "Unknown event.name: m "},
        {"Copy", "Unknown event.name: Copy"},
        {"copy ", "Unknown event.name: copy "},
        {"keydown\n", "Unknown event.name: keydown\\n"},  // a line break cannot split the log line
        {"\x1b]52;c;aGk=\x07", "Unknown event.name: \\x1b]52;c;aGk=\\x07"},  // no terminal control sequence
    };
    for (const auto& c : cases) {
        const EventOutcome outcome = dispatch_message(c.text);
        // Without a comma find gives npos and substr keeps the whole text, so "Copy" stays "Copy"
        // while "M,1,1" becomes "M". The outcome carries this raw name, with a real line break or
        // escape byte in it; only the log line is escaped.
        const std::string name = std::string(c.text).substr(0, std::string(c.text).find(','));
        EXPECT_EQ(outcome, defaults(name)) << c.text;
        EXPECT_THAT(take_lines(), ElementsAre(c.line)) << c.text;
        EXPECT_THAT(take_posts(), IsEmpty()) << c.text;
    }
}

TEST_F(DispatcherTest, OnlyMoveAndClipboardRequestsChangeTheOutcome) {
    status::set_event_sink([](std::string_view, std::string_view) {});
    for (const char* text : {"mouseidle", "mousedown,0", "mouseup,0", "wheel,0,0,3", "keydown,KeyA,a", "keyup,KeyA,a",
                             "controllingstarted", "controllingstopped,extra", "browserinfo,[]", "paste,x"}) {
        const EventOutcome outcome = dispatch_message(text);
        const std::string name = std::string(text).substr(0, std::string(text).find(','));
        EXPECT_EQ(outcome, defaults(name)) << text;
    }
    // Discards whatever the input messages above posted, so that the checks below see only what
    // copy and cut do.
    take_posts();
    for (const char* text : {"copy", "copy,anything", "cut"}) {
        // The first four characters tell the cases apart: "copy,anything" gives "copy", while
        // "cut" is shorter and stays "cut".
        EventOutcome expected = defaults(std::string(text).substr(0, 4) == "copy" ? "copy" : "cut");
        // 50 ms. The request shows only in the returned delay; dispatching it posts no input
        // itself.
        expected.delay_ns = 50'000'000;
        EXPECT_EQ(dispatch_message(text), expected) << text;
        EXPECT_THAT(take_posts(), IsEmpty()) << text;
    }
}

TEST_F(DispatcherTest, ExtraFieldsAreIgnored) {
    const EventOutcome with_extra = dispatch_message("m,3,4,9");
    const auto posts_with_extra = take_posts();
    // Both moves must start from the same motion history, or the first would influence what the
    // second posts.
    reset_pointer_motion();
    const EventOutcome plain = dispatch_message("m,3,4");
    EXPECT_EQ(with_extra, plain);
    EXPECT_EQ(posts_with_extra, take_posts());
    EXPECT_THAT(posts_with_extra, ElementsAre(inputsim::recording::Recorded(inputsim::recording::PointerMove{3, 4})));
}

TEST_F(DispatcherTest, ControllingStatesReachThePage) {
    std::vector<std::pair<std::string, std::string>> emitted;
    status::report_state("USER_CONNECTED");  // whatever an earlier test left
    take_lines();
    dispatch_message("controllingstarted");
    // With no sink set the state is still logged and stored, and only the emit fails. That state
    // is not sent again later: the sink set below receives CONTROLLING_STOPPED alone.
    EXPECT_THAT(take_lines(), ElementsAre("state: CONTROLLING_STARTED", "Could not emit: CONTROLLING_STARTED"));
    EXPECT_EQ(status::latest_state(), "CONTROLLING_STARTED");

    status::set_event_sink([&](std::string_view event, std::string_view payload) {
        emitted.emplace_back(std::string(event), std::string(payload));
    });
    dispatch_message("controllingstopped,whatever");
    EXPECT_THAT(emitted, ElementsAre(std::pair<std::string, std::string>{"my_event", R"({"name":"CONTROLLING_STOPPED"})"}));
    EXPECT_EQ(status::latest_state(), "CONTROLLING_STOPPED");
    EXPECT_THAT(take_lines(), ElementsAre("state: CONTROLLING_STOPPED"));

    // A flood of one state reaches the page once: each emit costs the window side a callback.
    emitted.clear();
    // The latest state is CONTROLLING_STOPPED here, so the first of the 100 is a change and the
    // other 99 are repeats. The stop that follows is a change again, making two emits from 101
    // messages.
    for (int i = 0; i < 100; ++i) dispatch_message("controllingstarted");
    dispatch_message("controllingstopped");
    // The sink holds a reference to the local emitted, so it has to be removed before this test
    // returns.
    status::set_event_sink(nullptr);
    EXPECT_THAT(emitted, ElementsAre(std::pair<std::string, std::string>{"my_event", R"({"name":"CONTROLLING_STARTED"})"},
                                     std::pair<std::string, std::string>{"my_event", R"({"name":"CONTROLLING_STOPPED"})"}));
}

TEST_F(DispatcherTest, JsonRecordsTakeTheWholeRemainder) {
    // The record itself contains commas, so only the first comma may separate the name from the
    // rest.
    dispatch_message(R"(browsersettings,{"mouseSpeed":2,"mouseAcceleration":false,"scrollSpeed":0.5,"scrollReversed":true})");
    EXPECT_EQ(browser_settings(), (BrowserSettings{2.0, false, 0.5, true}));
    EXPECT_THAT(take_lines(), IsEmpty());

    dispatch_message("browsersettings");
    EXPECT_THAT(take_lines(), ElementsAre(::testing::StartsWith("Could not serialize BrowserSettings message: ")));
    dispatch_message("browserinfo");
    EXPECT_THAT(take_lines(), ElementsAre(::testing::StartsWith("Could not serialize  BrowserInfo message: ")));
    // Neither failed message replaced the settings stored by the first one.
    EXPECT_EQ(browser_settings(), (BrowserSettings{2.0, false, 0.5, true}));
}

// Malformed arguments: one line naming the event, the default outcome, no post and no
// change to the motion history (the half step handed out before is still owed).
TEST_F(DispatcherTest, MalformedArgumentsTouchNothing) {
    // An absent field and an empty one are reported differently: "mouseup" has no button, while
    // "mousedown," has an empty one that is not an integer. Fields are checked from left to right,
    // so "m" names dx and "m,1" names dy. 2147483648 is one above the largest 32-bit integer.
    const struct {
        const char* text;
        const char* line;
    } cases[] = {
        {"m,1", "Ignored m message: missing dy"},
        {"m", "Ignored m message: missing dx"},
        {"m,a,b", "Ignored m message: dx is not a 32-bit integer"},
        {"m,2147483648,0", "Ignored m message: dx is not a 32-bit integer"},
        {"m,1,1.5", "Ignored m message: dy is not a 32-bit integer"},
        {"wheel,0,x,1", "Ignored wheel message: dx is not a decimal number"},
        {"wheel,0,1", "Ignored wheel message: missing dy"},
        {"wheel,0,1,nan", "Ignored wheel message: dy is not a decimal number"},
        {"wheel,,1,1", "Ignored wheel message: mode is not a 32-bit integer"},
        {"mousedown,", "Ignored mousedown message: button is not a 32-bit integer"},
        {"mouseup", "Ignored mouseup message: missing button"},
        {"keydown,KeyA", "Ignored keydown message: missing key"},
        {"keyup", "Ignored keyup message: missing code"},
        {"paste", "Ignored paste message: missing text"},
    };
    dispatch_message("m,10,4");  // hands out a half step of (5, 2)
    take_posts();
    take_lines();
    for (const auto& c : cases) {
        const EventOutcome outcome = dispatch_message(c.text);
        const std::string name = std::string(c.text).substr(0, std::string(c.text).find(','));
        EXPECT_EQ(outcome, defaults(name)) << c.text;
        EXPECT_THAT(take_lines(), ElementsAre(c.line)) << c.text;
        EXPECT_THAT(take_posts(), IsEmpty()) << c.text;
    }
    // The second move comes one kInitialMoveInterval after the first. It posts (10, 4) less the
    // (5, 2) already handed out, which is (5, 2); a malformed message that had reset or added to
    // the history would change that result.
    clock_ns_ += kInitialMoveInterval;
    dispatch_message("m,10,4");
    EXPECT_THAT(take_posts(), ElementsAre(inputsim::recording::Recorded(inputsim::recording::PointerMove{5, 2})));
}

TEST_F(DispatcherTest, HostileTextsDoNotCrash) {
    // About a million commas: an empty name followed by a very long run of empty fields.
    const std::string huge(1 << 20, ',');
    // The other texts try a number far beyond any integer type, deeply nested JSON that is never
    // closed, and bytes that are not valid UTF-8. The explicit length of 3 keeps the NUL bytes,
    // which would otherwise end the string at once.
    for (const std::string& text :
         {huge, std::string("m,") + std::string(100000, '9') + ",1", std::string("browsersettings,") + std::string(5000, '['),
          std::string("browserinfo,{\"a\":") + std::string(3000, '{'), std::string("\0,\0", 3),
          std::string("keydown,\xff\xfe,\xc0")}) {
        dispatch_message(text);
    }
    SUCCEED();
}

}  // namespace
}  // namespace corvane::remote_input
