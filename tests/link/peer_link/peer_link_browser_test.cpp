// The peer link against a browser that nobody here wrote: headless Chromium offers, the
// test relays the signaling texts between the two, and the desktop side is the real
// webrtcbin connection with the recording input platform behind it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <algorithm>
#include <future>
#include <thread>

#include "browser_peer.h"
#include "inputsim/recording.h"
#include "log/log.h"
#include "status/connection_status.h"
#include "clipboard/clipboard.h"
#include "runtime/clock.h"
#include "link/offer_answer.h"
#include "link/peer_link.h"
#include "link/session.h"
#include "runtime/async_stop_channel.h"
#include "wire/signaling_records.h"

namespace corvane::link {
namespace {

using namespace std::chrono_literals;
using inputsim::recording::PointerMove;
using inputsim::recording::Recorded;
using nlohmann::json;
using ::testing::ElementsAre;

class PeerLinkBrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        inputsim::recording::reset();
        log::set_capture([this](std::string_view line) {
            std::lock_guard guard(lines_lock_);
            lines_.emplace_back(line);
        });
        // The session as a value of the test's own: loopback candidates, an empty ICE server
        // list, a queue read directly.
        LinkSettings settings;
        settings.peer_options = link::webrtc::Options{.ice_loopback = true};
        auto stop = runtime::make_stop_channel(io_.get_executor());
        stop_sender_.emplace(std::move(stop.sender));
        session_.emplace(io_.get_executor(), std::move(settings), std::move(stop.receiver));
        session_->set_ice_servers({});
        auto queue = signaling::make_outgoing_queue(io_.get_executor());
        session_->set_connection(queue.sender);
        queue_receiver_.emplace(std::move(queue.receiver));
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
        run_ = boost::asio::co_spawn(io_, run_peer_connection(*session_), boost::asio::use_future);
        ASSERT_TRUE(eventually([&] { return logged("Press ctrl-c to stop"); }, 10s));
    }

    void TearDown() override {
        stop_sender_.reset();
        if (run_.valid()) run_.wait_for(10s);
        browser_.send({{"cmd", "quit"}});
        work_.reset();
        io_.stop();
        for (auto& t : threads_) t.join();
        log::set_capture(nullptr);
        session_.reset();
        runtime::set_clock(nullptr);
    }

    bool logged(const std::string& line) {
        std::lock_guard guard(lines_lock_);
        return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    }
    std::vector<std::string> lines() {
        std::lock_guard guard(lines_lock_);
        return lines_;
    }
    // Tests the condition, relays once, sleeps 2 ms and starts again until the limit has passed.
    // The condition comes first, so if it already holds nothing is relayed.
    template <class Pred>
    bool eventually(Pred pred, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) return false;
            relay_once();
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

    // The signaling server's part: desktop texts to the browser, browser events to the
    // desktop's handlers.
    void relay_once() {
        while (auto item = queue_receiver_->try_receive()) {
            queued_.push_back(item->close == signaling::CloseRequest::soon  ? "close soon"
                              : item->close == signaling::CloseRequest::now ? "close now"
                                                                            : item->text);
            if (item->close != signaling::CloseRequest::none) continue;
            const auto message = wire::read_signaling_message(item->text);
            if (message.record.key == wire::kSessionDescriptionKey) {
                const auto answer = wire::read_session_description(message.record.value);
                browser_.send({{"cmd", "answer"}, {"sdp", answer.record.sdp}});
                ++answers_;
            } else if (message.record.key == wire::kIceCandidateKey) {
                const auto candidate = wire::read_ice_candidate(message.record.value);
                browser_.send({{"cmd", "candidate"},
                               {"candidate", candidate.record.candidate},
                               {"sdpMid", candidate.record.sdpMid.value_or("")},
                               {"sdpMLineIndex", candidate.record.sdpMLineIndex.value_or(0)}});
                ++desktop_candidates_;
            }
        }
        if (auto offer = browser_.wait_for("offer", 0ms)) {
            const std::string value = wire::write_session_description({wire::RTCSdpType::Offer, (*offer)["sdp"]});
            handle(answer_offer(session_->peer_link(), value));
        }
        while (auto candidate = browser_.wait_for("candidate", 0ms)) {
            const std::string line = (*candidate)["candidate"];
            ++browser_candidates_;
            // Chromium in a loopback-only namespace gathers no host candidate, only the end
            // mark; ICE completes through our loopback candidates and its peer-reflexive one.
            if (line.empty()) continue;
            wire::RTCIceCandidateInit init{line, std::nullopt, std::nullopt, std::nullopt};
            if ((*candidate)["sdpMid"].is_string()) init.sdpMid = (*candidate)["sdpMid"];
            if ((*candidate)["sdpMLineIndex"].is_number()) init.sdpMLineIndex = (*candidate)["sdpMLineIndex"];
            handle(add_remote_candidate(session_->peer_link(), wire::write_ice_candidate(init)));
        }
    }

