// A copy request on a channel against the X11 clipboard of a private Xvfb, whose CLIPBOARD a
// second X client of the test's own owns: the channel goes on with its next messages while
// the owner takes its time, and the page hears whether the owner answered.
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "fake_peer.h"
#include "inputsim/recording.h"
#include "link/data_channel_handler.h"
#include "log/log.h"
#include "remote_input/follow_up.h"
#include "x_selection_peer.h"
#include "xvfb.h"

namespace corvane::link::testing {
namespace {

using namespace std::chrono_literals;

[[maybe_unused]] auto* const kServer = ::testing::AddGlobalTestEnvironment(new test::XvfbEnvironment);

class CopyReplyTest : public ::testing::Test {
protected:
    void SetUp() override {
        inputsim::recording::reset();
        log::set_capture([this](std::string_view line) { record(std::string(line)); });
        owner_ = test::XSelectionPeer::open();
        ASSERT_TRUE(owner_) << "no X server on DISPLAY";
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
        auto [done, done_wait] = make_link_end(io_.get_executor());
        done_ = done;
        channel_ = std::make_shared<FakeDataChannel>(io_.get_executor(), "input", 1);
        channel_->watch_sends([this](std::string_view text) { record("sent: " + std::string(text)); });
        boost::asio::post(channel_->executor(), [this] { handle_new_data_channel(channel_, done_, io_.get_executor()); });
    }
    void TearDown() override {
        if (channel_) channel_->fire_close();
        work_.reset();
        io_.stop();
        for (auto& t : threads_) t.join();
        log::set_capture(nullptr);
    }

    void record(std::string line) {
        std::lock_guard guard(lock_);
        lines_.push_back(std::move(line));
    }
    // Where the line is in the log's one timeline; -1 while it is not there.
    std::ptrdiff_t position(const std::string& line) {
        std::lock_guard guard(lock_);
        const auto it = std::find(lines_.begin(), lines_.end(), line);
        return it == lines_.end() ? -1 : it - lines_.begin();
    }
    bool eventually_logged(const std::string& line, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (position(line) < 0) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    std::unique_ptr<test::XSelectionPeer> owner_;
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ = boost::asio::make_work_guard(io_);
    std::vector<std::thread> threads_;
    LinkEndSender done_;
    std::shared_ptr<FakeDataChannel> channel_;
    std::mutex lock_;
    std::vector<std::string> lines_;
};

TEST_F(CopyReplyTest, AnOwnerThatNeverAnswersHoldsUpNoMessageAndThePageIsToldSo) {
    ASSERT_TRUE(owner_->own("never handed over", {}));
    channel_->fire_message("copy");
    channel_->fire_message("keydown,KeyA,a");
    const std::string failed = std::string("sent: ") + remote_input::kClipboardNoAnswerReply;
    // The read gives up after a second; the reply follows it.
    ASSERT_TRUE(eventually_logged(failed, 5s));
    EXPECT_TRUE(eventually_logged("The clipboard did not answer", 1s));
    // The key was handled while the owner kept the read waiting, not after it.
    const auto key = position("key_down,KeyA");
    ASSERT_GE(key, 0);
    EXPECT_LT(key, position(failed));
    EXPECT_EQ(position("sent: copycut,"), -1);  // not taken for an empty clipboard
}

TEST_F(CopyReplyTest, WhatTheOwnerAnswersOrItsAbsenceReachesThePage) {
    struct Case {
        const char* what;
        bool owned;
        const char* reply;
    };
    const Case cases[] = {
        {"an owner that answers", true, "sent: copycut,from the other client"},
        {"nobody owns CLIPBOARD", false, "sent: copycut,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.owned)
            ASSERT_TRUE(owner_->own("from the other client", {"UTF8_STRING"}));
        else
            owner_->disown();
        channel_->fire_message("copy");
        EXPECT_TRUE(eventually_logged(c.reply, 5s));
    }
}

}  // namespace
}  // namespace corvane::link::testing
