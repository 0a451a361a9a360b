#include "link/signaling_session.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <atomic>
#include <mutex>

// Every awaited result here is stored in a named variable first (GCC 12 coroutine rule,
// docs/architecture.md).

#include "log/log.h"
#include "status/connection_status.h"
#include "link/peer_link.h"
#include "link/peer_slots.h"
#include "link/signaling_handler.h"
#include "link/signaling/websocket_transport.h"
#include "link/tunables.h"

namespace corvane::link {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

runtime::Slot<std::string>& SIGNALING_URL() { return runtime::leaked_slot<std::string>(); }

asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

// Ends once a stop value is waiting; the value stays for the check at the top of the loop.
asio::awaitable<void> stop_requested(runtime::BlockingReceiver<bool>& stop) {
    while (!stop.has_value()) co_await sleep_for(kStopPoll);
}

// Sleeps, unless a stop comes first: false then.
asio::awaitable<bool> sleep_unless_stopped(std::chrono::milliseconds duration, runtime::BlockingReceiver<bool>& stop) {
    auto slept = sleep_for(duration);
    auto stopped = stop_requested(stop);
    const auto first = co_await (std::move(slept) || std::move(stopped));
    co_return first.index() == 0;
}

// Waits for the ICE server list of this registration, looking often enough that "READY"
// follows its arrival at once; false when a stop came first.
asio::awaitable<bool> wait_for_ice_servers(runtime::BlockingReceiver<bool>& stop) {
    bool told = false;
    for (;;) {
        if (ice_servers()) {
            log::line("READY");
            co_return true;
        }
        if (!told) log::line("Not yet...");
        told = true;
        const bool slept = co_await sleep_unless_stopped(kIceListPoll, stop);
        if (!slept) co_return false;
    }
}

// Waits for the connection's task to end; a stop cuts it short (a "CLOSE" pause can last
// ten seconds).
asio::awaitable<void> wait_for_task(const std::shared_ptr<signaling::WebsocketTask>& task, runtime::BlockingReceiver<bool>& stop) {
    auto joined = task->join();
    auto stopped = stop_requested(stop);
    auto first = co_await (std::move(joined) || std::move(stopped));
    std::optional<std::string> failure;
    if (first.index() == 0) {
        failure = std::get<0>(std::move(first));
    } else {
        // Bounded too: a task stuck on a full outgoing queue must not freeze a restart. One
        // left behind holds its own state and ends on its strand.
        task->stop();
        auto stopped_join = task->join();
        auto limit = sleep_for(kStoppedTaskLimit);
        auto ended = co_await (std::move(stopped_join) || std::move(limit));
        if (ended.index() == 0)
            failure = std::get<0>(std::move(ended));
        else
            log::line("The connection's task did not end in time, left behind");
    }
    if (failure) log::line("Handle await error {}", *failure);
}

asio::awaitable<webrtc::Result<std::string>> run_and_mark(std::shared_ptr<std::atomic<bool>> finished) {
    auto outcome = co_await run_peer_connection();
    *finished = true;
    co_return outcome;
}

// A stop ends the link. So does a lost server while no phone has started pairing: the
// session then registers again (with its back-off) instead of waiting on a dead connection.
asio::awaitable<void> end_link_on_stop(std::shared_ptr<std::atomic<bool>> finished, runtime::BlockingReceiver<bool>& stop,
                                       std::shared_ptr<signaling::WebsocketTask> task) {
    while (!*finished) {
        const auto link = current_peer_link();
        if (link && (stop.has_value() || (task->server_lost() && !link->connection()->remote_description())))
            link->request_end();
        co_await sleep_for(kStopPoll);
    }
}

// Runs the peer link; a stop seen meanwhile ends it, also when it comes while the link is
// still being set up.
asio::awaitable<webrtc::Result<std::string>> run_peer_link_until_stopped(runtime::BlockingReceiver<bool>& stop,
                                                                         std::shared_ptr<signaling::WebsocketTask> task) {
    const auto finished = std::make_shared<std::atomic<bool>>(false);
    auto running = run_and_mark(finished);
    auto watching = end_link_on_stop(finished, stop, std::move(task));
    co_return co_await (std::move(running) && std::move(watching));
}

// The process-wide slots outlive a worker, but what this session put in them (its peer
// link, the connection's sender, the stop receiver) belongs to the session's runtime. They
// are emptied while that runtime still runs: left behind, they would be destroyed by the
// next worker's session after this runtime is gone, and their channels would then wait on
// services that no longer exist.
struct ClearSessionSlots {
    ClearSessionSlots() = default;
    ClearSessionSlots(const ClearSessionSlots&) = delete;
    ClearSessionSlots& operator=(const ClearSessionSlots&) = delete;
    ~ClearSessionSlots() {
        set_current_peer_link(nullptr);
        set_websocket_sender(std::nullopt);
        STOP_RECEIVER().set(std::nullopt);
    }
};

}  // namespace

