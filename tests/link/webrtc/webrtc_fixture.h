// What the WebRTC wrapper tests share: a small multi-threaded runtime to run the awaitable
// operations on, and a recorder of every callback, waited on with deadlines.
#pragma once

#include "link/webrtc/peer_connection.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace corvane::link::webrtc::test {

using namespace std::chrono_literals;

// Two threads, as the worker runs them: the strand must serialise our callbacks by itself.
class Runtime {
public:
    Runtime() : guard_(boost::asio::make_work_guard(io_)) {
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    ~Runtime() {
        guard_.reset();
        io_.stop();
        for (auto& thread : threads_) thread.join();
    }
    boost::asio::any_io_executor executor() { return io_.get_executor(); }

    // Runs an awaitable operation to its end from the test thread.
    template <class T>
    T run(boost::asio::awaitable<T> operation, std::chrono::milliseconds timeout = 20s) {
        auto done = boost::asio::co_spawn(io_, std::move(operation), boost::asio::use_future);
        if (done.wait_for(timeout) != std::future_status::ready) throw std::runtime_error("operation timed out");
        return done.get();
    }

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    std::vector<std::thread> threads_;
};

// Everything the connection and its channels reported, in order.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<PeerConnectionState> peer_states;
    std::vector<IceConnectionState> ice_states;
    std::vector<IceCandidate> candidates;
    int gathering_ends = 0;
    std::vector<std::shared_ptr<DataChannel>> channels;
    int opens = 0;
    std::vector<std::pair<std::string, bool>> messages;
    int closes = 0;

    template <class Predicate>
    bool wait(Predicate predicate, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return predicate(*this); });
    }
    template <class Change>
    void record(Change change) {
        std::lock_guard lock(mutex);
        change(*this);
        changed.notify_all();
    }
    template <class Read>
    auto read(Read reader) {
        std::lock_guard lock(mutex);
        return reader(*this);
    }
};

// Installs recording handlers on a connection, and on each data channel it hands over.
inline void record_everything(PeerConnection& connection, const std::shared_ptr<Recorder>& recorder,
                              std::function<void(const std::optional<IceCandidate>&)> on_candidate = {}) {
    connection.on_peer_connection_state_change(
        [recorder](PeerConnectionState state) { recorder->record([&](Recorder& r) { r.peer_states.push_back(state); }); });
    connection.on_ice_connection_state_change(
        [recorder](IceConnectionState state) { recorder->record([&](Recorder& r) { r.ice_states.push_back(state); }); });
    connection.on_ice_candidate([recorder, on_candidate](std::optional<IceCandidate> candidate) {
        if (on_candidate) on_candidate(candidate);
        recorder->record([&](Recorder& r) {
            if (candidate) {
                r.candidates.push_back(*candidate);
            } else {
                ++r.gathering_ends;
            }
        });
    });
    connection.on_data_channel([recorder](std::shared_ptr<DataChannel> channel) {
        channel->on_open([recorder] { recorder->record([](Recorder& r) { ++r.opens; }); });
        channel->on_message([recorder](std::string data, bool binary) {
            recorder->record([&](Recorder& r) { r.messages.emplace_back(std::move(data), binary); });
        });
        channel->on_close([recorder] { recorder->record([](Recorder& r) { ++r.closes; }); });
        recorder->record([&](Recorder& r) { r.channels.push_back(std::move(channel)); });
    });
}

inline std::string states_text(const std::vector<PeerConnectionState>& states) {
    std::string text;
    for (auto state : states) text += std::string(to_string(state)) + " ";
    return text;
}

}  // namespace corvane::link::webrtc::test