    // The handler runs one message at a time, as the signaling connection would.
    void handle(boost::asio::awaitable<void> step) {
        // Waiting here keeps the order: the next browser message is not handed over until this
        // step has finished or ten seconds have passed.
        boost::asio::co_spawn(io_, std::move(step), boost::asio::use_future).wait_for(10s);
    }

    // Connects the two sides and returns once the browser reports its channel open. It expects
    // exactly one answer and at least one candidate event from each side; the browser's may be
    // just the end mark.
    void pair() {
        browser_.send({{"cmd", "offer"}, {"label", "input"}});
        ASSERT_TRUE(eventually([&] { return browser_.wait_for("open", 0ms).has_value(); }, 30s));
        EXPECT_EQ(answers_, 1);
        EXPECT_GT(desktop_candidates_, 0);
        EXPECT_GT(browser_candidates_, 0);
    }

    std::string outcome() {
        if (run_.wait_for(20s) != std::future_status::ready) return "<still running>";
        auto result = run_.get();
        if (auto* error = std::get_if<link::webrtc::Error>(&result)) return "error: " + error->message;
        return std::string(to_string(std::get<LinkEnd>(result)));
    }

    std::vector<std::string> browser_messages() {
        std::vector<std::string> texts;
        for (const auto& m : browser_.take_all("message")) texts.push_back(m["data"]);
        return texts;
    }

    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ = boost::asio::make_work_guard(io_);
    std::vector<std::thread> threads_;
    std::mutex lines_lock_;
    std::vector<std::string> lines_;
    std::optional<signaling::OutgoingReceiver> queue_receiver_;
    std::vector<std::string> queued_;
    std::optional<runtime::AsyncStopSender> stop_sender_;
    std::optional<Session> session_;
    std::future<link::webrtc::Result<LinkEnd>> run_;
    test::BrowserPeer browser_;
    int answers_ = 0;
    int desktop_candidates_ = 0;
    int browser_candidates_ = 0;
};

