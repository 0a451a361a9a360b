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

// A data-channel-only offer as Chromium writes it.
inline const std::string kOffer =
    "v=0\r\n"
    "o=- 4611731400430051336 2 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=group:BUNDLE 0\r\n"
    "a=msid-semantic: WMS\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:Qx7e\r\n"
    "a=ice-pwd:3Nv0zV3rP2b8Jt6x5pU1m9Ki\r\n"
    "a=ice-options:trickle\r\n"
    "a=fingerprint:sha-256 "
    "1B:6E:0F:A4:53:C2:90:7D:11:2A:38:45:E9:CC:01:77:5A:9B:DE:22:70:8F:4C:13:66:B0:A1:3E:52:D7:89:0C\r\n"
    "a=setup:actpass\r\n"
    "a=mid:0\r\n"
    "a=sctp-port:5000\r\n"
    "a=max-message-size:262144\r\n";

// Two threads, as the worker runs them: the strand must serialise our callbacks by itself.
class Runtime {
public:
    // The guard keeps run() from returning while there is no work yet, so the threads stay
    // available between operations. It is built from io_, which must therefore be declared before
    // it.
    Runtime() : guard_(boost::asio::make_work_guard(io_)) {
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    ~Runtime() {
        guard_.reset();
        // Makes run() return even if operations are still pending, so the joins below do not wait
        // for them. The threads must be joined before io_ is destroyed.
        io_.stop();
        for (auto& thread : threads_) thread.join();
    }
    boost::asio::any_io_executor executor() { return io_.get_executor(); }

    // Runs an awaitable operation to its end from the test thread.
    template <class T>
    T run(boost::asio::awaitable<T> operation, std::chrono::milliseconds timeout = 20s) {
        // The future carries the result or the exception out of the coroutine, and get() rethrows
        // the latter in the test thread.
        auto done = boost::asio::co_spawn(io_, std::move(operation), boost::asio::use_future);
        // A timeout only gives up waiting: the operation is not cancelled and may still complete
        // on the runtime's threads.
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
    // Guards all the fields below; tests reach them through wait() and read(), handlers through
    // record().
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<PeerConnectionState> peer_states;
    std::vector<IceConnectionState> ice_states;
    std::vector<IceCandidate> candidates;
    // Counts the callbacks that came with an empty candidate, which mark the end of gathering.
    int gathering_ends = 0;
    std::vector<std::shared_ptr<DataChannel>> channels;
    int opens = 0;
    // The payload, and whether it arrived as binary.
    std::vector<std::pair<std::string, bool>> messages;
    int closes = 0;

    template <class Predicate>
    bool wait(Predicate predicate, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex);
        // The predicate is checked before sleeping, so something recorded earlier is not missed.
        // It runs with the mutex held and must not call wait(), record() or read(), which would
        // lock it again. On timeout the result is the predicate's last value.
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
        // The plain auto return type yields a copy, so a reader that returns a field does not hand
        // out a reference to guarded data.
        std::lock_guard lock(mutex);
        return reader(*this);
    }
};

// Installs recording handlers on a connection, and on each data channel it hands over.
inline void record_everything(PeerConnection& connection, const std::shared_ptr<Recorder>& recorder,
                              std::function<void(const std::optional<IceCandidate>&)> on_candidate = {}) {
    // Handlers share ownership of the recorder, so a late callback still has somewhere to write.
    connection.on_peer_connection_state_change(
        [recorder](PeerConnectionState state) { recorder->record([&](Recorder& r) { r.peer_states.push_back(state); }); });
    connection.on_ice_connection_state_change(
        [recorder](IceConnectionState state) { recorder->record([&](Recorder& r) { r.ice_states.push_back(state); }); });
    connection.on_ice_candidate([recorder, on_candidate](std::optional<IceCandidate> candidate) {
        // Called before recording and outside the recorder's lock, so once a waiter sees a
        // candidate the hook has already handled it. The hook may use the recorder itself.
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
        // The channel's handlers are installed before it is recorded, so a test that finds it in
        // channels gets one that is already being observed.
        channel->on_open([recorder] { recorder->record([](Recorder& r) { ++r.opens; }); });
        channel->on_message([recorder](std::string data, bool binary) {
            recorder->record([&](Recorder& r) { r.messages.emplace_back(std::move(data), binary); });
        });
        channel->on_close([recorder] { recorder->record([](Recorder& r) { ++r.closes; }); });
        recorder->record([&](Recorder& r) { r.channels.push_back(std::move(channel)); });
    });
}

// Puts a space after every state, the last included; no states give an empty string.
inline std::string states_text(const std::vector<PeerConnectionState>& states) {
    std::string text;
    for (auto state : states) text += std::string(to_string(state)) + " ";
    return text;
}

}  // namespace corvane::link::webrtc::test
