#include "stand_in_worker_task.h"

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>
#include <optional>

#include "link/webrtc/pairing_certificates.h"
#include "log/log.h"

namespace corvane::testing {
namespace {

namespace asio = boost::asio;

std::atomic<int> started_count{0};

// A stop receiver still held after the session returned, as a connection's task left
// behind would hold it: the next stand-in replaces it.
void hold_receiver(runtime::StopReceiver receiver) {
    static std::mutex lock;
    static std::optional<runtime::StopReceiver> held;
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

app::WorkerTask waiting_session(std::chrono::milliseconds wind_down) {
    return [wind_down](std::string id, runtime::StopReceiver stop) -> asio::awaitable<void> {
        hold_receiver(stop);
        const int number = log_started(id);
        auto stopped = stop.wait();
        co_await std::move(stopped);
        auto winding_down = sleep_for(wind_down);
        co_await std::move(winding_down);
        log::line("stand-in stopped {}", number);
    };
}

app::WorkerTask registered_session(std::chrono::milliseconds wind_down) {
    const app::WorkerTask waiting = waiting_session(wind_down);
    return [waiting](std::string id, runtime::StopReceiver stop) -> asio::awaitable<void> {
        link::webrtc::prepare_dtls_certificate(id);
        auto running = waiting(std::move(id), std::move(stop));
        co_await std::move(running);
    };
}

app::WorkerTask ends_at_once(bool keep_receiver) {
    return [keep_receiver](std::string id, runtime::StopReceiver stop) -> asio::awaitable<void> {
        if (keep_receiver) hold_receiver(std::move(stop));
        log_started(id);
        co_return;
    };
}

}  // namespace corvane::testing
