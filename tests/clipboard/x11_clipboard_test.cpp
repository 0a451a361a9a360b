// The X11 clipboard, checked through a second X client that reads and owns CLIPBOARD
// the way other applications do.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "clipboard/clipboard.h"
#include "tunables.h"
#include "x_selection_peer.h"
#include "xvfb.h"

namespace {

using namespace std::chrono_literals;
using corvane::test::XSelectionPeer;
namespace clipboard = corvane::clipboard;

[[maybe_unused]] auto* const kServer = ::testing::AddGlobalTestEnvironment(new corvane::test::XvfbEnvironment);

constexpr auto kPeerTimeout = 3s;

// The clipboard under test is reached through free functions and outlives a single test, so each
// test first sets up the ownership it needs instead of counting on an empty clipboard.
class X11ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        peer_ = XSelectionPeer::open();
        ASSERT_TRUE(peer_) << "no X server on DISPLAY";
    }
    std::unique_ptr<XSelectionPeer> peer_;
};

// Returns the result of f together with the time it took, so f must return a value. The braces fix
// the order: the result is moved first and the clock is read after it.
template <class F>
auto timed(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    auto result = f();
    return std::pair{std::move(result), std::chrono::steady_clock::now() - start};
}

TEST_F(X11ClipboardTest, AnotherClientReadsWhatWeSetInEveryTextTarget) {
    // Commas, line breaks, multi-byte characters and a NUL must all survive. The length 10 (3 + 1
    // + 6) is needed because a string built from the bare literal would end at the NUL and hold
    // just "nul".
    const std::string texts[] = {
        "hello",
        "a,b,c\nsecond line, with commas\n\nlast",
        "caf\xC3\xA9, na\xC3\xAFve \xE2\x9C\x93 \xE6\x97\xA5\xE6\x9C\xAC",  // café, naïve ✓ 日本
        std::string("nul\0inside", 10),
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(clipboard::set_text(text));
        for (const char* target : {"UTF8_STRING", "text/plain;charset=utf-8", "TEXT"}) {
            SCOPED_TRACE(target);
            const auto reply = peer_->read(target, kPeerTimeout);
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->bytes, text);
        }
        // Here we are the owner ourselves, so reading back our own selection must work as well and
        // not block.
        EXPECT_EQ(clipboard::get_text(), text);
    }
}

TEST_F(X11ClipboardTest, OffersItsTargetsAndLatin1ForStringRequests) {
    ASSERT_TRUE(clipboard::set_text("caf\xC3\xA9 \xE2\x9C\x93"));  // café ✓
    const auto targets = peer_->read("TARGETS", kPeerTimeout);
    ASSERT_TRUE(targets);
    EXPECT_EQ(targets->type, "ATOM");
    // Checks presence only, so further targets can be added without breaking this test.
    for (const char* t : {"TARGETS", "UTF8_STRING", "STRING", "text/plain;charset=utf-8"})
        EXPECT_NE(std::find(targets->atoms.begin(), targets->atoms.end(), t), targets->atoms.end()) << t;

    const auto latin1 = peer_->read("STRING", kPeerTimeout);
    ASSERT_TRUE(latin1);
    EXPECT_EQ(latin1->type, "STRING");
    // é is U+00E9 and becomes the single byte E9; ✓ is U+2713, has no Latin-1 form and becomes a
    // question mark. The 9 bytes of UTF-8 shrink to 6.
    EXPECT_EQ(latin1->bytes, "caf\xE9 ?");

    EXPECT_FALSE(peer_->read("image/png", kPeerTimeout)) << "a target we do not have is refused";
}

TEST_F(X11ClipboardTest, TextFromAnotherOwnerIsReadAndOursIsDropped) {
    ASSERT_TRUE(clipboard::set_text("ours"));
    const std::string theirs = "theirs, with\nnewlines \xE2\x9C\x93";
    ASSERT_TRUE(peer_->own(theirs, {"UTF8_STRING"}));
    // Must ask the new owner: returning the text kept from our own set_text would give "ours".
    EXPECT_EQ(clipboard::get_text(), theirs);
    // And back: taking it again works after having lost it.
    ASSERT_TRUE(clipboard::set_text("ours again"));
    EXPECT_EQ(peer_->read("UTF8_STRING", kPeerTimeout)->bytes, "ours again");
}

