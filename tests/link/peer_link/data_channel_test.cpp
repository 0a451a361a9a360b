#include "inputsim/recording.h"
#include "clipboard/clipboard.h"
#include "runtime/clock.h"
#include "link/data_channel_handler.h"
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
        auto [done, done_wait] = runtime::make_done_channel(io_.get_executor());
        done_ = done;
        done_wait_.emplace(std::move(done_wait));
        channel_ = std::make_shared<FakeDataChannel>(io_.get_executor(), "input", 7);
        channel_->watch_sends([this](std::string_view text) { record("sent: " + std::string(text)); });
        boost::asio::post(channel_->executor(), [this] { handle_new_data_channel(channel_, done_, io_.get_executor()); });
        EXPECT_TRUE(eventually([&] { return logged("New DataChannel input 7"); }));
    }

    // Sends one more message and waits until it has been handled: everything before it is done.
    void settle() {
        // "controllingstarted" as the marker: "controllingstopped" would release what is held.
        status::report_state("CONTROLLING_STOPPED");
        channel_->fire_message("controllingstarted");
        ASSERT_TRUE(eventually([&] { return status::latest_state() == "CONTROLLING_STARTED"; }));
        inputsim::recording::take();
    }

    runtime::DoneSender done_;
    std::optional<runtime::DoneReceiver> done_wait_;
    std::shared_ptr<FakeDataChannel> channel_;
};

TEST_F(DataChannelTest, OpeningSendsTheDesktopDescriptionOnce) {
    EXPECT_EQ(status::latest_state(), "USER_CONNECTED");
    channel_->fire_open();
    ASSERT_TRUE(eventually([&] { return channel_->sent().size() == 1; }));
    EXPECT_THAT(channel_->sent(), ElementsAre(R"(desktopinfo,{"corvaneVersion":"0.0.1","osName":"linux"})"));
    EXPECT_TRUE(logged("Data channel 'input'-'7' open. Random messages will now be sent to any connected "
                       "DataChannels every 5 seconds"));
}

// The clipboard's reply is sent when the clipboard answers, without holding up the messages
// behind the copy (the X11 test has an owner that never answers).
TEST_F(DataChannelTest, ACopyIsAnsweredWithTheClipboardsText) {
    clipboard::set_text("a,b\nc");
    channel_->fire_message("copy");
    channel_->fire_message("keydown,KeyA,a", true);  // binary frames are text too
    ASSERT_TRUE(eventually([&] { return logged("key_down,KeyA") && logged("sent: copycut,a,b\nc"); }));
}

TEST_F(DataChannelTest, AMoveIsCompletedByItsHalfStepBeforeTheNextMessage) {
    channel_->fire_message("m,10,4");
    channel_->fire_message("mousedown,0");
    ASSERT_TRUE(eventually([&] { return logged("mouse_down,0"); }));
    const auto posts = inputsim::recording::take();
    EXPECT_THAT(posts, ElementsAre(Recorded(PointerMove{10, 4}), Recorded(PointerMove{5, 2}),
                                   Recorded(inputsim::SyntheticEvent(inputsim::ButtonPress{inputsim::Button::Left}))));
}

TEST_F(DataChannelTest, ABurstOfMovesIsToldTooFast) {
    runtime::set_clock([] { return runtime::Nanos{1'000'000'000'000}; });
    for (int i = 0; i < 2001; ++i) channel_->fire_message("m,1,1");
    settle();
    runtime::set_clock(nullptr);
    EXPECT_THAT(channel_->sent(), ElementsAre("toofast"));
    EXPECT_TRUE(logged("TOO FAST (0)"));
}

TEST_F(DataChannelTest, MessagesThatAreNotTextAreDropped) {
    channel_->fire_message("keydown,KeyA,\xff", true);
    channel_->fire_message("keydown,KeyB,b", true);
    ASSERT_TRUE(eventually([&] { return logged("key_down,KeyB"); }));
    EXPECT_TRUE(logged("Dropped a data channel message that is not UTF-8 text"));
    EXPECT_FALSE(logged("key_down,KeyA"));
}

TEST_F(DataChannelTest, FailedSendsAreLoggedAndHandlingGoesOn) {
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
    EXPECT_EQ(status::latest_state(), "USER_DISCONNECTED");
    EXPECT_TRUE(done_wait_->ready());
    EXPECT_THAT(inputsim::recording::take(),
                ElementsAre(Recorded(inputsim::SyntheticEvent(inputsim::ButtonRelease{inputsim::Button::Left})),
                            Recorded(inputsim::SyntheticEvent(inputsim::KeyRelease{inputsim::Key::ShiftLeft}))));
}

}  // namespace
}  // namespace corvane::link::testing
