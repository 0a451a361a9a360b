// A stand-in WebRTC peer for tests that need exact control over what the stack reports
// and when: each event is fired by the test on the connection's executor.
#pragma once

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "link/webrtc/peer_connection.h"

namespace corvane::link::testing {

// Plays the stack's side of a data channel: fire_* queues an event on the strand, where the
// handler set through on_* is called. An event that runs before its handler is set calls an empty
// std::function, which throws. The queued events hold a plain this, so the channel must outlive
// them.
class FakeDataChannel : public link::webrtc::DataChannel {
public:
    // Events fire one at a time in the order the test fires them, as the stack's would.
    FakeDataChannel(boost::asio::any_io_executor executor, std::string label, std::uint16_t id)
        : executor_(boost::asio::make_strand(executor)), label_(std::move(label)), id_(id) {}

    // Lets a test post the code that installs the handlers onto the same strand, so that it runs
    // before events fired afterwards.
    const boost::asio::any_io_executor& executor() const { return executor_; }

    std::string label() const override { return label_; }
    std::uint16_t id() const override { return id_; }
    // A failed send is neither stored nor shown to the hook. The hook runs with lock_ held, so it
    // must not call sent(), fail_sends() or send_text() on this channel: the mutex is not
    // recursive.
    link::webrtc::Status send_text(std::string_view text) override {
        std::lock_guard guard(lock_);
        if (fail_sends_) return link::webrtc::Error{"channel is closing"};
        sent_.emplace_back(text);
        if (on_send_) on_send_(text);
        return std::nullopt;
    }
    // Lets a test put each send into one timeline with the log.
    void watch_sends(std::function<void(std::string_view)> hook) { on_send_ = std::move(hook); }
    // The three handlers are stored without the lock, so they should be installed on executor(),
    // where they are also called.
    void on_open(std::function<void()> handler) override { open_ = std::move(handler); }
    void on_message(std::function<void(std::string, bool)> handler) override { message_ = std::move(handler); }
    void on_close(std::function<void()> handler) override { close_ = std::move(handler); }

    void fire_open() { boost::asio::post(executor_, [this] { open_(); }); }
    void fire_message(std::string data, bool binary = false) {
        boost::asio::post(executor_, [this, data = std::move(data), binary] { message_(data, binary); });
    }
    // Only delivers the event: sends still succeed afterwards unless fail_sends() was called.
    void fire_close() { boost::asio::post(executor_, [this] { close_(); }); }
    // Lasts for the rest of the channel's life; texts sent earlier stay in sent().
    void fail_sends() {
        std::lock_guard guard(lock_);
        fail_sends_ = true;
    }
    std::vector<std::string> sent() {
        std::lock_guard guard(lock_);
        return sent_;
    }

private:
    boost::asio::any_io_executor executor_;
    std::string label_;
    std::uint16_t id_;
    std::function<void()> open_;
    std::function<void(std::string, bool)> message_;
    std::function<void()> close_;
    std::mutex lock_;
    std::vector<std::string> sent_;
    std::function<void(std::string_view)> on_send_;
    bool fail_sends_ = false;
};

// Keeps what the session sets on it for the test to read, and lets the test raise the connection's
// events. Events run on one strand, while lock_ covers the descriptions, the candidates and the
// handler slots, which the test's thread reaches too.
class FakePeerConnection : public link::webrtc::PeerConnection {
public:
    explicit FakePeerConnection(boost::asio::any_io_executor executor)
        : executor_(boost::asio::make_strand(executor)) {}

    boost::asio::awaitable<link::webrtc::Status> set_remote_description(link::webrtc::SessionDescription d) override {
        // Holding the guard in a coroutine works here because there is no co_await while it is
        // held; the same goes for the other methods that lock.
        std::lock_guard guard(lock_);
        remote_ = std::move(d);
        co_return std::nullopt;
    }
    boost::asio::awaitable<link::webrtc::Result<link::webrtc::SessionDescription>> create_answer() override {
        if (while_answering_) {
            // What webrtcbin may do: a candidate gathered between the remote description and
            // the answer, given time to be handled before the answer is returned.
            while_answering_();
            // Awaiting a timer instead of sleeping frees the strand, so that events fired by the
            // hook can run before the answer exists.
            boost::asio::steady_timer settle(executor_, std::chrono::milliseconds(100));
            co_await settle.async_wait(boost::asio::use_awaitable);
        }
        co_return link::webrtc::SessionDescription{"answer", "v=0\r\n"};
    }
    boost::asio::awaitable<link::webrtc::Status> set_local_description(link::webrtc::SessionDescription d) override {
        std::lock_guard guard(lock_);
        local_ = std::move(d);
        co_return std::nullopt;
    }
    boost::asio::awaitable<link::webrtc::Status> add_ice_candidate(link::webrtc::IceCandidate c) override {
        std::lock_guard guard(lock_);
        // Lets a test choose the outcome through the text: a candidate containing "refuse" gets an
        // error and does not appear in added(), while others are kept in order of arrival.
        if (c.candidate.find("refuse") != std::string::npos) co_return link::webrtc::Error{"candidate refused"};
        added_.push_back(std::move(c));
        co_return std::nullopt;
    }
    std::optional<link::webrtc::SessionDescription> local_description() const {
        std::lock_guard guard(lock_);
        return local_;
    }
    std::vector<link::webrtc::IceCandidate> added() const {
        std::lock_guard guard(lock_);
        return added_;
    }
    std::optional<link::webrtc::SessionDescription> remote_description() const override {
        std::lock_guard guard(lock_);
        return remote_;
    }
    boost::asio::awaitable<link::webrtc::Status> close() override {
        // Set even when close_error_ makes the close report a failure. By default close_error_ is
        // empty, which means success.
        closed_ = true;
        co_return close_error_;
    }

