// The data-control clipboard on a real headless sway: text set by one client is what another
// client (a second connection, as a clipboard manager or another program would be) reads.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "clipboard/wayland/data_control_clipboard.h"
#include "eventually.h"
#include "headless_sway.h"

namespace corvane::clipboard::wayland {
namespace {

using corvane::test::HeadlessSway;

class DataControlClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HeadlessSway::installed()) GTEST_SKIP() << "sway is not installed (apt-get install sway)";
        std::string error;
        sway_ = HeadlessSway::start(&error);
        ASSERT_TRUE(sway_) << error;
        ours_ = DataControlClipboard::connect(sway_->socket(), &error);
        ASSERT_TRUE(ours_) << error;
        theirs_ = DataControlClipboard::connect(sway_->socket(), &error);
        ASSERT_TRUE(theirs_) << error;
    }

    std::unique_ptr<HeadlessSway> sway_;
    std::unique_ptr<DataControlClipboard> ours_;
    std::unique_ptr<DataControlClipboard> theirs_;
};

TEST_F(DataControlClipboardTest, TextRoundTripsBetweenClientsBothWays) {
    EXPECT_EQ(ours_->get_text(), std::nullopt);  // nothing owns the clipboard yet

    const std::string text = "héllo, wörld ✓\nsecond line\t";
    ASSERT_TRUE(ours_->set_text(text));
    EXPECT_EQ(theirs_->get_text(), text);
    EXPECT_EQ(ours_->get_text(), text);  // our own selection, served by our own thread

    ASSERT_TRUE(theirs_->set_text("from the other side"));
    EXPECT_EQ(ours_->get_text(), "from the other side");

    ASSERT_TRUE(ours_->set_text(""));
    EXPECT_EQ(theirs_->get_text(), "");
}

// Far beyond a pipe's buffer: the owner writes while the reader reads.
TEST_F(DataControlClipboardTest, LargeTextArrivesWhole) {
    std::string text;
    for (int i = 0; text.size() < 3 * 1024 * 1024; ++i) text += "line " + std::to_string(i) + "\n";
    ASSERT_TRUE(ours_->set_text(text));
    const auto read = theirs_->get_text();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), text.size());
    EXPECT_TRUE(*read == text);
}

// When the owner goes away, the clipboard is empty, not stuck. The compositor learns of
// the departure on the owner's connection, in its own time.
TEST_F(DataControlClipboardTest, AnOwnerThatLeavesLeavesNoText) {
    ASSERT_TRUE(theirs_->set_text("short-lived"));
    EXPECT_EQ(ours_->get_text(), "short-lived");
    theirs_.reset();
    EXPECT_TRUE(corvane::test::eventually([&] { return ours_->get_text() == std::nullopt; },
                                          std::chrono::seconds(3)));
}

}  // namespace
}  // namespace corvane::clipboard::wayland
