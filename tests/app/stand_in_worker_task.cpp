/*
 * Provides coroutines that take the place of a session in worker tests. Each logs a process-wide
 * number when it starts, then either polls for a stop or returns at once. The receiver for the
 * async stop can be parked in a static slot, where it outlives the coroutine.
 */
#include "stand_in_worker_task.h"

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>
#include <optional>

#include "log/log.h"

namespace corvane::testing {
namespace {

namespace asio = boost::asio;

std::atomic<int> started_count{0};

// Mirrors the session's shared slot for the async stop receiver: the next session replaces it.
void hold_receiver(runtime::DoneReceiver receiver) {
    // Static, so a receiver stays alive after its session until the next hold_receiver call
    // replaces it.
    static std::mutex lock;
    static std::optional<runtime::DoneReceiver> held;
    std::lock_guard guard(lock);
    held = std::move(receiver);
}

int log_started(const std::string& id) {
    const int number = ++started_count;
    log::line("stand-in started {} {}", number, id);
    return number;
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

int next_stand_in_number() { return started_count + 1; }

app::WorkerTask polling_session(std::chrono::milliseconds wind_down) {
    // wind_down is read from the lambda object, not from the coroutine frame, so the task must
    // outlive the coroutine it started.
    return [wind_down](std::string id, runtime::BlockingReceiver<bool> stop,
                       runtime::DoneReceiver async_stop) -> asio::awaitable<void> {
        hold_receiver(std::move(async_stop));
        const int number = log_started(id);
        while (!stop.try_receive()) {
            auto tick = sleep_for(std::chrono::milliseconds(5));
            co_await std::move(tick);
        }
        auto winding_down = sleep_for(wind_down);
        co_await std::move(winding_down);
        log::line("stand-in stopped {}", number);
    };
}

app::WorkerTask ends_at_once(bool keep_receiver) {
    return [keep_receiver](std::string id, runtime::BlockingReceiver<bool>,
                           runtime::DoneReceiver async_stop) -> asio::awaitable<void> {
        if (keep_receiver) hold_receiver(std::move(async_stop));
        log_started(id);
        co_return;
    };
}

}  // namespace corvane::testing
