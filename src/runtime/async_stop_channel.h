// The stop between the window side and one worker: asked for once, without waiting, from
// any thread; once asked for it stays so, and every wait on it ends, those already waiting
// and those that start later. It says why: a plain stop, or an interrupt (Ctrl-C), after
// which the worker's session does not start over.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <atomic>
#include <memory>

#include "runtime/done_channel.h"

namespace corvane::runtime {

enum class StopReason { stop, interrupt };

enum class TrySendResult {
    sent,
    closed,  // asked for already, or every receiver copy is gone
};

// "channel closed"; empty for `sent`.
const char* try_send_failure_text(TrySendResult result);

namespace detail {
struct StopState;
}

class AsyncStopSender {
public:
    explicit AsyncStopSender(std::shared_ptr<detail::StopState> state) : state_(std::move(state)) {}

    // Never waits; safe from any thread. Only the first request counts.
    TrySendResult request(StopReason reason = StopReason::stop) const;

private:
    std::shared_ptr<detail::StopState> state_;
};

class StopReceiver {
public:
    StopReceiver() = default;
    explicit StopReceiver(std::shared_ptr<detail::StopState> state) : state_(std::move(state)) {}

    // Ends once the stop is asked for, or once every sender copy is gone.
    boost::asio::awaitable<void> wait() const;
    bool requested() const;
    // Why; `stop` until asked for, and when the senders went without asking.
    StopReason reason() const;

private:
    std::shared_ptr<detail::StopState> state_;
};

struct AsyncStopChannel {
    AsyncStopSender sender;
    StopReceiver receiver;
};

// The channel lives on `context`'s executor; both ends keep the context alive, and the
// channel is always destroyed before it, whichever end goes last. Requests fail with
// `closed` once the last receiver copy is gone.
AsyncStopChannel make_async_stop_channel(std::shared_ptr<boost::asio::io_context> context);
// For a runtime that outlives both ends (tests).
AsyncStopChannel make_stop_channel(boost::asio::any_io_executor executor);

}  // namespace corvane::runtime