TEST_F(X11ClipboardTest, OwnersOfferingOnlyLatin1OrBrokenUtf8StillGiveValidUtf8) {
    // E9 alone is é in Latin-1 but not valid UTF-8, so the reader has to convert by target and
    // give C3 A9.
    ASSERT_TRUE(peer_->own("caf\xE9", {"STRING"}));
    EXPECT_EQ(clipboard::get_text(), "caf\xC3\xA9");

    // FF can never occur in UTF-8 and the final C3 lacks its second byte; each turns into U+FFFD,
    // the bytes EF BF BD. The literals are split because b is a hex digit and would otherwise be
    // read as part of the escape.
    ASSERT_TRUE(peer_->own("a\xFF" "b\xC3", {"UTF8_STRING"}));
    EXPECT_EQ(clipboard::get_text(), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

TEST_F(X11ClipboardTest, NothingWhenNobodyOwnsTheClipboard) {
    ASSERT_TRUE(clipboard::set_text("soon gone"));
    // Taking the selection from us and then giving it up leaves no owner, whatever earlier tests
    // did. The read must then give nothing, not fall back on "soon gone".
    ASSERT_TRUE(peer_->own("x", {"UTF8_STRING"}));
    peer_->disown();
    const auto [text, took] = timed([] { return clipboard::get_text(); });
    EXPECT_EQ(text, std::nullopt);
    EXPECT_LT(took, 200ms) << "no owner needs no waiting";
}

TEST_F(X11ClipboardTest, AnOwnerThatNeverAnswersTimesOut) {
    // With no targets listed the peer owns the selection but leaves requests unanswered, unlike an
    // owner that refuses.
    ASSERT_TRUE(peer_->own("never sent", {}));
    const auto [text, took] = timed([] { return clipboard::get_text(); });
    EXPECT_EQ(text, std::nullopt);
    // The lower bound shows that the read really waited for the owner, with 100ms of tolerance;
    // the upper one shows that it gave up at its limit.
    EXPECT_GE(took, corvane::clipboard::x11::kReadTimeout - 100ms);
    EXPECT_LT(took, corvane::clipboard::x11::kReadTimeout + 1s);
    // A late answer from that owner must not be taken for the next read's.
    ASSERT_TRUE(peer_->own("answered", {"UTF8_STRING"}));
    EXPECT_EQ(clipboard::get_text(), "answered");
}

// Large text goes out incrementally (INCR) and comes in across several property reads.
TEST_F(X11ClipboardTest, LargeTextTravelsBothWays) {
    std::string big;
    // Grows to at least 3 MiB. The numbered lines make a lost, repeated or swapped piece show up,
    // and the three-byte ✓ may fall across the border between two pieces.
    for (int i = 0; big.size() < (3u << 20); ++i) big += "line " + std::to_string(i) + ", \xE2\x9C\x93\n";
    ASSERT_TRUE(clipboard::set_text(big));
    const auto reply = peer_->read("UTF8_STRING", 10s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->bytes.size(), big.size());
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of text; the size
    // check before it gives a readable hint.
    EXPECT_TRUE(reply->bytes == big);

    // The added ending makes this text differ from ours, so a stale copy of our own cannot pass.
    ASSERT_TRUE(peer_->own(big + "from the peer", {"UTF8_STRING"}));
    const auto text = clipboard::get_text();
    ASSERT_TRUE(text);
    EXPECT_TRUE(*text == big + "from the peer");
}

TEST_F(X11ClipboardTest, TextBeyondTheLimitIsRefusedAndTheOldTextStays) {
    ASSERT_TRUE(clipboard::set_text("small"));
    // One byte over the limit is enough. The refusal must come before the old text or its
    // ownership is touched, as the peer's read then shows.
    EXPECT_FALSE(clipboard::set_text(std::string(corvane::clipboard::x11::kMaxTextBytes + 1, 'x')));
    EXPECT_EQ(peer_->read("UTF8_STRING", kPeerTimeout)->bytes, "small");
}

// The selection is served by a thread of its own: a caller thread that blocks right after
// setting the text (as a toolkit's main thread might) does not stop other clients from
// reading it, nor other threads from using the clipboard.
TEST_F(X11ClipboardTest, WorksWhileTheThreadThatSetTheTextIsBlocked) {
    // was_set reports that the text is in place, and release keeps the setting thread blocked
    // until the checks are done. The lambda captures both by reference, so they must outlive the
    // thread.
    std::promise<void> release;
    std::promise<bool> was_set;
    std::thread blocked([&] {
        was_set.set_value(clipboard::set_text("set, then blocked"));
        release.get_future().wait();
    });
    ASSERT_TRUE(was_set.get_future().get());
    const auto reply = peer_->read("UTF8_STRING", kPeerTimeout);
    EXPECT_TRUE(reply && reply->bytes == "set, then blocked");
    EXPECT_EQ(clipboard::get_text(), "set, then blocked");
    ASSERT_TRUE(peer_->own("while blocked", {"UTF8_STRING"}));
    EXPECT_EQ(clipboard::get_text(), "while blocked");
    // Must come before join, which would otherwise wait forever for a thread that is itself
    // waiting for release.
    release.set_value();
    blocked.join();
}

}  // namespace
