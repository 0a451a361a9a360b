// The desktop's one link to the signaling server: a WebSocket over TLS, opened by
// start_websocket and owned from then on by one websocket_thread task. The task sends what
// other parts put into its outgoing queue (each text wrapped in a relay envelope), hands every
// received text to the signaling handler, reports a lost server, and closes when told to.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "link/signaling/connect_failure.h"
#include "link/signaling/outgoing_queue.h"
#include "link/signaling/tls_settings.h"

namespace corvane::link::signaling {

// Runs once per received text, to completion, before the next frame is read.
using SignalingHandler = std::function<boost::asio::awaitable<void>(std::string text)>;

namespace detail {
struct TaskState;
}

// Handle of one running websocket_thread task.
class WebsocketTask {
public:
    explicit WebsocketTask(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}

    // Waits until the task has ended; the failure text if the task ended by an exception.
    boost::asio::awaitable<std::optional<std::string>> join();

    // Asks the task to end promptly, as on "CLOSE_IMMEDIATE", also cutting short a "CLOSE"
    // pause, a disconnected pause and a pending read. Safe from any thread, idempotent.
    void stop();

    // True once the task has found the server gone; it stays so for the task's life.
    bool server_lost() const;

private:
    std::shared_ptr<detail::TaskState> state_;
};

// How a quiet connection is kept alive and a dead one noticed, read by each task when it
// starts: the tunables' values unless a test shortens them.
struct KeepAlive {
    std::chrono::milliseconds ping_interval;
    std::chrono::milliseconds idle_limit;
};
KeepAlive keep_alive();
void set_keep_alive(std::optional<KeepAlive> timing);

// How long the connect (name, TCP, TLS, upgrade and registration together) may take, read
// by each start: the tunable's value unless a test shortens it.
std::chrono::milliseconds connect_limit();
void set_connect_limit(std::optional<std::chrono::milliseconds> limit);

struct StartedWebsocket {
    OutgoingSender sender;
    std::shared_ptr<WebsocketTask> task;
};

// Either started, or the failure. A struct and not a variant: the awaitable operators would
// merge a variant's alternatives into their own result.
struct ConnectOutcome {
    std::optional<StartedWebsocket> started;
    ConnectFailure failure;
};

// Connects (logging "websocket: connecting..." and "websocket: ...connected" and reporting
// the page states), registers under the pairing id, creates the 250-item queue and starts
// websocket_thread on the current executor. When a step fails or the connect's limit runs
// out during it: that step and its reason ("timed out"). When the awaiting coroutine is
// cancelled it stops at once.
boost::asio::awaitable<ConnectOutcome> start_websocket(std::string url, std::string pairing_id,
                                                       SignalingHandler handler);

}  // namespace corvane::link::signaling