TEST_F(PeerLinkBrowserTest, PairsCarriesEventsInOrderAndEndsWhenTheChannelCloses) {
    pair();
    ASSERT_TRUE(eventually([&] { return logged("Peer Connection State has changed: connected"); }, 10s));
    ASSERT_TRUE(eventually(
        [&] {
            const auto all = lines();
            return std::any_of(all.begin(), all.end(),
                               [](const std::string& l) { return l.starts_with("New DataChannel input "); });
        },
        5s));
    ASSERT_TRUE(eventually([&] { return status::latest_state() == "USER_CONNECTED"; }, 5s));
    // Every entry into connected tells the signaling connection to close (queued from the
    // state change, so it may come after the channel).
    EXPECT_TRUE(eventually([&] { return std::find(queued_.begin(), queued_.end(), "close soon") != queued_.end(); }, 5s))
        << "no close soon among " << queued_.size() << " queued texts";

    clipboard::set_text("clip,board\ntext");
    browser_.send({{"cmd", "send"}, {"data", {"m,10,4", "copy", "keydown,KeyA,a"}}});
    browser_.send({{"cmd", "send_binary"}, {"data", {"keyup,KeyA,a"}}});
    ASSERT_TRUE(eventually([&] { return logged("key_up,KeyA"); }, 10s));
    EXPECT_THAT(inputsim::recording::take(),
                ElementsAre(Recorded(PointerMove{10, 4}), Recorded(PointerMove{5, 2}),
                            Recorded(inputsim::SyntheticEvent(inputsim::KeyPress{inputsim::CharacterKey{U'a'}})),
                            Recorded(inputsim::SyntheticEvent(inputsim::KeyRelease{inputsim::CharacterKey{U'a'}}))));

    // Two thousand moves in no time (the clock stands still): told "toofast" once.
    runtime::set_clock([] { return runtime::Nanos{1'000'000'000'000}; });
    browser_.send({{"cmd", "send"}, {"data", std::vector<std::string>(2001, "m,1,1")}});
    ASSERT_TRUE(eventually([&] { return logged("TOO FAST (0)"); }, 20s));
    ASSERT_TRUE(eventually([&] { return browser_.wait_for("ack", 0ms).has_value(); }, 5s));
    std::this_thread::sleep_for(200ms);
    EXPECT_THAT(browser_messages(), ElementsAre(R"(desktopinfo,{"corvaneVersion":"0.0.1","osName":"linux","typesCharacters":true})",
                                                "copycut,clip,board\ntext", "toofast"));

    browser_.send({{"cmd", "close_channel"}});
    EXPECT_EQ(outcome(), "page closed");
    EXPECT_TRUE(logged("DC CLOSE"));
    EXPECT_TRUE(logged("received done signal! 2 (page closed)"));
    EXPECT_TRUE(logged("closed peer"));
    // Reported just after the done unit is offered, so it may come a moment after the run's end.
    EXPECT_TRUE(eventually([&] { return status::latest_state() == "USER_DISCONNECTED"; }, 5s));
    relay_once();
    EXPECT_EQ(queued_.back(), "close now");
}

TEST_F(PeerLinkBrowserTest, TheBrowserClosingItsConnectionEndsTheRun) {
    pair();
    browser_.send({{"cmd", "close_pc"}});
    // Whichever the stack reports first: the connection's end (closed, or failed once its
    // transports go) or the channel's.
    const std::string why = outcome();
    EXPECT_THAT(why, ::testing::AnyOf("page closed", "ICE failed"));
    EXPECT_TRUE(logged("received done signal! 1 (" + why + ")") || logged("received done signal! 2 (" + why + ")"));
    EXPECT_TRUE(logged("closed peer"));
}

TEST_F(PeerLinkBrowserTest, AStopRequestEndsAConnectedRun) {
    pair();
    stop_sender_->request();
    EXPECT_EQ(outcome(), "stop");
    EXPECT_TRUE(logged("received done signal! 3 (stop)"));
    EXPECT_TRUE(logged("closed peer"));
    const bool browser_saw_close = eventually(
        [&] {
            return browser_.wait_for(
                       [](const json& e) {
                           return e["type"] == "channel_close" ||
                                  (e["type"] == "connection_state" && e["state"] != "connected" &&
                                   e["state"] != "connecting" && e["state"] != "new");
                       },
                       0ms)
                .has_value();
        },
        20s);
    EXPECT_TRUE(browser_saw_close);
    if (!browser_saw_close)
        for (const char* t : {"channel_close", "connection_state", "ice_state", "error"})
            for (const auto& e : browser_.take_all(t)) ADD_FAILURE() << e.dump();
}

}  // namespace
}  // namespace corvane::link
