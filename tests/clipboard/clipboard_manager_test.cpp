// The X11 clipboard's end: our text handed to a clipboard manager of the test's own (or to
// none), checked afterwards by a second, independent client reading CLIPBOARD.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "selection_thread.h"
#include "tunables.h"
#include "x_clipboard_manager.h"
#include "x_selection_peer.h"
#include "xvfb.h"

namespace {

using namespace std::chrono_literals;
using corvane::clipboard::x11::SelectionThread;
using corvane::test::XClipboardManager;
using corvane::test::XSelectionPeer;

// Registered while statics are initialised, so the environment is in place before the tests start.
// GoogleTest owns and deletes the object; the pointer exists only to make the call happen.
[[maybe_unused]] auto* const kServer = ::testing::AddGlobalTestEnvironment(new corvane::test::XvfbEnvironment);

constexpr auto kPeerTimeout = 3s;

// The peer is a separate X client, so it can still read CLIPBOARD after end_thread has destroyed
// our side.
class ClipboardManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        peer_ = XSelectionPeer::open();
        ASSERT_TRUE(peer_) << "no X server on DISPLAY";
        thread_ = SelectionThread::start();
        ASSERT_TRUE(thread_);
    }
    // How long the clipboard's thread took to end.
    std::chrono::steady_clock::duration end_thread() {
        const auto begin = std::chrono::steady_clock::now();
        // The destructor does the handing over, so the measured time includes any wait for a
        // manager, and the manager's counts can be checked as soon as this returns.
        thread_.reset();
        return std::chrono::steady_clock::now() - begin;
    }

    std::unique_ptr<XSelectionPeer> peer_;
    std::unique_ptr<SelectionThread> thread_;
};

TEST_F(ClipboardManagerTest, TheManagerKeepsWhatWePastedAfterWeAreGone) {
    auto manager = XClipboardManager::start(XClipboardManager::Mode::saves);
    ASSERT_TRUE(manager);
    const std::string text = "pasted from the phone, caf\xC3\xA9";
    ASSERT_TRUE(thread_->set_text(text));
    end_thread();
    EXPECT_EQ(manager->save_requests(), 1);
    EXPECT_EQ(manager->saved(), text);
    // Our thread is gone by now, so this answer can only come from the manager, which has taken
    // over the selection.
    const auto reply = peer_->read("UTF8_STRING", kPeerTimeout);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->bytes, text);
}

// Desktop managers ask for every target in one MULTIPLE request: each text target is given in
// its own property, and one no text owner has comes back as None in the list.
TEST_F(ClipboardManagerTest, AManagerThatSavesThroughMultipleGetsEveryTextTarget) {
    auto manager = XClipboardManager::start(XClipboardManager::Mode::saves_through_multiple);
    ASSERT_TRUE(manager);
    const std::string text = "pasted from the phone, caf\xC3\xA9";
    ASSERT_TRUE(thread_->set_text(text));
    end_thread();
    EXPECT_EQ(manager->save_requests(), 1);
    EXPECT_EQ(manager->multiple_targets(), (std::vector<std::string>{"UTF8_STRING", "STRING", "None"}));
    EXPECT_EQ(manager->saved(), text);
    EXPECT_EQ(manager->saved_latin1(), "pasted from the phone, caf\xE9");
    const auto reply = peer_->read("UTF8_STRING", kPeerTimeout);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->bytes, text);
}

TEST_F(ClipboardManagerTest, WithoutAManagerTheEndDoesNotWait) {
    ASSERT_TRUE(thread_->set_text("gone with us"));
    EXPECT_LT(end_thread(), 500ms);
    EXPECT_FALSE(peer_->read("UTF8_STRING", 500ms));
}

TEST_F(ClipboardManagerTest, AManagerThatNeverAnswersHoldsTheEndOnlyForItsTimeLimit) {
    auto manager = XClipboardManager::start(XClipboardManager::Mode::silent);
    ASSERT_TRUE(manager);
    ASSERT_TRUE(thread_->set_text("asked about, never saved"));
    // The extra second is slack for a slow machine. The request count below shows that the manager
    // was really asked and the end was not quick merely because the step was skipped.
    EXPECT_LT(end_thread(), corvane::clipboard::x11::kManagerSaveTimeout + 1s);
    EXPECT_EQ(manager->save_requests(), 1);
}

TEST_F(ClipboardManagerTest, TextThatIsNoLongerOursIsNotHandedOver) {
    auto manager = XClipboardManager::start(XClipboardManager::Mode::saves);
    ASSERT_TRUE(manager);
    ASSERT_TRUE(thread_->set_text("ours for a moment"));
    // The peer takes the selection before the end, so our thread has to notice the loss; handing
    // over its old text would overwrite what the other program copied.
    ASSERT_TRUE(peer_->own("someone else's", {"UTF8_STRING"}));
    end_thread();
    EXPECT_EQ(manager->save_requests(), 0);
    const auto reply = peer_->read("UTF8_STRING", kPeerTimeout);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->bytes, "someone else's");
}

}  // namespace
