// The async stop channel between the window side and one worker: capacity one, no payload.
// The window side offers a unit without ever waiting and learns why an offer failed; the
// worker's tasks receive it through an ordinary DoneReceiver.
#pragma once

#include <boost/asio/io_context.hpp>
#include <memory>

#include "runtime/done_channel.h"

namespace corvane::runtime {

enum class TrySendResult {
    sent,
    full,    // the one slot is already taken
    closed,  // every receiver copy is gone
};

// "no available capacity" or "channel closed"; empty for `sent`.
const char* try_send_failure_text(TrySendResult result);

class AsyncStopSender {
public:
    struct State;
    explicit AsyncStopSender(std::shared_ptr<State> state) : state_(std::move(state)) {}

    // Never waits; safe from any thread.
    TrySendResult try_send() const;

private:
    std::shared_ptr<State> state_;
};

struct AsyncStopChannel {
    AsyncStopSender sender;
    DoneReceiver receiver;
};

// The channel lives on `context`'s executor; both ends keep the context alive, and the
// channel is always destroyed before it, whichever end goes last. The receiver's wait ends
// when the last sender copy is gone; sends fail with `closed` once the last receiver copy
// is gone.
AsyncStopChannel make_async_stop_channel(std::shared_ptr<boost::asio::io_context> context);

}  // namespace corvane::runtime
