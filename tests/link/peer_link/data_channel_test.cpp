#include <future>

#include "inputsim/recording.h"
#include "remote_input/records.h"
#include "clipboard/clipboard.h"
#include "runtime/clock.h"
#include "link/data_channel_handler.h"
#include "link/motion_link.h"
#include "peer_link_fixture.h"

namespace corvane::link::testing {
namespace {

using inputsim::recording::PointerMove;
using inputsim::recording::Recorded;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class DataChannelTest : public PeerLinkTest {
protected:
    void SetUp() override {
        PeerLinkTest::SetUp();
        auto [done, done_wait] = make_link_end(io_.get_executor());
        done_ = done;
        done_wait_.emplace(std::move(done_wait));
        channel_ = std::make_shared<FakeDataChannel>(io_.get_executor(), "input", 7);
        channel_->watch_sends([this](std::string_view text) { record("sent: " + std::string(text)); });
        boost::asio::post(channel_->executor(), [this] {
            auto end = handle_new_data_channel(channel_, done_, io_.get_executor());
            std::lock_guard guard(end_lock_);
            end_ = std::move(end);
        });
        EXPECT_TRUE(eventually([&] { return logged("New DataChannel input 7"); }));
        // The line comes first in the handler: wait for it to have returned, state reported.
        EXPECT_TRUE(eventually([&] {
            std::lock_guard guard(end_lock_);
            return static_cast<bool>(end_);
        }));
    }

    // Returns a copy taken under the lock, so the end runs with end_lock_ free. In channel_end()()
    // the first call fetches the function and the second ends the channel.
    ChannelEnd channel_end() {
        EXPECT_TRUE(eventually([&] {
            std::lock_guard guard(end_lock_);
            return static_cast<bool>(end_);
        }));
        std::lock_guard guard(end_lock_);
        return end_;
    }

    // Sends one more message and waits until it has been handled: everything before it is done.
    void settle() {
        // "controllingstarted" as the marker: "controllingstopped" would release what is held.
        status::report_state("CONTROLLING_STOPPED");
        // The state was just forced to CONTROLLING_STOPPED, so seeing CONTROLLING_STARTED means
        // that this message was handled, even if settle() already ran in the same test.
        channel_->fire_message("controllingstarted");
        ASSERT_TRUE(eventually([&] { return status::latest_state() == "CONTROLLING_STARTED"; }));
        // Drops the posts recorded so far, so that a later take() shows only what happened after
        // settle().
        inputsim::recording::take();
    }

    LinkEndSender done_;
    std::optional<LinkEndReceiver> done_wait_;
    std::shared_ptr<FakeDataChannel> channel_;
    std::mutex end_lock_;
    ChannelEnd end_;
};

constexpr const char* kOffer =
    R"(browserinfo,{"corvaneVersion":"0.0.1","osName":"android","browserName":"chrome","engineName":"blink","heartbeat":1})";

TEST_F(DataChannelTest, OpeningSendsTheDesktopDescriptionOnce) {
    EXPECT_EQ(status::latest_state(), "USER_CONNECTED");
    channel_->fire_open();
    ASSERT_TRUE(eventually([&] { return channel_->sent().size() == 1; }));
    EXPECT_THAT(channel_->sent(), ElementsAre(R"(desktopinfo,{"corvaneVersion":"0.0.1","osName":"linux","typesCharacters":true})"));
    EXPECT_TRUE(logged("Data channel 'input'-'7' open. Random messages will now be sent to any connected "
                       "DataChannels every 5 seconds"));
}

// The clipboard's reply is sent when the clipboard answers, without holding up the messages
// behind the copy (the X11 test has an owner that never answers).
TEST_F(DataChannelTest, ACopyIsAnsweredWithTheClipboardsText) {
    // The comma and the line break show that the text follows "copycut," unquoted. The wait below
    // accepts the key line and the reply in either order.
    clipboard::set_text("a,b\nc");
    channel_->fire_message("copy");
    channel_->fire_message("keydown,KeyA,a", true);  // binary frames are text too
    ASSERT_TRUE(eventually([&] { return logged("key_down,KeyA") && logged("sent: copycut,a,b\nc"); }));
}

// The move of 10,4 is followed by a second of half its size, 5,2, and only then by the button.
// ElementsAre checks order and number, so a half step posted after the press would fail.
TEST_F(DataChannelTest, AMoveIsCompletedByItsHalfStepBeforeTheNextMessage) {
    channel_->fire_message("m,10,4");
    channel_->fire_message("mousedown,0");
    ASSERT_TRUE(eventually([&] { return logged("mouse_down,0"); }));
    const auto posts = inputsim::recording::take();
    EXPECT_THAT(posts, ElementsAre(Recorded(PointerMove{10, 4}), Recorded(PointerMove{5, 2}),
                                   Recorded(inputsim::SyntheticEvent(inputsim::ButtonPress{inputsim::Button::Left}))));
}

// Each channel's consumer owns its phone's state: a phone that comes after another moves at
// its own settings, not at the speed the one before it set.
TEST_F(DataChannelTest, ANewPhoneStartsFresh) {
    channel_->fire_message(R"(browsersettings,{"mouseSpeed":3,"mouseAcceleration":true,"scrollSpeed":1,"scrollReversed":false})");
    channel_->fire_message("m,10,4");
    settle();
    channel_end()();

    auto [next_done, next_done_wait] = make_link_end(io_.get_executor());
    auto next = std::make_shared<FakeDataChannel>(io_.get_executor(), "next", 8);
    boost::asio::post(next->executor(), [&, next_done = next_done] { handle_new_data_channel(next, next_done, io_.get_executor()); });
    ASSERT_TRUE(eventually([&] { return logged("New DataChannel next 8"); }));
    next->fire_message("m,10,4");
    next->fire_message("mousedown,0");
    ASSERT_TRUE(eventually([&] { return logged("mouse_down,0"); }));
    EXPECT_THAT(inputsim::recording::take(),
                ElementsAre(Recorded(PointerMove{10, 4}), Recorded(PointerMove{5, 2}),
                            Recorded(inputsim::SyntheticEvent(inputsim::ButtonPress{inputsim::Button::Left}))));
}

TEST_F(DataChannelTest, ABurstOfMovesIsToldTooFast) {
    // With the clock standing still, the 2001 moves fall on one instant whatever the machine's
    // speed. The burst brings a single "toofast", not one per move.
    runtime::set_clock([] { return runtime::Nanos{1'000'000'000'000}; });
    for (int i = 0; i < 2001; ++i) channel_->fire_message("m,1,1");
    // Moves may still be queued when the loop ends, so the real clock must not return before this.
    // A failed ASSERT leaves only settle(), so the clock is put back in that case too.
    settle();
    runtime::set_clock(nullptr);
    EXPECT_THAT(channel_->sent(), ElementsAre("toofast"));
    EXPECT_TRUE(logged("TOO FAST (0)"));
}

TEST_F(DataChannelTest, MessagesThatAreNotTextAreDropped) {
    // The byte 0xff never occurs in UTF-8. KeyB is the marker: once it is logged, the message
    // before it has been dealt with and the absence of KeyA means something.
    channel_->fire_message("keydown,KeyA,\xff", true);
    channel_->fire_message("keydown,KeyB,b", true);
    ASSERT_TRUE(eventually([&] { return logged("key_down,KeyB"); }));
    EXPECT_TRUE(logged("Dropped a data channel message that is not UTF-8 text"));
    EXPECT_FALSE(logged("key_down,KeyA"));
}

TEST_F(DataChannelTest, FailedSendsAreLoggedAndHandlingGoesOn) {
    // Set before the open event so that both sends fail: the desktop description, and the
    // clipboard reply to the cut. KeyC then shows that input is still handled.
    channel_->fail_sends();
    channel_->fire_open();
    channel_->fire_message("cut");
    channel_->fire_message("keydown,KeyC,c");
    ASSERT_TRUE(eventually([&] { return logged("key_down,KeyC"); }));
    EXPECT_TRUE(logged("Sending failed: channel is closing"));
    EXPECT_TRUE(logged("Could not send clipboard data: channel is closing"));
}

TEST_F(DataChannelTest, ClosingReleasesWhatTheBrowserLeftHeld) {
    channel_->fire_message("keydown,ShiftLeft,Shift");
    channel_->fire_message("mousedown,0");
    channel_->fire_message("keydown,KeyQ,Q");
    channel_->fire_message("keyup,KeyQ,q");
    settle();
    channel_->fire_close();
    ASSERT_TRUE(eventually([&] { return logged("Released what the browser left held: Left, ShiftLeft"); }));
    EXPECT_THAT(lines(), Contains("DC CLOSE"));
    // The state is reported just after the line waited for above.
    EXPECT_TRUE(eventually([&] { return status::latest_state() == "USER_DISCONNECTED"; }));
    EXPECT_EQ(done_wait_->reason(), LinkEnd::page_closed);
    EXPECT_THAT(inputsim::recording::take(),
                ElementsAre(Recorded(inputsim::SyntheticEvent(inputsim::ButtonRelease{inputsim::Button::Left})),
                            Recorded(inputsim::SyntheticEvent(inputsim::KeyRelease{inputsim::Key::ShiftLeft}))));
}

TEST_F(DataChannelTest, AnOfferIsConfirmedOnceAndBeatsAreAnsweredAheadOfInputWithoutReachingIt) {
    // The consumer is held inside the post of a key until the beats have been answered.
    std::promise<void> unblock;
    std::shared_future<void> gate = unblock.get_future().share();
    std::atomic<bool> blocked{false};
    inputsim::recording::refuse([&](const inputsim::SyntheticEvent& event) {
        if (std::holds_alternative<inputsim::KeyPress>(event)) {
            blocked = true;
            gate.wait();
        }
        return false;
    });
    struct Release {
        std::promise<void>& unblock;
        ~Release() {
            unblock.set_value();
            inputsim::recording::refuse(nullptr);
        }
    } release{unblock};

    channel_->fire_message(kOffer);
    channel_->fire_message(kOffer);
    channel_->fire_message("keydown,KeyA,a");
    ASSERT_TRUE(eventually([&] { return blocked.load(); }));
    channel_->fire_message("hb,1");
    channel_->fire_message("hb,2");
    EXPECT_TRUE(eventually([&] { return channel_->sent().size() == 3; }));
    EXPECT_THAT(channel_->sent(), ElementsAre("heartbeat,1", "hb,1", "hb,2"));
}

TEST_F(DataChannelTest, AnOfferIsStillTheBrowsersRecordAndOtherTextsStayInput) {
    channel_->fire_message(kOffer);
    channel_->fire_message("hb,02");  // not a beat: input like any other message
    channel_->fire_message(kOffer);
    settle();
    EXPECT_THAT(channel_->sent(), ElementsAre("heartbeat,1"));
    const auto all = lines();
    EXPECT_EQ(std::count(all.begin(), all.end(), "Heartbeat on: the link ends after 3300 ms without a message from the browser"), 1);
    EXPECT_EQ(std::count(all.begin(), all.end(), "Unknown event.name: hb"), 1);
    // The offer went on to the dispatcher as the browser's record, and was taken.
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const std::string& line) {
                  return line.starts_with("Could not serialize  BrowserInfo");
              }), 0);
}

