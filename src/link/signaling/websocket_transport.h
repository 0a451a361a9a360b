// The desktop's one link to the signaling server: a WebSocket over TLS, connected by
// start_websocket (the steps in connect.h) and owned from then on by one relay task. The task
// sends what other parts put into its outgoing queue (each text wrapped in a relay envelope),
// hands every received text to the signaling handler, reports a lost server, and closes when
// the queue asks it to or it is stopped.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "link/signaling/client_settings.h"
#include "link/signaling/connect_failure.h"
#include "link/signaling/outgoing_queue.h"
#include "link/signaling/client_tls.h"
#include "runtime/done_channel.h"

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

    // Asks the task to end promptly, as a close now does, also cutting short a close-soon
    // pause, a disconnected pause and a pending read. Safe from any thread, idempotent.
    void stop();

    // True once the task has found the server gone; it stays so for the task's life.
    bool server_lost() const;
    // A unit when the task finds the server gone (one waiter).
    runtime::DoneReceiver server_lost_signal() const;

private:
    std::shared_ptr<detail::TaskState> state_;
};

// One worker's signaling client: its settings and its TLS side, kept across reconnections
// (the trusted authorities loaded once, the server's last session resumed).
class Client {
public:
    explicit Client(ClientSettings settings);
    const ClientSettings& settings() const { return settings_; }
    const std::shared_ptr<ClientTls>& tls() const { return tls_; }

private:
    ClientSettings settings_;
    std::shared_ptr<ClientTls> tls_;
};

struct StartedWebsocket {
    OutgoingSender sender;
    std::shared_ptr<WebsocketTask> task;
    bool resumed = false;  // the TLS handshake resumed the client's kept session
};

// Either started, or the failure. A struct and not a variant: the awaitable operators would
// merge a variant's alternatives into their own result.
struct ConnectOutcome {
    std::optional<StartedWebsocket> started;
    ConnectFailure failure;
};

// Connects with the client (logging "websocket: connecting..." and "websocket: ...connected" and reporting
// the page states), registers under the pairing id, creates the 250-item queue and starts
// websocket_thread on the current executor. When a step fails or the connect's limit runs
// out during it: that step and its reason ("timed out"). When the awaiting coroutine is
// cancelled it stops at once.
boost::asio::awaitable<ConnectOutcome> start_websocket(Client& client, std::string url, std::string pairing_id,
                                                       SignalingHandler handler);

}  // namespace corvane::link::signaling