    void on_ice_candidate(std::function<void(std::optional<link::webrtc::IceCandidate>)> h) override { install(candidate_, h); }
    void on_ice_connection_state_change(std::function<void(link::webrtc::IceConnectionState)> h) override { install(ice_, h); }
    void on_peer_connection_state_change(std::function<void(link::webrtc::PeerConnectionState)> h) override { install(state_, h); }
    void on_data_channel(std::function<void(std::shared_ptr<link::webrtc::DataChannel>)> h) override { install(channel_, h); }

    // A test may fire as soon as the session has made the connection, before the session
    // has installed its handlers: each fire waits for its handler first.
    void fire_candidate(std::optional<link::webrtc::IceCandidate> c) {
        wait_installed(candidate_);
        // The handler is looked up when the event runs, not when it is fired, so one replaced in
        // between gets the event.
        boost::asio::post(executor_, [this, c] { current(candidate_)(c); });
    }
    void fire_ice_state(link::webrtc::IceConnectionState s) {
        wait_installed(ice_);
        boost::asio::post(executor_, [this, s] { current(ice_)(s); });
    }
    void fire_state(link::webrtc::PeerConnectionState s) {
        wait_installed(state_);
        boost::asio::post(executor_, [this, s] { current(state_)(s); });
    }
    std::shared_ptr<FakeDataChannel> open_channel(std::string label, std::uint16_t id) {
        // The channel's strand is built on the connection's own, so their events never overlap,
        // and an event fired on the returned channel runs after the session has been handed that
        // channel.
        auto channel = std::make_shared<FakeDataChannel>(executor_, std::move(label), id);
        wait_installed(channel_);
        boost::asio::post(executor_, [this, channel] { current(channel_)(channel); });
        return channel;
    }
    void set_remote_now(link::webrtc::SessionDescription d) {
        std::lock_guard guard(lock_);
        remote_ = std::move(d);
    }

    // Read without the lock, so set it before the session asks for an answer.
    std::function<void()> while_answering_;
    std::atomic<bool> closed_{false};
    link::webrtc::Status close_error_;

private:
    template <class Handler>
    void install(Handler& slot, Handler handler) {
        std::lock_guard guard(lock_);
        slot = std::move(handler);
    }
    // A handler never installed fails the test here rather than throwing on the strand.
    template <class Handler>
    void wait_installed(const Handler& slot) {
        // Up to 5000 rounds of at least 1 ms, so about five seconds or more. The inner block drops
        // the lock before the sleep; otherwise install() could hardly get in.
        for (int i = 0; i < 5000; ++i) {
            {
                std::lock_guard guard(lock_);
                if (slot) return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ADD_FAILURE() << "the session never installed this handler";
    }
    // The handler installed now, copied so that the strand calls it without the lock.
    template <class Handler>
    Handler current(const Handler& slot) {
        std::lock_guard guard(lock_);
        if (slot) return slot;
        // An empty slot yields a handler that takes any arguments and does nothing, so an event
        // posted after a failed wait is harmless.
        return [](auto&&...) {};
    }

    boost::asio::any_io_executor executor_;
    mutable std::mutex lock_;
    std::optional<link::webrtc::SessionDescription> remote_;
    std::optional<link::webrtc::SessionDescription> local_;
    std::vector<link::webrtc::IceCandidate> added_;
    std::function<void(std::optional<link::webrtc::IceCandidate>)> candidate_;
    std::function<void(link::webrtc::IceConnectionState)> ice_;
    std::function<void(link::webrtc::PeerConnectionState)> state_;
    std::function<void(std::shared_ptr<link::webrtc::DataChannel>)> channel_;
};

}  // namespace corvane::link::testing