// Real time: the limit is 3.3 seconds.
TEST_F(DataChannelTest, OnlyAChannelThatOfferedTheHeartbeatEndsWhenSilent) {
    // A page without the heartbeat, still held down.
    auto [old_done, old_done_wait] = make_link_end(io_.get_executor());
    auto old_page = std::make_shared<FakeDataChannel>(io_.get_executor(), "old", 8);
    boost::asio::post(old_page->executor(), [&, old_done = old_done] { handle_new_data_channel(old_page, old_done, io_.get_executor()); });
    // A page with the heartbeat that keeps beating.
    auto [beating_done, beating_done_wait] = make_link_end(io_.get_executor());
    auto beating = std::make_shared<FakeDataChannel>(io_.get_executor(), "beating", 9);
    boost::asio::post(beating->executor(), [&, beating_done = beating_done] {
        handle_new_data_channel(beating, beating_done, io_.get_executor());
    });
    ASSERT_TRUE(eventually([&] { return logged("New DataChannel old 8") && logged("New DataChannel beating 9"); }));
    old_page->fire_message("keydown,ShiftLeft,Shift");
    beating->fire_message(kOffer);

    // The page under test offers it, presses, and falls silent.
    channel_->fire_message(kOffer);
    channel_->fire_message("mousedown,0");
    ASSERT_TRUE(eventually([&] { return logged("mouse_down,0") && logged("key_down,ShiftLeft"); }));
    const auto silent_since = std::chrono::steady_clock::now();
    const std::string lapse = "No message from the browser for 3300 ms: ending the link";
    for (int beat = 1; !logged(lapse) && std::chrono::steady_clock::now() - silent_since < 6s; ++beat) {
        beating->fire_message("hb," + std::to_string(beat));
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(logged(lapse));
    EXPECT_GE(std::chrono::steady_clock::now() - silent_since, 3300ms);
    // The state is reported just after the line waited for above, once the run is told.
    EXPECT_TRUE(eventually([&] { return status::latest_state() == "USER_DISCONNECTED"; }));
    EXPECT_EQ(done_wait_->reason(), LinkEnd::heartbeat_lapse);
    EXPECT_TRUE(logged("Released what the browser left held: Left"));
    const auto all = lines();
    EXPECT_EQ(std::count(all.begin(), all.end(), lapse), 1);

    // Past the limit for the other two as well: neither ended, and the old page still holds its key.
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(old_done_wait.ready());
    EXPECT_FALSE(beating_done_wait.ready());
    EXPECT_FALSE(logged("Released what the browser left held: ShiftLeft"));
    old_page->fire_message("keyup,ShiftLeft,Shift");
    ASSERT_TRUE(eventually([&] { return logged("key_up,ShiftLeft"); }));
}

TEST_F(DataChannelTest, TheChannelsEndReleasesAtOnceAndNothingPostsAfterIt) {
    channel_->fire_message("keydown,ShiftLeft,Shift");
    channel_->fire_message("mousedown,2");
    settle();
    // Runs on the test's own thread, and the recording is read straight after it without a wait.
    channel_end()();
    // Released before the end returns, not when the consumer gets round to it.
    EXPECT_THAT(inputsim::recording::take(),
                ElementsAre(Recorded(inputsim::SyntheticEvent(inputsim::ButtonRelease{inputsim::Button::Right})),
                            Recorded(inputsim::SyntheticEvent(inputsim::KeyRelease{inputsim::Key::ShiftLeft}))));
    channel_->fire_message("keydown,KeyB,b");
    channel_->fire_message("hb,1");
    channel_end()();  // a second end does nothing more
    // A message that must have no effect leaves nothing to wait for, so a fixed pause gives a late
    // post or reply time to show up.
    std::this_thread::sleep_for(100ms);
    EXPECT_THAT(inputsim::recording::take(), IsEmpty());
    EXPECT_FALSE(logged("key_down,KeyB"));
    EXPECT_THAT(channel_->sent(), IsEmpty());
}


// One peer link whose page has the motion channel: both channels as the stack would hand
// them over, sharing the link's sequencer.
class MotionChannelTest : public DataChannelTest {
protected:
    void SetUp() override {
        DataChannelTest::SetUp();
        auto [done, done_wait] = make_link_end(io_.get_executor());
        link_done_ = done;
        link_done_wait_.emplace(std::move(done_wait));
        reliable_ = std::make_shared<FakeDataChannel>(io_.get_executor(), "input", 20);
        motion_channel_ = std::make_shared<FakeDataChannel>(io_.get_executor(), "motion", 21);
        boost::asio::post(reliable_->executor(), [this] { keep_end(handle_new_data_channel(reliable_, link_done_, io_.get_executor(), link_)); });
        ASSERT_TRUE(eventually([&] { return logged("New DataChannel input 20"); }));
    }
    void TearDown() override {
        {
            std::lock_guard guard(ends_lock_);
            for (const ChannelEnd& end : ends_) end();
        }
        DataChannelTest::TearDown();
    }
    void keep_end(ChannelEnd end) {
        std::lock_guard guard(ends_lock_);
        ends_.push_back(std::move(end));
    }

    // The page offers both and opens the motion channel once confirmed.
    void confirm_and_open() {
        reliable_->fire_message(kBothOffer);
        ASSERT_TRUE(eventually([&] { return link_->confirmed(); }));
        boost::asio::post(motion_channel_->executor(), [this] {
            keep_end(handle_new_data_channel(motion_channel_, link_done_, io_.get_executor(), link_));
        });
        ASSERT_TRUE(eventually([&] { return logged("New DataChannel motion 21"); }));
        motion_channel_->fire_open();
    }

    // Fires `message` on `channel` and returns once that channel's strand has handled it
    // (the sequencer has taken it and the answers are sent): the two channels then take their
    // messages in exactly the order the test gives, as one interleaving of the stack's.
    static void deliver(FakeDataChannel& channel, std::string message) {
        channel.fire_message(std::move(message));
        std::promise<void> handled;
        boost::asio::post(channel.executor(), [&handled] { handled.set_value(); });
        handled.get_future().wait();
    }

    // Waits for a marker sent in sequence, so that everything before it is handled.
    void settle_link(std::uint64_t marker_seq) {
        status::report_state("CONTROLLING_STOPPED");
        reliable_->fire_message(fmt::format("ev,{},0,0,0,controllingstarted", marker_seq));
        ASSERT_TRUE(eventually([&] { return status::latest_state() == "CONTROLLING_STARTED"; }));
    }

    static constexpr const char* kBothOffer =
        R"(browserinfo,{"corvaneVersion":"0.0.1","osName":"android","browserName":"chrome","engineName":"blink","heartbeat":1,"motionChannel":1})";

    std::shared_ptr<MotionLink> link_ = std::make_shared<MotionLink>();
    LinkEndSender link_done_;
    std::optional<LinkEndReceiver> link_done_wait_;
    std::shared_ptr<FakeDataChannel> reliable_;
    std::shared_ptr<FakeDataChannel> motion_channel_;
    std::mutex ends_lock_;
    std::vector<ChannelEnd> ends_;
};

TEST_F(MotionChannelTest, EventsFromBothChannelsArePostedOnceInOrderAndMotionKeepsItsDistance) {
    confirm_and_open();
    EXPECT_THAT(reliable_->sent(), ElementsAre("heartbeat,1", "motionchannel,1"));
    EXPECT_EQ(status::latest_state(), "USER_CONNECTED");
    inputsim::recording::take();

    // The press comes first on the motion channel (with the motion it follows, lost on its
    // own), then its copy on the reliable channel; motion 2 is lost, its distance comes with 3.
    deliver(*motion_channel_, "ev,1,1,12,0,mousedown,0");
    deliver(*reliable_, "ev,1,1,12,0,mousedown,0");
    deliver(*motion_channel_, "mv,3,40,-8\nhb,5");
    deliver(*motion_channel_, "mv,2,30,-4");  // late
    deliver(*reliable_, "ev,2,3,40,-8,mouseup,0");
    deliver(*motion_channel_, "ev,2,3,40,-8,mouseup,0\nev,3,3,40,-8,mouseidle");
    deliver(*reliable_, "ev,3,3,40,-8,mouseidle");
    settle_link(4);

    std::vector<std::string> buttons;
    PointerMove travel{0, 0};
    for (const Recorded& post : inputsim::recording::take()) {
        if (const auto* move = std::get_if<PointerMove>(&post)) {
            travel.dx += move->dx;
            travel.dy += move->dy;
        } else if (const auto* event = std::get_if<inputsim::SyntheticEvent>(&post)) {
            if (std::holds_alternative<inputsim::ButtonPress>(*event)) buttons.push_back("down");
            if (std::holds_alternative<inputsim::ButtonRelease>(*event)) buttons.push_back("up");
        }
    }
    EXPECT_THAT(buttons, ElementsAre("down", "up"));
    EXPECT_EQ(travel, (PointerMove{40, -8}));
    const auto lines_seen = lines();
    EXPECT_EQ(std::count(lines_seen.begin(), lines_seen.end(), "mouse_down,0"), 1);
    EXPECT_EQ(std::count(lines_seen.begin(), lines_seen.end(), "mouse_up,0"), 1);

    // Beats answered on the motion channel, and events acknowledged there.
    const auto answers = motion_channel_->sent();
    EXPECT_THAT(answers, Contains("hb,5"));
    EXPECT_THAT(answers, Contains("ack,3,2"));
    EXPECT_THAT(reliable_->sent(), ElementsAre("heartbeat,1", "motionchannel,1"));
}

TEST_F(MotionChannelTest, ItsCloseLeavesTheLinkUpAndAnUnconfirmedChannelIsAnOrdinaryOne) {
    confirm_and_open();
    motion_channel_->fire_close();
    ASSERT_TRUE(eventually([&] { return logged("Motion channel closed: input goes by the reliable channel alone"); }));
    EXPECT_FALSE(link_done_wait_->ready());
    EXPECT_EQ(status::latest_state(), "USER_CONNECTED");
    // Input goes on by the reliable channel, sequenced or not.
    reliable_->fire_message("ev,1,0,0,0,keydown,KeyA,a");
    reliable_->fire_message("keyup,KeyA,a");
    EXPECT_TRUE(eventually([&] { return logged("key_down,KeyA") && logged("key_up,KeyA"); }));

    // A link whose page never offered it: a channel of that name is handled like any other.
    auto other = std::make_shared<MotionLink>();
    auto named_so = std::make_shared<FakeDataChannel>(io_.get_executor(), "motion", 30);
    boost::asio::post(named_so->executor(), [&] { keep_end(handle_new_data_channel(named_so, link_done_, io_.get_executor(), other)); });
    ASSERT_TRUE(eventually([&] { return logged("New DataChannel motion 30"); }));
    named_so->fire_open();
    EXPECT_TRUE(eventually([&] { return named_so->sent().size() == 1; }));
    EXPECT_THAT(named_so->sent(), ElementsAre(::testing::StartsWith("desktopinfo,")));
}

}  // namespace
}  // namespace corvane::link::testing
