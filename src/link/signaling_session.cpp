#include "link/signaling_session.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

// Every awaited result here is stored in a named variable first (GCC 12 coroutine rule,
// docs/architecture.md).

#include "log/log.h"
#include "status/connection_status.h"
#include "link/peer_link.h"
#include "link/session.h"
#include "link/signaling_handler.h"
#include "link/signaling/websocket_transport.h"
#include "link/tunables.h"
#include "link/webrtc/pairing_certificates.h"

namespace corvane::link {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

// Sleeps, unless the stop comes first: false then.
asio::awaitable<bool> sleep_unless_stopped(std::chrono::milliseconds duration, const Session& session) {
    auto slept = sleep_for(duration);
    auto stopped = session.stop().wait();
    const auto first = co_await (std::move(slept) || std::move(stopped));
    co_return first.index() == 0;
}

enum class Listing { listed, stopped, server_lost };

// Waits for the ICE server list of this registration: "READY" follows its arrival at once.
// A server lost meanwhile will never send it: the session registers again.
asio::awaitable<Listing> wait_for_ice_servers(Session& session, const signaling::WebsocketTask& task) {
    if (!session.ice_servers()) {
        log::line("Not yet...");
        auto arrived = session.ice_servers_arrived();
        auto stopped = session.stop().wait();
        runtime::DoneReceiver lost_signal = task.server_lost_signal();
        auto lost = lost_signal.wait();
        const auto first = co_await (std::move(arrived) || std::move(stopped) || std::move(lost));
        if (first.index() == 1) co_return Listing::stopped;
        // A list that came with the loss is still this registration's: it is used.
        if (first.index() == 2 && !session.ice_servers()) {
            log::line("The signaling server was lost before it sent the ICE server list");
            co_return Listing::server_lost;
        }
    }
    log::line("READY");
    co_return Listing::listed;
}

// Waits for the connection's task to end; the stop cuts it short (a close-soon pause can last
// ten seconds).
asio::awaitable<void> wait_for_task(const std::shared_ptr<signaling::WebsocketTask>& task, const Session& session) {
    auto joined = task->join();
    auto stopped = session.stop().wait();
    auto first = co_await (std::move(joined) || std::move(stopped));
    std::optional<std::string> failure;
    if (first.index() == 0) {
        failure = std::get<0>(std::move(first));
    } else {
        // Bounded too: a task stuck on a full outgoing queue must not freeze a restart. One
        // left behind holds its own state (and the session) and ends on its strand.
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

}  // namespace

std::chrono::milliseconds backoff_delay(std::uint64_t attempt) {
    if (attempt == 0) return std::chrono::milliseconds(0);
    if (attempt > 8) return kLongestBackoff;  // no shift beyond the cap
    return std::min<std::chrono::milliseconds>(kFirstBackoff * (1u << (attempt - 1)), kLongestBackoff);
}

// GCC 12 inlines the coroutine frame's allocation (aligned_alloc) and its sized operator
// delete (free) and calls the pair mismatched: a known false positive of the compiler
// (GCC bug 109224); the frame is allocated and freed by Asio's own matching pair.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
asio::awaitable<void> process_datachannel_messages(LinkSettings settings, std::string pairing_id,
                                                   runtime::StopReceiver stop) {
    const auto executor = co_await asio::this_coro::executor;
    // Shared with the handler of each connection: a task left behind may still hold it.
    const auto session = std::make_shared<Session>(executor, std::move(settings), std::move(stop));
    std::uint64_t attempt = 0;
    // The last registration's peer link, closed: taken apart (its pipeline, the heap it leaves)
    // once the next registration has its list or its connect has failed, not before that
    // connect, which it held up by a quarter of a millisecond.
    std::shared_ptr<PeerLink> retired;
    for (;;) {
        if (session->stop().requested()) {
            log::line("process_datachannel_messages stopped 2");
            co_return;
        }
        log::line("Trying to connect {}...", attempt);
        const auto delay = backoff_delay(attempt);
        ++attempt;
        if (delay.count() > 0) {
            auto sleeping = sleep_unless_stopped(delay, *session);
            const bool waited = co_await std::move(sleeping);
            if (!waited) continue;
        }

        // The server sends its list on every registration, with fresh credentials: the
        // peer connection of this pass is made with that one, never with an older one.
        session->expect_ice_servers();

        // The connect gives up by itself after its limit, naming the step; the stop abandons it.
        // Named arguments only (GCC 12 coroutine rule).
        std::string url = session->settings().signaling_url;
        std::string id = pairing_id;
        signaling::SignalingHandler handler = [session](std::string text) {
            return handle_signaling_message(*session, std::move(text));
        };
        auto connecting = signaling::start_websocket(session->client(), std::move(url), std::move(id),
                                                     std::move(handler));
        auto stopped = session->stop().wait();
        auto first = co_await (std::move(connecting) || std::move(stopped));
        if (first.index() != 0) continue;
        signaling::ConnectOutcome connected = std::get<0>(std::move(first));
        if (!connected.started) {
            retired.reset();
            // One line with the step, its reason and the wait; the window shows the same.
            const std::string told = signaling::describe(connected.failure, backoff_delay(attempt));
            log::line(std::string_view(told));
            status::report_problem(told);
            continue;
        }
        std::optional<signaling::StartedWebsocket> started = std::move(connected.started);
        attempt = 0;

        auto listing = wait_for_ice_servers(*session, *started->task);
        const Listing listed = co_await std::move(listing);
        retired.reset();
        if (listed != Listing::listed) {
            started->task->stop();
            auto ending = wait_for_task(started->task, *session);
            co_await std::move(ending);
            continue;
        }
        // The pairing's DTLS certificate is made once the desktop is registered, not beside its
        // first TLS handshake, whose OpenSSL start-up it slowed; a phone can only answer after
        // this, and making it takes a few milliseconds. Nothing is made again for the same id.
        webrtc::prepare_dtls_certificate(pairing_id);
        session->set_connection(started->sender, started->task->server_lost_signal());

        auto running = run_peer_connection(*session);
        auto outcome = co_await std::move(running);
        std::optional<LinkEnd> ended;
        if (auto* error = std::get_if<webrtc::Error>(&outcome)) {
            // A peer connection that could not be made or closed: the next pass tries anew.
            log::line("The peer link failed: {}", error->message);
            started->task->stop();  // nothing told the connection to close
        } else {
            ended = std::get<LinkEnd>(outcome);
        }

        auto ending = wait_for_task(started->task, *session);
        co_await std::move(ending);
        // What this registration put in the session goes with it.
        retired = session->peer_link();
        session->set_peer_link(nullptr);
        session->set_connection(std::nullopt);
        if (ended == LinkEnd::interrupt) {
            log::line("breaking");
            co_return;
        }
        log::line("continue");
    }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace corvane::link
