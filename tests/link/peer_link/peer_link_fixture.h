// Runs the peer link on a real two-thread runtime against the stand-in peer, in a session
// of the fixture's own (its stop, ICE server list and outgoing queue), with the log
// captured into one timeline and the outgoing queue read directly.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <thread>

#include "fake_peer.h"
#include "inputsim/recording.h"
#include "log/log.h"
#include "status/connection_status.h"
#include "clipboard/memory/memory_clipboard.h"
#include "link/peer_link.h"
#include "link/session.h"
#include "runtime/async_stop_channel.h"

namespace corvane::link::testing {

class PeerLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        inputsim::recording::reset();
        clipboard::clear_memory_clipboard();
        log::set_capture([this](std::string_view line) { record(std::string(line)); });
        start_session();
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    }

    void TearDown() override {
        work_.reset();
        io_.stop();
        for (auto& t : threads_) t.join();
        log::set_capture(nullptr);
        session_.reset();
    }

    // A fresh session: its own stop, the test's two ICE servers, a new outgoing queue.
    void start_session() {
        LinkSettings settings;
        settings.make_peer_connection = [this](boost::asio::any_io_executor ex, const std::vector<link::webrtc::IceServer>& s,
                                               const link::webrtc::Options&) -> link::webrtc::Result<std::shared_ptr<link::webrtc::PeerConnection>> {
            if (create_error_) return *create_error_;
            servers_seen_ = s;
            auto fake = std::make_shared<FakePeerConnection>(ex);
            peer_ = fake;
            return fake;
        };
        auto stop = runtime::make_stop_channel(io_.get_executor());
        stop_sender_.emplace(std::move(stop.sender));
        session_.emplace(io_.get_executor(), std::move(settings), std::move(stop.receiver));
        session_->set_ice_servers(std::vector<link::webrtc::IceServer>{{"stun:stun.example.org:3478", "", ""},
                                                                       {"turn:turn.example.org:3478", "alice", "s3cret"}});
        auto queue = signaling::make_outgoing_queue(io_.get_executor());
        session_->set_connection(queue.sender);
        queue_receiver_.emplace(std::move(queue.receiver));
    }

    boost::asio::awaitable<link::webrtc::Result<LinkEnd>> run_peer_connection() {
        return link::run_peer_connection(*session_);
    }
    std::shared_ptr<PeerLink> current_peer_link() const { return session_->peer_link(); }

    void record(std::string line) {
        std::lock_guard guard(lines_lock_);
        lines_.push_back(std::move(line));
    }
    std::vector<std::string> lines() {
        std::lock_guard guard(lines_lock_);
        return lines_;
    }
    void clear_lines() {
        std::lock_guard guard(lines_lock_);
        lines_.clear();
    }
    bool logged(const std::string& line) {
        const auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }

    // Polls until pred holds; a failed wait fails the test instead of hanging it.
    template <class Pred>
    bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        // A steady clock keeps the limit unaffected by changes to the wall clock.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // One last check after the deadline catches a condition that came true during the final
        // sleep.
        return pred();
    }

    std::future<link::webrtc::Result<LinkEnd>> start_run() {
        auto run = boost::asio::co_spawn(io_, run_peer_connection(), boost::asio::use_future);
        EXPECT_TRUE(eventually([&] { return logged("Press ctrl-c to stop"); }));
        return run;
    }

    // Why the run ended ("stop", "ICE failed"...), or its error.
    static std::string outcome_of(std::future<link::webrtc::Result<LinkEnd>>& run) {
        if (run.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return "<still running>";
        auto result = run.get();
        if (auto* error = std::get_if<link::webrtc::Error>(&result)) return "error: " + error->message;
        return std::string(to_string(std::get<LinkEnd>(result)));
    }

    // The queued texts, and the close requests among them as "close soon" and "close now".
    std::vector<std::string> take_queue() {
        std::vector<std::string> items;
        while (auto item = queue_receiver_->try_receive()) items.push_back(shown(std::move(*item)));
        return items;
    }
    static std::string shown(signaling::OutgoingItem item) {
        switch (item.close) {
        case signaling::CloseRequest::soon: return "close soon";
        case signaling::CloseRequest::now: return "close now";
        case signaling::CloseRequest::none: break;
        }
        return std::move(item.text);
    }

    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ = boost::asio::make_work_guard(io_);
    std::vector<std::thread> threads_;
    std::mutex lines_lock_;
    std::vector<std::string> lines_;
    std::optional<signaling::OutgoingReceiver> queue_receiver_;
    std::optional<runtime::AsyncStopSender> stop_sender_;
    std::optional<Session> session_;
    std::shared_ptr<FakePeerConnection> peer_;
    std::vector<link::webrtc::IceServer> servers_seen_;
    std::optional<link::webrtc::Error> create_error_;
};

}  // namespace corvane::link::testing