std::chrono::milliseconds backoff_delay(std::uint64_t attempt) {
    if (attempt == 0) return std::chrono::milliseconds(0);
    if (attempt > 8) return kLongestBackoff;  // no shift beyond the cap
    return std::min<std::chrono::milliseconds>(kFirstBackoff * (1u << (attempt - 1)), kLongestBackoff);
}

std::string signaling_url() { return SIGNALING_URL().get(); }

void set_signaling_url(std::string url) { SIGNALING_URL().set(std::move(url)); }

asio::awaitable<void> process_datachannel_messages(std::string pairing_id, runtime::BlockingReceiver<bool> stop,
                                                   runtime::DoneReceiver async_stop) {
    const ClearSessionSlots clear_on_end;
    STOP_RECEIVER().update([&](std::optional<runtime::DoneReceiver>& slot) { slot = std::move(async_stop); });
    std::uint64_t attempt = 0;
    for (;;) {
        if (stop.try_receive()) {
            log::line("process_datachannel_messages stopped 2");
            co_return;
        }
        log::line("Trying to connect {}...", attempt);
        const auto delay = backoff_delay(attempt);
        ++attempt;
        if (delay.count() > 0) {
            const bool waited = co_await sleep_unless_stopped(delay, stop);
            if (!waited) continue;
        }

        // The server sends its list on every registration, with fresh credentials: the
        // peer connection of this pass is made with that one, never with an older one.
        set_ice_servers(std::nullopt);

        // The connect gives up by itself after its limit, naming the step; a stop abandons it.
        // Named arguments only (GCC 12 coroutine rule).
        std::string url = signaling_url();
        std::string id = pairing_id;
        signaling::SignalingHandler handler = handle_signaling_message;
        auto connecting = signaling::start_websocket(std::move(url), std::move(id), std::move(handler));
        auto stopped = stop_requested(stop);
        auto first = co_await (std::move(connecting) || std::move(stopped));
        if (first.index() != 0) continue;
        signaling::ConnectOutcome connected = std::get<0>(std::move(first));
        if (!connected.started) {
            // One line with the step, its reason and the wait; the window shows the same.
            const std::string told = signaling::describe(connected.failure, backoff_delay(attempt));
            log::line(std::string_view(told));
            status::report_problem(told);
            continue;
        }
        std::optional<signaling::StartedWebsocket> started = std::move(connected.started);
        attempt = 0;

        const bool listed = co_await wait_for_ice_servers(stop);
        if (!listed) {
            started->task->stop();
            co_await wait_for_task(started->task, stop);
            continue;
        }
        set_websocket_sender(started->sender);

        auto outcome = co_await run_peer_link_until_stopped(stop, started->task);
        std::string outcome_text;
        if (auto* error = std::get_if<webrtc::Error>(&outcome)) {
            // A peer connection that could not be made or closed: the next pass tries anew.
            log::line("The peer link failed: {}", error->message);
            started->task->stop();  // nothing told the connection to close
        } else {
            outcome_text = std::get<std::string>(outcome);
        }

        co_await wait_for_task(started->task, stop);
        if (outcome_text == kCtrlC) {
            log::line("breaking");
            co_return;
        }
        log::line("continue");
    }
}

}  // namespace corvane::link
